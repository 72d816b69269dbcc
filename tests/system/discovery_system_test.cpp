// kx520ctl's discovery against kx520-sim on a real wire, where it must not go wrong silently: many
// bridges answering at once while the computer is busy, and two bridges that answer from one MAC
// address.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cli/exit_code.h"
#include "sim_ctl_fixture.h"
#include "support/json_lines.h"

namespace kx {
namespace {

using Json = nlohmann::json;
using std::chrono::seconds;

class DiscoverySystemTest : public SimCtlTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520ctl-discovery-XXXXXX"));
    if (IsSkipped()) return;
    std::ofstream(Path("admin.pw")) << "admin\n";
  }

  // A kx520-sim with `bridges` (and `extra` options before them), its output in `name`.out;
  // waits until it lists them all.
  void StartBridges(const std::vector<std::string>& bridges, std::vector<std::string> extra = {},
                    const std::string& name = "sim") {
    for (const std::string& b : bridges) {
      extra.push_back("--bridge");
      extra.push_back(b);
    }
    StartSim(extra, Path(name + ".out"),
             [&](const std::string& out) { return Lines(out).size() >= bridges.size(); });
  }
  Result Ctl(std::vector<std::string> args) {
    const std::string tag = "ctl" + std::to_string(++runs_);
    return Finish(StartCtl(args, tag), tag, seconds(90));
  }

  int runs_ = 0;
};

TEST_F(DiscoverySystemTest, ThreeHundredBridgesOnABusyComputerAreAllListedOrTheMissingCounted) {
  constexpr int kBridgeCount = 300;
  std::vector<std::string> bridges;
  char mac[32];
  for (int i = 0; i < kBridgeCount; ++i) {
    std::snprintf(mac, sizeof mac, "02:4b:58:00:%02x:%02x", i >> 8, i & 0xFF);
    bridges.push_back("name=b" + std::to_string(i) + ",mac=" + mac);
  }
  StartBridges(bridges);
  // Both cores busy for the whole test, so that the tool does not get the CPU the moment the
  // answers arrive.
  std::vector<pid_t> busy;
  for (int i = 0; i < 2; ++i)
    busy.push_back(pair_->Start(NetnsPair::kA, {"sh", "-c", "while :; do :; done"}));

  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Result r = Ctl({"--json", "list"});
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.err;
    const std::size_t listed = Json::parse(lines.front()).size();
    if (r.exit == 0) {
      // Never fewer without a word.
      EXPECT_EQ(listed, static_cast<std::size_t>(kBridgeCount)) << r.err;
      EXPECT_EQ(lines.size(), 1U) << r.out;
      continue;
    }
    ASSERT_EQ(r.exit, ToInt(ExitCode::kListIncomplete)) << r.err;
    ASSERT_EQ(lines.size(), 2U) << r.out;
    EXPECT_EQ(Json::parse(lines.back())["error"]["kind"], "list_incomplete");
    std::smatch said;
    ASSERT_TRUE(std::regex_search(r.err, said, std::regex("up to ([0-9]+) bridge"))) << r.err;
    EXPECT_GE(listed + std::stoul(said[1].str()), static_cast<std::size_t>(kBridgeCount)) << r.err;
  }
  for (const pid_t pid : busy)
    pair_->Stop(pid, SIGKILL);
}

TEST_F(DiscoverySystemTest, TwoBridgesOnOneMacAreNotedAndNeitherIsWritten) {
  // Two simulators on one wire, as two bridges would be, each with a bridge at one address.
  const std::string shared = "02:4b:58:35:32:01";
  StartBridges({"name=One,mac=" + shared + ",identity=02:4b:58:35:32:11",
                "name=Third,mac=02:4b:58:35:32:03", "name=Fourth,mac=02:4b:58:35:32:04"},
               {"--log", Path("one.log")}, "one");
  StartBridges({"name=Two,mac=" + shared + ",identity=02:4b:58:35:32:12"},
               {"--log", Path("two.log")}, "two");

  Result r = Ctl({"--json", "list"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const Json list = Json::parse(r.out);
  ASSERT_EQ(list.size(), 3U) << r.out;
  EXPECT_EQ(list[0]["mac"], "02-4b-58-35-32-01");
  ASSERT_EQ(list[0]["mac_shared_with"].size(), 1U) << r.out;
  EXPECT_NE(list[0]["name"], list[0]["mac_shared_with"][0]["name"]);
  EXPECT_NE(r.err.find("02-4b-58-35-32-01 answered as 2 bridges"), std::string::npos) << r.err;

  // A backup of another bridge, to give Fourth the address of Third with --with-mac.
  r = Ctl({"--password-file", Path("admin.pw"), "backup", "Third", Path("third.kxb")});
  ASSERT_EQ(r.exit, 0) << r.err;

  // The lines of both logs, and what the bridges heard from the lines `from` on.
  const auto marks = [this] {
    return std::vector<std::size_t>{Lines(ReadFile(Path("one.log"))).size(),
                                    Lines(ReadFile(Path("two.log"))).size()};
  };
  const auto heardSince = [this](const std::vector<std::size_t>& from) {
    std::vector<Json> heard;
    const std::string logs[] = {Path("one.log"), Path("two.log")};
    for (std::size_t k = 0; k < 2; ++k) {
      const std::vector<std::string> log = Lines(ReadFile(logs[k]));
      for (std::size_t i = from[k]; i < log.size(); ++i) {
        const Json line = Json::parse(log[i]);
        if (line["dir"] == "rx") heard.push_back(line);
      }
    }
    return heard;
  };
  std::vector<std::size_t> mark = marks();
  r = Ctl({"--password-file", Path("admin.pw"), "set", shared, "--ssid", "Elsewhere", "--yes"});
  EXPECT_EQ(r.exit, ToInt(ExitCode::kCheckRefused)) << r.err;
  EXPECT_NE(r.err.find("answered as 2 bridges"), std::string::npos) << r.err;
  // Nothing but discovery requests: not even a login.
  std::vector<Json> heard = heardSince(mark);
  ASSERT_FALSE(heard.empty());
  for (const Json& line : heard)
    EXPECT_EQ(line.value("type", -1), 0) << line;

  mark = marks();
  r = Ctl({"--password-file", Path("admin.pw"), "restore", "Fourth", Path("third.kxb"),
           "--with-mac", "--yes"});
  EXPECT_EQ(r.exit, ToInt(ExitCode::kCheckRefused)) << r.err;
  EXPECT_NE(r.err.find("is that of \"Third\""), std::string::npos) << r.err;
  // Fourth was read, never written, committed or restarted.
  heard = heardSince(mark);
  ASSERT_FALSE(heard.empty());
  for (const Json& line : heard) {
    if (!line.contains("command")) continue;
    const int opcode = line["command"]["opcode"];
    EXPECT_TRUE(opcode == 1 || opcode == 16) << line;  // ReadMemory, GetInfo
  }
}

}  // namespace
}  // namespace kx
