// kx520ctl set, backup, diff and restore against kx520-sim on a real wire (a veth pair between two
// network namespaces), including a power cut in the middle of a write.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_ctl_fixture.h"

namespace kx {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kRoof = "name=roof,mac=02:4b:58:35:32:01,restart-ms=500";

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ConfigCliSystemTest : public SimCtlTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520ctl-config-system-XXXXXX"));
    if (IsSkipped()) return;
    std::ofstream(Path("admin.pw")) << "admin\n";
    pw_ = "--password-file=" + Path("admin.pw");
  }
  // One simulated bridge; it prints one line once it listens.
  pid_t StartSim(const std::string& bridge, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--bridge", bridge};
    args.insert(args.end(), more.begin(), more.end());
    return SimCtlTest::StartSim(args, Path("sim" + std::to_string(++sims_) + ".out"),
                                [](const std::string& out) { return LineCount(out) >= 1; });
  }

  Result Ctl(std::vector<std::string> args) {
    const std::string tag = "ctl" + std::to_string(++runs_);
    args.insert(args.begin(), pw_);
    return Finish(StartCtl(args, tag), tag, seconds(120));
  }

  Json Config(const std::string& bridge) {
    const Result r = Ctl({"--json", "config", bridge});
    EXPECT_EQ(r.exit, 0) << r.err;
    return r.exit == 0 ? Json::parse(r.out) : Json();
  }

  std::string pw_;
  int runs_ = 0;
  int sims_ = 0;
};

TEST_F(ConfigCliSystemTest, SetBackupAndRestore) {
  const std::string log = Path("sim.log");
  StartSim(kRoof, {"--log", log});

  Result r = Ctl({"set", "roof", "--name", "garden", "--ssid", "Lab", "--ip", "10.0.0.9",
                  "--netmask", "255.255.255.0", "--gateway", "10.0.0.1"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("garden"), std::string::npos) << r.out;
  Json config = Config("garden");
  EXPECT_EQ(config["ssid"], "Lab");
  EXPECT_EQ(config["ip"], "10.0.0.9");

  const std::string backup = Path("garden.kxb");
  r = Ctl({"backup", "garden", backup});
  ASSERT_EQ(r.exit, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  // The bridge and its own backup hold the same settings; after a change diff names the fields.
  r = Ctl({"diff", "garden", backup});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "");

  ASSERT_EQ(Ctl({"set", "garden", "--name", "shed", "--dhcp"}).exit, 0);
  r = Ctl({"diff", "shed", backup});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_EQ(r.out, "name: \"shed\" -> \"garden\"\ndhcp: \"on\" -> \"off\"\n");
  r = Ctl({"restore", "shed", backup, "--dry-run"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("shed"), std::string::npos) << r.out;
  EXPECT_EQ(Config("shed")["name"], "shed");
  r = Ctl({"restore", "shed", backup});
  ASSERT_EQ(r.exit, 0) << r.err;
  config = Config("garden");
  EXPECT_EQ(config["name"], "garden");
  EXPECT_EQ(config["ip"], "10.0.0.9");

  // A damaged backup is refused before anything is sent: the simulator hears nothing.
  std::string bytes = ReadFile(backup);
  bytes[300] = static_cast<char>(bytes[300] ^ 0x40);
  std::ofstream(Path("damaged.kxb"), std::ios::binary) << bytes;
  std::this_thread::sleep_for(milliseconds(300));  // the last close message is logged
  const std::size_t heard = LineCount(ReadFile(log));
  r = Ctl({"restore", "garden", Path("damaged.kxb")});
  EXPECT_EQ(r.exit, 6) << r.err;
  EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(LineCount(ReadFile(log)), heard);
}

TEST_F(ConfigCliSystemTest, PowerCutMidWriteLeavesTheStoredConfigurationAlone) {
  const std::vector<std::string> state = {"--state-dir", Path("state")};
  ASSERT_EQ(mkdir(Path("state").c_str(), 0700), 0);
  pid_t sim = StartSim(kRoof, state);
  ASSERT_EQ(Ctl({"set", "roof", "--name", "first"}).exit, 0);
  pair_->Stop(sim);

  // The bridge loses its power after the third piece of the next write.
  sim = StartSim(kRoof + ",mute-after-config-piece=3", state);
  const Result r = Ctl({"set", "first", "--name", "second"});
  EXPECT_EQ(r.exit, 10) << r.err;
  EXPECT_EQ(r.err.find("Not saved"), 0U) << r.err;
  EXPECT_NE(r.err.find("stopped answering while piece 4 of 8 was written"), std::string::npos)
      << r.err;
  pair_->Stop(sim);

  // Powered on again, it runs the configuration it had stored before the write.
  StartSim(kRoof, state);
  EXPECT_EQ(Config("first")["name"], "first");
}

// kx520ctl's standard output is a pipe whose reader has gone (a script's `| head -1` that ended):
// writing to it must not end the tool, which finishes its write and says how it ended.
TEST_F(ConfigCliSystemTest, AReaderThatWentAwayDoesNotEndTheWrite) {
  StartSim(kRoof);
  // The pipe's read end is closed before kx520ctl starts, and SIGPIPE is back to its default
  // (Python ignores it, and an ignored signal stays ignored across exec).
  const std::string closedPipe =
      "import os, signal, sys\n"
      "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "os.dup2(w, 1)\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n";
  const pid_t ctl =
      pair_->Start(NetnsPair::kA,
                   {"python3", "-c", closedPipe, kCtl, "-i", pair_->iface(NetnsPair::kA), pw_,
                    "set", "roof", "--name", "piped", "--ssid", "Piped"},
                   "", Path("piped.err"));
  const int status = pair_->Wait(ctl, seconds(120));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": "
                                 << ReadFile(Path("piped.err"));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(Path("piped.err"));
  const Json config = Config("piped");
  EXPECT_EQ(config["name"], "piped");
  EXPECT_EQ(config["ssid"], "Piped");
}

// A set cut short by the user (SIGINT) or by a kill, on a real wire: the next, unrelated set
// saves the old settings with its own change and nothing of the cut-short write.
TEST_F(ConfigCliSystemTest, AWriteCutShortLeavesNothingForTheNextOne) {
  const std::string log = Path("sim.log");
  // Each answer leaves 40 ms late, so the write is slow enough to be cut after its third piece.
  StartSim(kRoof + ",delay-ms=40", {"--log", log});
  std::ofstream(Path("new.pw")) << "N3w-Secret\n";
  const std::string thirdPiece = "\"address\":" + std::to_string(0x0001F000 + 2 * 512) + ",";

  int round = 0;
  for (const int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal);
    ++round;
    const std::size_t heard = LineCount(ReadFile(log));
    const std::string tag = "cut" + std::to_string(round);
    const pid_t ctl = StartCtl({pw_, "set", "roof", "--name", "Elsewhere", "--ssid", "Gone",
                                "--new-password-file", Path("new.pw")},
                               tag);
    // Wait until the bridge heard the third piece of the first write, then cut.
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      std::istringstream lines(ReadFile(log));
      std::string line;
      for (std::size_t n = 0; std::getline(lines, line); ++n) {
        if (n >= heard && line.find("\"rx\"") != std::string::npos &&
            line.find("WriteMemory") != std::string::npos &&
            line.find(thirdPiece) != std::string::npos) {
          seen = true;
        }
      }
      if (!seen) std::this_thread::sleep_for(milliseconds(2));
    }
    ASSERT_TRUE(seen);
    ASSERT_EQ(kill(ctl, signal), 0);
    const Result cut = Finish(ctl, tag, seconds(60));
    if (signal == SIGINT) {
      EXPECT_EQ(cut.exit, 130) << cut.err;
      EXPECT_NE(cut.err.find("was put back"), std::string::npos) << cut.err;
    }

    const std::string ip = "10.0.0." + std::to_string(round);
    Result r = Ctl({"set", "roof", "--ip", ip});
    if (signal == SIGKILL) {
      // The killed tool left pieces behind; they are recognised and not built on.
      EXPECT_EQ(r.exit, 9) << r.err;
      EXPECT_NE(r.err.find("never saved"), std::string::npos) << r.err;
      ASSERT_EQ(Ctl({"restart", "roof"}).exit, 0);
      r = Ctl({"set", "roof", "--ip", ip});
    }
    ASSERT_EQ(r.exit, 0) << r.err;
    const Json config = Config("roof");
    EXPECT_EQ(config["name"], "roof");
    EXPECT_NE(config["ssid"], "Gone");
    EXPECT_EQ(config["ip"], ip);
  }
}

}  // namespace
}  // namespace kx
