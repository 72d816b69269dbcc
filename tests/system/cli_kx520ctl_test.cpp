// kx520ctl against kx520-sim on a real wire: the simulator in one network namespace, the tool in
// the other, joined by a veth pair that carries nothing else.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_ctl_fixture.h"
#include "support/json_lines.h"

namespace kx {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Three bridges; "cellar" has its own password.
const std::vector<std::string> kBridges = {
    "name=roof,mac=02:4b:58:35:32:01",
    "name=cellar,mac=02:4b:58:35:32:02,password=Cellar-Pw-9",
    "name=attic,mac=02:4b:58:35:32:03",
};

class CliSystemTest : public SimCtlTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520ctl-system-XXXXXX"));
    if (IsSkipped()) return;
    Write("admin.pw", "admin\n");
    Write("cellar.pw", "Cellar-Pw-9\n");
    Write("wrong.pw", "Wrong-Pw-1\n");
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }

  pid_t StartSim(const std::vector<std::string>& bridges) {
    std::vector<std::string> args;
    for (const std::string& b : bridges) {
      args.push_back("--bridge");
      args.push_back(b);
    }
    // It prints one line per bridge once it listens.
    return SimCtlTest::StartSim(
        args, Path("sim" + std::to_string(++sims_) + ".out"),
        [&](const std::string& out) { return Lines(out).size() >= bridges.size(); });
  }

  Result Finish(pid_t pid, const std::string& tag, seconds limit = seconds(90)) {
    return SimCtlTest::Finish(pid, tag, limit);
  }
  Result Ctl(std::vector<std::string> args) {
    const std::string tag = "ctl" + std::to_string(++runs_);
    return Finish(StartCtl(args, tag), tag);
  }
  // Waits until the program's output holds `lines` lines.
  bool AwaitLines(const std::string& tag, std::size_t lines, seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Lines(ReadFile(Path(tag + ".out"))).size() >= lines) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }

  // Waits until the process `pid` runs kx520ctl with SIGINT blocked, that is once it reads SIGINT
  // from its signalfd; false after `limit`.
  static bool AwaitSignalsBlocked(pid_t pid, seconds limit) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      bool named = false;
      bool blocked = false;
      for (const std::string& line : Lines(ReadFile(status))) {
        if (line == "Name:\tkx520ctl") named = true;
        if (line.rfind("SigBlk:", 0) == 0) {
          blocked = (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGINT - 1))) != 0;
        }
      }
      if (named && blocked) return true;
      // Polling another process's state: it offers no descriptor to wait on.
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  int runs_ = 0;
  int sims_ = 0;
};

TEST_F(CliSystemTest, EveryCommand) {
  StartSim(kBridges);
  const std::string pw = "--password-file=" + Path("admin.pw");

  Result r = Ctl({"--json", "list"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const Json list = Json::parse(r.out);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0]["name"], "roof");
  EXPECT_EQ(list[1]["mac"], "02-4b-58-35-32-02");
  EXPECT_EQ(list[2]["adapter"], pair_->iface(NetnsPair::kA));

  r = Ctl({"list"});
  ASSERT_EQ(r.exit, 0) << r.err;
  ASSERT_EQ(Lines(r.out).size(), 4U) << r.out;
  EXPECT_EQ(Lines(r.out)[2].find("2  cellar"), 0U) << r.out;

  r = Ctl({"--json", pw, "info", "roof"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const Json info = Json::parse(r.out);
  EXPECT_EQ(info["name"], "roof");
  EXPECT_EQ(info["mac"], "02-4b-58-35-32-01");
  EXPECT_EQ(info["utility_version"], "2.0");

  r = Ctl({"--json", "--password-file", Path("cellar.pw"), "config", "02:4B:58:35:32:02"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["name"], "cellar");
  EXPECT_EQ(r.out.find("Cellar-Pw-9"), std::string::npos);

  r = Ctl({"--json", pw, "status", "3"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["state"], "linked");

  r = Ctl({"--json", pw, "survey", "attic"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Json::parse(r.out).is_array());

  r = Ctl({pw, "status", "roof"});  // text
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.find("Connect to"), 0U) << r.out;

  Write("phrase", "a passphrase\n");
  r = Ctl({"--json", "keygen", "--bits", "128", "--passphrase-file", Path("phrase")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out).size(), 4U);
}

// A password file that is a FIFO is read once a writer comes (as for a process substitution);
// while none comes, kx520ctl waits on it and on its signalfd together, so SIGINT ends it with
// exit code 130 and not a hang.
TEST_F(CliSystemTest, PasswordFifoWaitsForItsWriterUntilInterrupted) {
  StartSim(kBridges);
  const std::string fifo = Path("admin.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  std::thread writer([&] { std::ofstream(fifo) << "admin\n"; });  // waits for the reader
  Result r = Ctl({"--password-file", fifo, "info", "roof"});
  writer.join();
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("roof"), std::string::npos) << r.out;

  const pid_t ctl = StartCtl({"--password-file", fifo, "info", "roof"}, "fifo");
  ASSERT_TRUE(AwaitSignalsBlocked(ctl, seconds(30)));
  ASSERT_EQ(::kill(ctl, SIGINT), 0);
  r = Finish(ctl, "fifo", seconds(30));
  EXPECT_EQ(r.exit, 130) << r.err;
  EXPECT_NE(r.err.find("Interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(CliSystemTest, AHundredBridgesOnOneWireAndOneNamedByItsMac) {
  std::vector<std::string> bridges;
  char mac[32];
  for (int i = 99; i >= 0; --i) {  // started in descending order, listed ascending
    std::snprintf(mac, sizeof mac, "02:4b:58:00:00:%02x", i);
    bridges.push_back("name=b" + std::to_string(i) + ",mac=" + mac);
  }
  StartSim(bridges);

  Result r = Ctl({"--json", "list"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const Json list = Json::parse(r.out);
  ASSERT_EQ(list.size(), 100U);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::snprintf(mac, sizeof mac, "02-4b-58-00-00-%02zx", i);
    EXPECT_EQ(list[i]["mac"], mac);
    EXPECT_EQ(list[i]["name"], "b" + std::to_string(i));
  }

  // Named by its MAC address, the bridge is logged in to as soon as it has answered.
  r = Ctl({"--json", "--password-file", Path("admin.pw"), "status", "02:4b:58:00:00:2a"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["state"], "linked");
}

TEST_F(CliSystemTest, WrongPasswordAndUnknownBridge) {
  StartSim(kBridges);
  Result r = Ctl({"--password-file", Path("wrong.pw"), "info", "cellar"});
  EXPECT_EQ(r.exit, 3) << r.err;
  EXPECT_EQ(r.err.find("Wrong-Pw-1"), std::string::npos);
  EXPECT_TRUE(r.out.empty());

  r = Ctl({"--password-file", Path("admin.pw"), "info", "garage"});
  EXPECT_EQ(r.exit, 2) << r.err;
}

TEST_F(CliSystemTest, BridgeThatStopsAnsweringMidWatch) {
  const pid_t sim = StartSim(kBridges);
  const pid_t ctl = StartCtl({"--json", "--password-file", Path("admin.pw"), "status", "roof",
                              "--watch", "--give-up-after", "5"},
                             "watch");
  ASSERT_TRUE(AwaitLines("watch", 1, seconds(30)));
  pair_->Stop(sim);
  const Result r = Finish(ctl, "watch");
  EXPECT_EQ(r.exit, 4) << r.err;
  EXPECT_NE(r.err.find("the watch gives up"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\"event\":\"lost\""), std::string::npos) << r.out;
  for (const std::string& line : Lines(r.out))
    EXPECT_TRUE(Json::accept(line)) << line;
}

TEST_F(CliSystemTest, AlignPrintsTimestampedReadsAndASummaryOnCtrlC) {
  StartSim(kBridges);
  const pid_t ctl = StartCtl(
      {"--password-file", Path("admin.pw"), "align", "roof", "--interval", "100"}, "align");
  // Not a terminal: one line per read, with its time and the bridge's MAC address.
  ASSERT_TRUE(AwaitLines("align", 5, seconds(30)));
  ASSERT_TRUE(AwaitSignalsBlocked(ctl, seconds(10)));
  kill(ctl, SIGINT);
  const Result r = Finish(ctl, "align");
  EXPECT_EQ(r.exit, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 6u) << r.out;
  const std::regex read(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  02-4b-58-35-32-01  +\d+%  peak +\d+%  avg +[\d.]+%)");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], read)) << lines[i];
  EXPECT_TRUE(std::regex_match(
      lines.back(),
      std::regex(
          R"(Aligned 02-4b-58-35-32-01 for \d+ s: \d+ readings, peak +\d+%, average +[\d.]+%\.)")))
      << lines.back();
}

TEST_F(CliSystemTest, BridgeThatComesBackFromANewMacAddress) {
  const pid_t sim = StartSim({"name=roof,mac=02:4b:58:35:32:01,identity=024b58353201"});
  const pid_t ctl = StartCtl(
      {"--json", "--password-file", Path("admin.pw"), "status", "roof", "--watch", "--count", "3"},
      "moved");
  ASSERT_TRUE(AwaitLines("moved", 1, seconds(30)));
  pair_->Stop(sim);
  // The same bridge (same identity) comes back answering from another address.
  StartSim({"name=roof,mac=02:4b:58:35:32:77,identity=024b58353201"});
  const Result r = Finish(ctl, "moved");
  EXPECT_EQ(r.exit, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("\"state\"") != std::string::npos;
                          }),
            3)
      << r.out;
  // Followed, and said.
  EXPECT_NE(r.err.find("no longer answers at 02-4b-58-35-32-01; following it to "
                       "02-4b-58-35-32-77, which answers with its identity."),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kx
