// The upgrade loop over device sessions: several simulated bridges upgraded at once on one engine,
// the pause after an upgrade restart a timer of the engine, so one bridge's pause holds up no
// other.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "device/device_session.h"
#include "sim/factory_defaults.h"
#include "support/sim/logged_in_channel.h"
#include "upgrade/firmware_upgrade.h"

namespace kx {
namespace {

class SessionUpgradeTest : public testing::Test, protected LoggedInChannel {
 protected:
  // One bridge per entry of `adjust`, each logged in to through its own session on one engine.
  void Start(const std::vector<std::function<void(sim::BridgeSettings&)>>& adjust) {
    for (const auto& a : adjust)
      bridges.Add(a);
    adapter.LinkStartup();
    engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
    ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
    for (std::size_t i = 0; i < adjust.size(); ++i) {
      sessions.push_back(
          std::make_unique<DeviceSession>(engine.Engine(), PeerAddress::FromMac(bridges.mac(i))));
      ports.push_back(std::make_unique<SessionUpgradePort>(*sessions.back(), "admin"));
    }
    std::size_t left = sessions.size();
    bool allDone = false;
    for (auto& s : sessions) {
      s->LogIn("admin", [&](RequestOutcome outcome) {
        EXPECT_TRUE(outcome.ok());
        allDone = --left == 0;
      });
    }
    engine.WaitUntil(allDone);
  }

  // Upgrades every bridge at once with `image`; the pause is a timer of the engine.
  std::vector<UpgradeOutcome> UpgradeAll(Bytes image) {
    std::vector<UpgradeOutcome> outcomes(ports.size());
    finished.assign(ports.size(), TimePoint{});
    resumed.assign(ports.size(), std::nullopt);
    std::size_t left = ports.size();
    bool allDone = false;
    // Told the time now; the pause starts inside the engine's own calls, from its time.
    ProtocolEngine& protocol = engine.Engine();
    for (std::size_t i = 0; i < ports.size(); ++i) {
      PausingUpgradeHooks hooks;
      hooks.pause = [this, i, &protocol](Millis pause, std::function<void()> resume) {
        protocol.StartTimer(protocol.Now() + pause, [this, i, resume] {
          resumed[i] = clock.Now();
          resume();
        });
        paused.push_back(pause);
      };
      RunUpgrade(*ports[i], image, hooks, [&, i](const UpgradeOutcome& outcome) {
        outcomes[i] = outcome;
        finished[i] = clock.Now();
        allDone = --left == 0;
      });
    }
    engine.WaitUntil(allDone);
    return outcomes;
  }

  bool FlashHolds(std::size_t i, Bytes image) {
    const Bytes flash = bridges.bridge(i).flashImage();
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
  }

  std::vector<std::unique_ptr<DeviceSession>> sessions;
  std::vector<std::unique_ptr<SessionUpgradePort>> ports;
  std::vector<TimePoint> finished;
  std::vector<std::optional<TimePoint>> resumed;
  std::vector<Millis> paused;
};

TEST_F(SessionUpgradeTest, BridgesUpgradeAtOnceAndAPauseHoldsUpNoOther) {
  ASSERT_NO_FATAL_FAILURE(Start({
      [](sim::BridgeSettings& s) { s.faults.delay = Millis(2); },
      [](sim::BridgeSettings& s) {
        s.faults.delay = Millis(2);
        s.upgradeRestart = sim::UpgradeRestartNeed::kOnce;
      },
      [](sim::BridgeSettings& s) {
        s.faults.delay = Millis(2);
        s.faults.refuseImageChunk = 2;
      },
  }));
  const std::vector<std::uint8_t> image =
      sim::BuildImage(40960, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
  const TimePoint begin = clock.Now();
  const std::vector<UpgradeOutcome> outcomes = UpgradeAll(image);

  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(outcomes[i].ok);
    EXPECT_TRUE(FlashHolds(i, image));
  }
  // The bridge that asked for an upgrade restart: restarted, paused 500 ms, logged in again.
  ASSERT_EQ(outcomes[1].attempts.size(), 2U);
  EXPECT_EQ(outcomes[1].attempts[0].kind, UpgradeAttempt::Kind::kRestart);
  EXPECT_TRUE(outcomes[1].attempts[0].relogin.ok());
  EXPECT_EQ(paused, std::vector<Millis>{upgrade::kRestartPause});
  ASSERT_TRUE(resumed[1].has_value());
  EXPECT_GE(*resumed[1] - begin, upgrade::kRestartPause);
  // A retry from the first byte on the third.
  EXPECT_EQ(outcomes[2].attempts.size(), 2U);
  // The first was done while the second still paused: no one waits for another's pause.
  EXPECT_LT(finished[0], *resumed[1]);
  // No pause ran for the bridges that needed none.
  EXPECT_FALSE(resumed[0].has_value());
  EXPECT_FALSE(resumed[2].has_value());
}

}  // namespace
}  // namespace kx
