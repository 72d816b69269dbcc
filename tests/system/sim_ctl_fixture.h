// kx520-sim and kx520ctl on a real wire: the simulator in one network namespace, the tool in the
// other, joined by a veth pair that carries nothing else; their files live in a scratch folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"

namespace kx {

inline const std::string kCtl = std::string(KX_BIN_DIR) + "/kx520ctl";
inline const std::string kSim = std::string(KX_BIN_DIR) + "/kx520-sim";

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The first executable `program` in the folders of PATH and then of `moreDirs` (a colon-separated
// list), or "" when there is none.
inline std::string FindOnPath(const std::string& program, const std::string& moreDirs = "") {
  const char* path = std::getenv("PATH");
  std::istringstream dirs((path != nullptr ? path : "") + std::string(":") + moreDirs);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SimCtlTest : public ::testing::Test {
 protected:
  // How long kx520ctl's discovery listens in these tests (see StartCtl).
  static constexpr int kTestWaitMs = 500;

  struct Result {
    int exit = -1;
    std::string out;
    std::string err;
  };

  // Creates the namespaces and the scratch folder (a mkdtemp pattern), or skips the test when
  // that is not possible here. Call from SetUp, then return when IsSkipped().
  void SetUpWire(std::string scratchPattern) {
    std::string why;
    if (!NetnsPair::Available(&why)) GTEST_SKIP() << why;
    if (access(kCtl.c_str(), X_OK) != 0 || access(kSim.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "kx520ctl and kx520-sim must be built in " << KX_BIN_DIR;
    }
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok()) << pair_->error();
    ASSERT_NE(mkdtemp(scratchPattern.data()), nullptr);
    dir_ = scratchPattern;
  }
  void TearDown() override {
    pair_.reset();  // stops the programs still running
    if (!dir_.empty()) NetnsPair::Run({"rm", "-rf", dir_});
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts kx520-sim in namespace B on its end of the pair with `args` after the interface, its
  // output going to `out`; waits (10 s at most) until `ready` holds for that output.
  pid_t StartSim(const std::vector<std::string>& args, const std::string& out,
                 const std::function<bool(const std::string&)>& ready) {
    std::vector<std::string> argv = {kSim, "--interface", pair_->iface(NetnsPair::kB)};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = pair_->Start(NetnsPair::kB, argv, out, out + ".err");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready(ReadFile(out)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
  }

  // Starts kx520ctl in namespace A on its end of the pair; its output goes to `tag`.out/.err.
  // Unless `args` sets --wait, the discovery listens kTestWaitMs: the simulator answers at once
  // on this private pair, and a test that is not about the wait need not sit through the
  // default.
  pid_t StartCtl(const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> argv = {kCtl, "-i", pair_->iface(NetnsPair::kA)};
    const bool waitGiven = std::any_of(
        args.begin(), args.end(), [](const std::string& a) { return a.rfind("--wait", 0) == 0; });
    if (!waitGiven) argv.insert(argv.end(), {"--wait", std::to_string(kTestWaitMs)});
    argv.insert(argv.end(), args.begin(), args.end());
    return pair_->Start(NetnsPair::kA, argv, Path(tag + ".out"), Path(tag + ".err"));
  }
  // Waits for a kx520ctl started as `tag` to end and collects what it printed.
  Result Finish(pid_t pid, const std::string& tag, std::chrono::seconds limit) {
    Result r;
    const int status = pair_->Wait(pid, limit);
    r.exit = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(Path(tag + ".out"));
    r.err = ReadFile(Path(tag + ".err"));
    return r;
  }

  std::unique_ptr<NetnsPair> pair_;
  std::string dir_;
};

}  // namespace kx
