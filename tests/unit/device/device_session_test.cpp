// Device sessions over one engine: many simulated bridges logged in and read at once, each with
// its own records, and a silent or refusing bridge that ends only its own session.
#include "device/device_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "device/command_channel.h"
#include "support/sim/logged_in_channel.h"

namespace kx {
namespace {

class DeviceSessionTest : public testing::Test, protected LoggedInChannel {
 protected:
  void SetUp() override {
    adapter.LinkStartup();
    engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  }
  void Open() { ASSERT_TRUE(adapter.Open(adapter.usableEntry(0))); }

  // Logs every session in at once and runs the engine until all have ended.
  std::vector<std::optional<RequestOutcome>> LogInAll(
      std::vector<std::unique_ptr<DeviceSession>>& sessions, std::string_view password) {
    std::vector<std::optional<RequestOutcome>> outcomes(sessions.size());
    std::size_t left = sessions.size();
    bool allDone = left == 0;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      sessions[i]->LogIn(password, [&, i](RequestOutcome outcome) {
        outcomes[i] = outcome;
        allDone = --left == 0;
      });
    }
    engine.WaitUntil(allDone);
    return outcomes;
  }
};

TEST_F(DeviceSessionTest, ManyBridgesAreLoggedInAndReadTogetherInTheTimeOfOne) {
  constexpr std::size_t kBridges = 40;
  for (std::size_t i = 0; i < kBridges; ++i) {
    bridges.Add([i](sim::BridgeSettings& s) {
      s.name = "bridge-" + std::to_string(i);
      s.ssid = "site-" + std::to_string(i);
      s.faults.delay = Millis(10);
    });
  }
  Open();
  std::vector<std::unique_ptr<DeviceSession>> sessions;
  for (std::size_t i = 0; i < kBridges; ++i) {
    sessions.push_back(
        std::make_unique<DeviceSession>(engine.Engine(), PeerAddress::FromMac(bridges.mac(i))));
  }
  const TimePoint begin = clock.Now();
  const auto outcomes = LogInAll(sessions, "admin");
  const Millis took = std::chrono::duration_cast<Millis>(clock.Now() - begin);

  for (std::size_t i = 0; i < kBridges; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(outcomes[i].has_value());
    EXPECT_TRUE(outcomes[i]->ok());
    const DeviceConfig& stored = bridges.bridge(i).workingConfig();
    EXPECT_EQ(std::vector<std::uint8_t>(sessions[i]->Records().config.bytes().begin(),
                                        sessions[i]->Records().config.bytes().end()),
              std::vector<std::uint8_t>(stored.bytes().begin(), stored.bytes().end()));
    EXPECT_EQ(sessions[i]->Records().config.ssid(), "site-" + std::to_string(i));
  }
  // One connect and ten command exchanges, each 10 ms away: the bridges are served side by side.
  EXPECT_LT(took, Millis(11 * 10 * 2));
}

TEST_F(DeviceSessionTest, ASilentOrRefusingBridgeEndsOnlyItsOwnSession) {
  bridges.Add();
  bridges.Add([](sim::BridgeSettings& s) { s.faults.mute = true; });
  bridges.Add([](sim::BridgeSettings& s) { s.password = "other"; });
  Open();
  std::vector<std::unique_ptr<DeviceSession>> sessions;
  for (std::size_t i = 0; i < 3; ++i) {
    sessions.push_back(
        std::make_unique<DeviceSession>(engine.Engine(), PeerAddress::FromMac(bridges.mac(i))));
  }
  const auto outcomes = LogInAll(sessions, "admin");
  EXPECT_TRUE(outcomes[0]->ok());
  EXPECT_EQ(outcomes[1]->kind, RequestOutcome::Kind::kNoReply);
  EXPECT_EQ(outcomes[2]->kind, RequestOutcome::Kind::kBridgeStatus);
  EXPECT_FALSE(sessions[2]->LoggedIn());
}

TEST_F(DeviceSessionTest, LogsInWithTheSameCommandsAndRecordsAsTheCommandChannel) {
  bridges.Add();
  Open();
  // The channel's login and load, as the window and kx520ctl run them.
  session.bridgeChosen = true;
  session.bridgeAddress = PeerAddress::FromMac(bridges.mac(0));
  ASSERT_TRUE(channel.ConnectWithRefresh(kLoginUserName, "admin", session.connection).ok());
  segment.ClearSent();
  ASSERT_TRUE(channel.LoadDeviceRecords().ok());
  const std::vector<SentCommand> byChannel = SentCommands();

  // The session's login: connect, then the same load.
  DeviceSession device(engine.Engine(), PeerAddress::FromMac(bridges.mac(0)));
  std::optional<RequestOutcome> outcome;
  bool done = false;
  segment.ClearSent();
  device.LogIn("admin", [&](RequestOutcome o) {
    outcome = o;
    done = true;
  });
  engine.WaitUntil(done);
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(SentCommands(), byChannel);
  const auto same = [](auto a, auto b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  };
  EXPECT_TRUE(same(device.Records().info.bytes(), channel.Info().bytes()));
  EXPECT_TRUE(same(device.Records().status.bytes(), channel.Status().bytes()));
  EXPECT_TRUE(same(device.Records().config.bytes(), channel.Config().bytes()));
  // A second command while one runs is refused at once.
  std::optional<RequestOutcome> refused;
  device.SendHead(CommandOpcode::kGetLinkStatus, 0, [](RequestOutcome) {});
  device.SendHead(CommandOpcode::kGetLinkStatus, 0, [&](RequestOutcome o) { refused = o; });
  EXPECT_EQ(refused, RequestOutcome::Of(RequestOutcome::Kind::kBusy));
}

}  // namespace
}  // namespace kx
