/*
 * Builds two joined network namespaces by running the ip command, and runs test code and programs
 * inside them. The constructor removes leftovers, then creates the namespaces, the link and its
 * settings in order, and sets ok_ only when every step has worked. Run handles short commands to
 * their end, while Start records its children in children_, from which Wait, Stop and the
 * destructor reap them. RunIn uses a temporary thread instead of a process.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "link/pcap_driver.h"

extern char** environ;

namespace kx {
namespace {

constexpr const char* kPrefix = "kxt";

// The result points into the strings of `args`, so `args` must outlive it unchanged. The closing
// null marks the end of the list for posix_spawnp.
std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool Alive(pid_t pid) {
  // Signal 0 delivers nothing and only checks the pid. A failure such as EPERM still means the
  // process exists; only ESRCH means it is gone.
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// A suffix that no other live NetnsPair of this process uses: the object's address.
std::string UniqueSuffix(const void* self) {
  char text[32];
  // Keeps 20 bits, at most five hex digits, so that "kx", suffix and side letter stay within
  // Linux's 15-character limit for interface names. Address 0x7ffc12345670 gives "34567" and the
  // interface "kx34567a".
  std::snprintf(text, sizeof text, "%lx",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(self) >> 4) & 0xFFFFF);
  return text;
}

}  // namespace

int NetnsPair::Run(const std::vector<std::string>& argv, std::string* output) {
  int pipeFds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the spawned program, which gets only the copy made as
  // its stdout.
  if (output != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = ArgvOf(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    // The parent's write end must be closed before reading, or read would never report the end of
    // the output.
    close(pipeFds[1]);
    if (rc == 0) {
      char buffer[4096];
      ssize_t n = 0;
      // Read to the end before waitpid: a program that writes more than the pipe holds would
      // otherwise block while the parent waits for it.
      while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output->append(buffer, static_cast<std::size_t>(n));
      }
    }
    close(pipeFds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program ended by a signal has no exit code and gives -1, as one that could not be started
  // does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool NetnsPair::Available(std::string* why) {
  auto say = [why](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (geteuid() != 0) {
    return say("needs root to create network namespaces (CI runs as root; try sudo)");
  }
  if (Run({"ip", "netns", "list"}) != 0) {
    return say("`ip netns` is not available (install iproute2)");
  }
  return true;
}

void NetnsPair::RemoveStalePairs() {
  std::string list;
  if (Run({"ip", "netns", "list"}, &list) != 0) return;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    // The line may carry an id after the name, so only the part before the first space counts.
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind(kPrefix, 0) != 0) continue;
    const auto dash = name.find('-');
    if (dash == std::string::npos) continue;
    // Skips the three letters of kPrefix and stops at the dash: "kxt1234-34567a" gives 1234.
    const long pid = std::strtol(name.c_str() + 3, nullptr, 10);
    // Pairs of this process are kept, since another NetnsPair object may be using them.
    if (pid > 0 && pid != getpid() && !Alive(static_cast<pid_t>(pid))) {
      Run({"ip", "netns", "del", name});
    }
  }
}

NetnsPair::NetnsPair() {
  RemoveStalePairs();
  const std::string suffix = UniqueSuffix(this);
  const std::string base = std::string(kPrefix) + std::to_string(getpid()) + "-" + suffix;
  netns_[kA] = base + "a";
  netns_[kB] = base + "b";
  iface_[kA] = "kx" + suffix + "a";
  iface_[kB] = "kx" + suffix + "b";
  // After the first failure the remaining steps do nothing, so error_ names the command that
  // failed first.
  auto step = [this](const std::vector<std::string>& argv) {
    if (!error_.empty()) return;
    if (Run(argv) != 0) {
      error_ = "command failed:";
      for (const auto& a : argv)
        error_ += " " + a;
    }
  };
  step({"ip", "netns", "add", netns_[kA]});
  step({"ip", "netns", "add", netns_[kB]});
  step({"ip", "link", "add", iface_[kA], "netns", netns_[kA], "type", "veth", "peer", "name",
        iface_[kB], "netns", netns_[kB]});
  for (Side side : {kA, kB}) {
    // Quiet wire: no IPv6 neighbour discovery or router solicitations.
    step({"ip", "netns", "exec", netns_[side], "sysctl", "-q", "-w",
          "net.ipv6.conf." + iface_[side] + ".disable_ipv6=1"});
    step({"ip", "-n", netns_[side], "link", "set", iface_[side], "up"});
  }
  if (!error_.empty()) return;
  for (Side side : {kA, kB}) {
    bool found = false;
    // The interface is visible only inside its namespace, so the lookup has to run there. If the
    // namespace cannot be joined, found stays false and the error below covers that too.
    RunIn(side, [&] { found = PcapDriver::EthernetAddress(iface_[side], mac_[side]); });
    if (!found) {
      error_ = "no hardware address on " + iface_[side];
      return;
    }
  }
  ok_ = true;
}

NetnsPair::~NetnsPair() {
  // Programs go first, because a network namespace lives on while a process is still in it, even
  // after its name is deleted.
  for (pid_t pid : children_) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  for (Side side : {kA, kB}) {
    if (!netns_[side].empty()) Run({"ip", "netns", "del", netns_[side]});
  }
}

bool NetnsPair::RunIn(Side side, const std::function<void()>& fn) const {
  bool joined = false;
  // The thread ends with its namespace membership, so the caller never has to switch back. An
  // exception that escapes fn would end the whole process, as nothing on this thread catches it.
  std::thread worker([&] {
    const std::string path = "/run/netns/" + netns_[side];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    joined = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (joined) fn();
  });
  worker.join();
  return joined;
}

pid_t NetnsPair::Start(Side side, const std::vector<std::string>& argv,
                       const std::string& stdoutPath, const std::string& stderrPath) {
  // ip replaces itself with the program, so the pid returned is the program's own and signals
  // reach it directly.
  std::vector<std::string> full = {"ip", "netns", "exec", netns_[side]};
  full.insert(full.end(), argv.begin(), argv.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  if (!stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  auto args = ArgvOf(full);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  children_.push_back(pid);
  return pid;
}

// The status is raw, to be read with WIFEXITED and WEXITSTATUS: exit code 3 comes back as 768 on
// Linux. On timeout the pid stays in children_, so Stop or the destructor can still deal with it.
int NetnsPair::Wait(pid_t pid, std::chrono::milliseconds limit) {
  const auto it = std::find(children_.begin(), children_.end(), pid);
  if (it == children_.end()) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Once reaped, the pid may be reused by the system, so it must leave the list before the
      // destructor sends SIGKILL to what remains.
      children_.erase(std::find(children_.begin(), children_.end(), pid));
      return status;
    }
    if (done < 0 && errno != EINTR) return -1;
    // Checked after waitpid, so a limit of zero still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Polling a child's exit: a process has no descriptor to wait on with a timeout here.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int NetnsPair::Stop(pid_t pid, int signal, std::chrono::milliseconds grace) {
  if (std::find(children_.begin(), children_.end(), pid) == children_.end()) return -1;
  kill(pid, signal);
  const int status = Wait(pid, grace);
  if (status != -1) return status;
  kill(pid, SIGKILL);
  return Wait(pid, std::chrono::milliseconds(5000));
}

}  // namespace kx
