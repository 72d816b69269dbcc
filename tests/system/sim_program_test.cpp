// kx520-sim on a real wire: the program runs three bridges in one network namespace and the
// utility's protocol layer drives them from the other end of a veth pair.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/mac_text.h"
#include "device/config_crc.h"
#include "device/records.h"
#include "link/adapter.h"
#include "link/pcap_driver.h"
#include "protocol/console_wait_host.h"
#include "protocol/request_engine.h"
#include "sim/bridge_settings.h"
#include "sim/device_command.h"
#include "sim/memory_map.h"
#include "support/netns.h"
#include "support/netns_test.h"
#include "support/sim/scripted_utility.h"

namespace kx {
namespace {

using sim::Opcode;

constexpr std::uint8_t Op(Opcode op) {
  return static_cast<std::uint8_t>(op);
}

// Each test starts the simulator with StartSim, then does its checks inside AsUtility, which
// builds a fresh protocol stack in namespace A on every call. Nothing on the utility's side, such
// as a connection index, carries over from one call to the next; what a test hands on between runs
// lives in the simulator or in the scratch folder.
class SimProgramTest : public NetnsPairTest {
 protected:
  void SetUp() override {
    NetnsPairTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
    // again here. Leaving early keeps dir_ empty, and TearDown then removes nothing.
    if (IsSkipped() || HasFatalFailure()) return;
    // The process id and the test name keep test processes running side by side out of each
    // other's folders. A process id can come round again, hence the removal of leftovers before
    // the folder is created.
    dir_ = std::filesystem::temp_directory_path() /
           ("kx-sim-system-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The programs have to end before the folder goes, since the simulator may still be writing
    // its output, log or state there.
    pair_.reset();  // stops what still runs
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Starts kx520-sim on side B and waits until it has printed one line per bridge; returns the
  // lines ("<mac> <name>").
  std::vector<std::string> StartSim(const std::vector<std::string>& bridges,
                                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {KX_BIN_DIR "/kx520-sim", "--interface",
                                     pair_->iface(NetnsPair::kB)};
    for (const std::string& b : bridges) {
      argv.push_back("--bridge");
      argv.push_back(b);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Each start gets its own file (stdout1, then stdout2), so the wait below cannot mistake lines
    // printed by an earlier run for the new program being ready.
    const std::string out = (dir_ / ("stdout" + std::to_string(++starts_))).string();
    sim_ = pair_->Start(NetnsPair::kB, argv, out, (dir_ / "stderr").string());
    EXPECT_GT(sim_, 0);
    // Waiting for a program to come up, not for a protocol timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
      // Every poll reads the file again from the top, so the lines of the previous poll must go or
      // they would be counted twice.
      lines.clear();
      std::ifstream in(out);
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      if (lines.size() >= bridges.size()) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "kx520-sim did not start: " << Slurp(dir_ / "stderr");
    return lines;
  }

  static std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs `body` with the utility's protocol layer on side A (real libpcap, real time).
  void AsUtility(const std::function<void(ScriptedUtility&)>& body) {
    // A failed ASSERT in this lambda, or in a body, returns from that lambda only. The test
    // carries on after AsUtility, with the failure recorded.
    const bool ran = pair_->RunIn(NetnsPair::kA, [&] {
      // A stream without a buffer discards whatever the adapter prints.
      std::ostream quiet(nullptr);
      PcapDriver driver;
      Adapter adapter(driver, quiet);
      adapter.EnumerateAdapters();
      int entry = -1;
      for (int i = 0; i < adapter.entryCount(); ++i) {
        if (adapter.entryName(i) == pair_->iface(NetnsPair::kA)) entry = i;
      }
      ASSERT_GE(entry, 0);
      ASSERT_TRUE(adapter.Open(entry));
      SteadyClock clock;
      ConsoleWaitHost host(clock);
      RequestEngine engine(adapter, host);
      engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
      ScriptedUtility utility(engine);
      body(utility);
    });
    ASSERT_TRUE(ran);
  }

  // The pointer leads into `found`, so it is valid only as long as that vector lives and is not
  // changed; nullptr when no bridge has the name.
  static const BridgeInfo* Named(const std::vector<BridgeInfo>& found, const std::string& name) {
    for (const BridgeInfo& b : found) {
      if (b.Name() == name) return &b;
    }
    return nullptr;
  }

  // Discovers until a bridge of that name answers (it may still be restarting); nullopt after
  // five discoveries.
  static std::optional<BridgeInfo> FindBridge(ScriptedUtility& u, const std::string& name) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto found = u.Discover();
      // Returned as a copy, because `found` ends with this pass of the loop.
      if (const BridgeInfo* b = Named(found, name)) return *b;
    }
    return std::nullopt;
  }

  static DeviceConfig ReadConfig(ScriptedUtility& u, std::uint16_t index) {
    std::vector<std::uint8_t> raw;
    EXPECT_EQ(u.Read(index, sim::kConfigAddress, DeviceConfig::kSize, raw), kResultOk);
    DeviceConfig config;
    config.Assign(raw);
    return config;
  }

  // Logs in to the bridge named `name`, renames it to `newName` (with a crc that matches, or one
  // that does not), commits and restarts it. Returns the Commit result.
  static int RenameAndRestart(ScriptedUtility& u, const std::string& name,
                              const std::string& newName, bool goodCrc) {
    const auto bridge = FindBridge(u, name);
    EXPECT_TRUE(bridge) << name;
    // EXPECT_TRUE does not stop the function, so this return is what keeps an empty optional from
    // being dereferenced below.
    if (!bridge) return -1;
    std::uint16_t index = 0;
    EXPECT_EQ(u.Connect(bridge->address.Mac(), "admin", index), kResultOk);
    DeviceConfig config = ReadConfig(u, index);
    config.set_bridgeName(newName);
    // The stamp comes after the rename so that the crc matches the new name.
    StampConfigCrc(config);
    // Inverting every bit gives a value that is certain to differ from the right one, whatever
    // that is.
    if (!goodCrc) config.set_crc(~config.crc());
    // The write is expected to succeed even with a wrong crc; the refusal shows only in the result
    // of the Commit.
    EXPECT_EQ(u.Write(index, sim::kConfigAddress, config.bytes()), kResultOk);
    const int commit = u.Command(index, Op(Opcode::kCommit), 0, 0);
    // The restart is sent even after a refused Commit, so the caller can see which name the bridge
    // comes back with. Its result is not checked.
    u.Command(index, Op(Opcode::kRestart), 0, 0);
    return commit;
  }

  std::filesystem::path dir_;
  // The process started last; a second StartSim overwrites it, so stop or wait for the first one
  // before that.
  pid_t sim_ = -1;
  int starts_ = 0;
};

TEST_F(SimProgramTest, DiscoveryFindsTheThreeBridgesAndLoginChecksThePassword) {
  const auto lines = StartSim({"name=North", "name=South,password=other", "name=East"});
  ASSERT_EQ(lines.size(), 3u);
  AsUtility([&](ScriptedUtility& u) {
    const auto found = u.Discover();
    ASSERT_EQ(found.size(), 3u);
    for (const std::string& line : lines) {
      // Splitting at the first space leaves any further spaces in the name.
      const std::string mac = line.substr(0, line.find(' '));
      const std::string name = line.substr(line.find(' ') + 1);
      const BridgeInfo* b = Named(found, name);
      ASSERT_NE(b, nullptr) << line;
      EXPECT_EQ(FormatMacColons(b->address.Mac()), mac);
    }
    std::uint16_t index = 0;
    EXPECT_EQ(u.Connect(Named(found, "North")->address.Mac(), "admin", index), kResultOk);
    const int refused = u.Connect(Named(found, "South")->address.Mac(), "admin", index);
    EXPECT_NE(refused, kResultOk);
    // Together with the check above, this tells a refusal sent by the bridge from a login that
    // merely timed out.
    EXPECT_NE(refused, kResultNoReply);
    EXPECT_EQ(u.Connect(Named(found, "South")->address.Mac(), "other", index), kResultOk);
  });
}

TEST_F(SimProgramTest, CommittedChangeSurvivesARestartAndOneWithAWrongCrcDoesNot) {
  StartSim({"name=North,restart-ms=300", "name=South,restart-ms=300", "name=East,restart-ms=300"});
  AsUtility([&](ScriptedUtility& u) {
    EXPECT_EQ(RenameAndRestart(u, "South", "Changed", true), kResultOk);
    ASSERT_TRUE(FindBridge(u, "Changed"));

    // The bridge now answers to "Changed", the name committed in the step before, so the second
    // rename must look for that one.
    EXPECT_EQ(RenameAndRestart(u, "Changed", "Wrong", false), kStatusBadCrc);
    u.Discover();  // covers the restart silence
    const auto found = u.Discover();
    EXPECT_TRUE(Named(found, "Changed"));
    EXPECT_FALSE(Named(found, "Wrong"));
    // Three again: the restarted bridge is back, and it is not listed under two names.
    EXPECT_EQ(found.size(), 3u);
  });
}

TEST_F(SimProgramTest, StateFolderKeepsTheConfigurationAcrossRunsAndTheLogShowsTheTraffic) {
  const std::string state = (dir_ / "state").string();
  const std::string log = (dir_ / "log.jsonl").string();
  StartSim({"name=Keep,restart-ms=200"}, {"--state-dir", state, "--log", log});
  AsUtility(
      [&](ScriptedUtility& u) { EXPECT_EQ(RenameAndRestart(u, "Keep", "Kept", true), kResultOk); });
  // The first run must be over before its log is read and its state folder is given to the second
  // run. WIFEXITED then requires that the program ended by itself on SIGTERM instead of being
  // killed by it.
  const int status = pair_->Stop(sim_, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  bool sawCommit = false;
  bool sawReply = false;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a malformed line yields a discarded value, which the next check reports
    // together with the text.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    EXPECT_EQ(j["bridge"], "Keep");
    // The type test comes before the command lookup because j is const, and operator[] on a const
    // object requires the key to exist. value() copes with a record that has no type by giving -1.
    if (j["dir"] == "rx" && j.value("type", -1) == 20 && j["command"]["name"] == "Commit") {
      sawCommit = true;
    }
    if (j["dir"] == "tx" && j.value("type", -1) == 21) sawReply = true;
  }
  EXPECT_TRUE(sawCommit);
  EXPECT_TRUE(sawReply);

  // The command line still says "Keep", so an answer from "Kept" can only come from the saved
  // state.
  StartSim({"name=Keep"}, {"--state-dir", state});
  AsUtility([&](ScriptedUtility& u) { EXPECT_TRUE(FindBridge(u, "Kept")); });
}

TEST_F(SimProgramTest, DurationEndsTheProgramCleanly) {
  StartSim({"name=Brief"}, {"--duration", "0.5"});
  // The limit is ten times the requested half second, which leaves room for a slow machine yet
  // still catches a program that never ends.
  const int status = pair_->Wait(sim_, std::chrono::milliseconds(5000));
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kx
