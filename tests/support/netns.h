// NetnsPair: two private network namespaces joined by a veth pair, for system tests and
// benchmarks that need a real wire without touching any other network.
//
//   std::string why;
//   if (!NetnsPair::Available(&why)) GTEST_SKIP() << why;
//   NetnsPair pair;
//   ASSERT_TRUE(pair.ok()) << pair.error();
//   pair.RunIn(NetnsPair::kA, [&] { ... PcapDriver here sees pair.iface(kA) ... });
//   pid_t sim = pair.Start(NetnsPair::kB, {KX_BIN_DIR "/kx520-sim", "--interface",
//   pair.iface(kB)});
//   ...
//   pair.Stop(sim);
//
// Names are unique per process and object: namespaces "kxt<pid>-<n>a"/"...b" and interfaces
// "kx<n>a"/"kx<n>b" inside them. Both ends are up, IPv6 is off on them (so the wire carries only
// what the test sends). The destructor kills programs still running and deletes both namespaces
// (which removes the veth pair); pairs left behind by a process that died are removed when the
// next NetnsPair is created. Needs root (or CAP_SYS_ADMIN) and iproute2.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace kx {

class NetnsPair {
 public:
  enum Side { kA = 0, kB = 1 };

  // True when namespaces can be made here; otherwise `why` (if given) says what is missing.
  static bool Available(std::string* why);

  NetnsPair();
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& netns(Side side) const { return netns_[side]; }
  const std::string& iface(Side side) const { return iface_[side]; }
  // The hardware address of the veth end on `side`.
  MacAddress mac(Side side) const { return mac_[side]; }

  // Runs `fn` on a new thread that has joined the namespace of `side` (setns affects only that
  // thread) and waits for it. False, without running fn, when the namespace cannot be joined.
  bool RunIn(Side side, const std::function<void()>& fn) const;

  // Starts `argv` (argv[0] searched on PATH) inside the namespace via `ip netns exec`, with
  // stdout/stderr to the given files ("" keeps the test's own). Returns the pid, or -1.
  pid_t Start(Side side, const std::vector<std::string>& argv, const std::string& stdoutPath = "",
              const std::string& stderrPath = "");
  // Sends `signal`, waits up to `grace` for the program to end, then kills it. Returns its wait
  // status (as from waitpid), or -1 when pid is not one of ours.
  int Stop(pid_t pid, int signal = SIGTERM,
           std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // Waits up to `limit` for the program to end by itself; its wait status, or -1 on timeout.
  int Wait(pid_t pid, std::chrono::milliseconds limit);

  // Runs a command to completion (no shell); its exit code, or -1 when it could not run.
  static int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

 private:
  static void RemoveStalePairs();

  bool ok_ = false;
  std::string error_;
  std::string netns_[2];
  std::string iface_[2];
  MacAddress mac_[2]{};
  std::vector<pid_t> children_;
};

}  // namespace kx
