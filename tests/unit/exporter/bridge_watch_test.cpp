// The exporter's watch over simulated bridges: sessions kept between scrapes, a silent bridge
// that costs only the deadline, a bridge that forgot its connection logged in again at once, and
// scrapes that share a read.
#include "exporter/bridge_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/mac_text.h"
#include "device/device_session.h"
#include "support/sim/logged_in_channel.h"

namespace kx {
namespace {

class BridgeWatchTest : public testing::Test, protected LoggedInChannel {
 protected:
  void SetUp() override {
    adapter.LinkStartup();
    engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  }

  // Adds `count` bridges and a watch over them, with the adapter open.
  void Watch(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      bridges.Add();
    ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
    std::vector<WatchTarget> targets;
    for (std::size_t i = 0; i < count; ++i)
      targets.push_back({"bridge-" + std::to_string(i), bridges.mac(i), "admin"});
    watch.emplace(engine.Engine(), targets);
  }

  struct Result {
    std::optional<std::vector<BridgeSample>> samples;
    TimePoint at{};
  };

  // Starts a scrape now with `deadline` from now.
  void Start(Result& result, std::vector<std::size_t> which = {}, Millis deadline = Millis(3000)) {
    watch->Scrape(std::move(which), engine.Engine().Now() + deadline,
                  [this, &result](std::vector<BridgeSample> samples) {
                    result.samples = std::move(samples);
                    result.at = clock.Now();
                  });
  }

  // Lets frames arrive and time pass until `result` has its samples (or nothing waits any more).
  void Run(const Result& result) {
    while (!result.samples) {
      const std::optional<TimePoint> engineNext = engine.Engine().NextDeadline();
      const std::optional<TimePoint> watchNext = watch->NextDeadline();
      if (!engineNext && !watchNext) break;
      TimePoint next = engineNext.value_or(TimePoint::max());
      if (watchNext) next = std::min(next, *watchNext);
      const Millis left = std::max(Millis(1), std::chrono::ceil<Millis>(next - clock.Now()));
      engine.WaitForReply(left);
      engine.Engine();  // lets the engine's time pass
      watch->Advance(clock.Now());
    }
  }

  std::vector<BridgeSample> Scrape(std::vector<std::size_t> which = {},
                                   Millis deadline = Millis(3000)) {
    Result result;
    Start(result, std::move(which), deadline);
    Run(result);
    return result.samples.value_or(std::vector<BridgeSample>{});
  }

  std::size_t Sent(CommandOpcode opcode) const { return SentCommands(opcode).size(); }

  std::optional<BridgeWatch> watch;
};

TEST_F(BridgeWatchTest, LogsInOnceAndThenReadsOnlyTheLinkStatus) {
  ASSERT_NO_FATAL_FAILURE(Watch(3));
  for (int scrape = 0; scrape < 3; ++scrape) {
    SCOPED_TRACE(scrape);
    segment.ClearSent();
    const std::vector<BridgeSample> samples = Scrape();
    ASSERT_EQ(samples.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(samples[i].target, i);
      EXPECT_TRUE(samples[i].up);
      EXPECT_TRUE(samples[i].link.linked());
      EXPECT_EQ(samples[i].link.ssid(), bridges.bridge(i).runningConfig().ssid());
      EXPECT_EQ(samples[i].firmware, bridges.bridge(i).RunningHeader().firmwareVersion());
      EXPECT_EQ(samples[i].loginFailures, 0u);
    }
    EXPECT_EQ(Sent(CommandOpcode::kGetLinkStatus), 3u);
    // The records are read at the login only.
    EXPECT_EQ(Sent(CommandOpcode::kGetInfo), scrape == 0 ? 3u : 0u);
  }
  // One connection slot per bridge, kept; freed again on release.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(bridges.bridge(i).Connections().size(), 1u);
  watch->ReleaseAll();
  engine.WaitForReply(Millis(10));
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(bridges.bridge(i).Connections().empty());
}

TEST_F(BridgeWatchTest, ASilentBridgeCostsOnlyTheDeadlineAndIsLoggedInAgainOnceItAnswers) {
  ASSERT_NO_FATAL_FAILURE(Watch(2));
  ASSERT_TRUE(Scrape()[1].up);
  bridges.bridge(1).faults().mute = true;
  const TimePoint start = clock.Now();
  Result result;
  Start(result, {}, Millis(500));
  Run(result);
  ASSERT_TRUE(result.samples);
  EXPECT_LE(result.at - start, Millis(500));
  EXPECT_TRUE((*result.samples)[0].up);
  EXPECT_FALSE((*result.samples)[1].up);

  // The silent bridge's read goes on after the scrape; a scrape meanwhile joins it.
  const std::vector<BridgeSample> during = Scrape({1}, Millis(10000));
  EXPECT_FALSE(during[0].up);
  EXPECT_EQ(during[0].outcome.kind, RequestOutcome::Kind::kNoReply);

  // Back again (as after a restart that forgot every connection): one login, then the read.
  bridges.bridge(1).faults().mute = false;
  segment.ClearSent();
  const std::vector<BridgeSample> back = Scrape();
  EXPECT_TRUE(back[1].up);
  EXPECT_EQ(Sent(CommandOpcode::kGetInfo), 1u);
}

TEST_F(BridgeWatchTest, ABridgeThatForgotTheConnectionIsLoggedInAgainWithinTheScrape) {
  ASSERT_NO_FATAL_FAILURE(Watch(1));
  ASSERT_TRUE(Scrape()[0].up);
  // The bridge drops the connection without a word, as a restart does.
  const std::vector<sim::ConnectionInfo> open = bridges.bridge(0).Connections();
  ASSERT_EQ(open.size(), 1u);
  bridges.bridge(0).faults().mute = true;
  bridges.CloseConnection(0, open[0].index);
  bridges.bridge(0).faults().mute = false;
  segment.ClearSent();
  const std::vector<BridgeSample> samples = Scrape();
  EXPECT_TRUE(samples[0].up);
  EXPECT_EQ(Sent(CommandOpcode::kGetInfo), 1u);
  EXPECT_EQ(samples[0].loginFailures, 0u);
}

TEST_F(BridgeWatchTest, ABridgeBackFromARestartAtAnotherAddressIsFoundByItsIdentity) {
  bridges.Add([](sim::BridgeSettings& s) {
    s.moveOnRestart = true;
    s.restartTime = Millis(500);
  });
  ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
  const MacAddress first = bridges.mac(0);
  watch.emplace(engine.Engine(), std::vector<WatchTarget>{{"roof", first, "admin"}});
  ASSERT_TRUE(Scrape()[0].up);

  // Someone restarts the bridge; it comes back from another address.
  DeviceSession other(engine.Engine(), PeerAddress::FromMac(first));
  bool restarted = false;
  other.LogIn("admin", [&](RequestOutcome outcome) {
    ASSERT_TRUE(outcome.ok());
    other.SendHead(CommandOpcode::kRestart, 0, [&](RequestOutcome) { restarted = true; });
  });
  engine.WaitUntil(restarted);
  ASSERT_TRUE(restarted);
  engine.WaitForReply(Millis(1000));
  ASSERT_NE(bridges.mac(0), first);

  // The read at the old address goes unanswered; the next login looks for the bridge and finds
  // it by its identity.
  EXPECT_FALSE(Scrape({}, Millis(30000))[0].up);
  const std::vector<BridgeSample> samples = Scrape({}, Millis(30000));
  EXPECT_TRUE(samples[0].up);
  EXPECT_EQ(watch->Address(0), bridges.mac(0));
  EXPECT_EQ(watch->Targets()[0].mac, first);  // the series keep their label
  EXPECT_TRUE(Scrape()[0].up);
}

TEST_F(BridgeWatchTest, RefusedLoginsAreCountedAndUnknownTargetsNamed) {
  bridges.Add([](sim::BridgeSettings& s) { s.password = "other"; });
  ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
  watch.emplace(engine.Engine(), std::vector<WatchTarget>{{"roof", bridges.mac(0), "admin"}});
  EXPECT_EQ(Scrape()[0].loginFailures, 1u);
  const std::vector<BridgeSample> samples = Scrape({0, 7});
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_FALSE(samples[0].up);
  EXPECT_EQ(samples[0].loginFailures, 2u);
  EXPECT_EQ(samples[1].outcome.kind, RequestOutcome::Kind::kNoBridge);
  EXPECT_EQ(watch->Find("roof"), 0u);
  EXPECT_EQ(watch->Find(FormatMacColons(bridges.mac(0))), 0u);
  EXPECT_EQ(watch->Find("cellar"), std::nullopt);
}

TEST_F(BridgeWatchTest, ScrapesAtTheSameTimeShareOneReadPerBridge) {
  ASSERT_NO_FATAL_FAILURE(Watch(2));
  ASSERT_EQ(Scrape().size(), 2u);
  segment.ClearSent();
  Result all;
  Result one;
  Start(all);
  Start(one, {1});
  Run(all);
  Run(one);
  ASSERT_TRUE(all.samples && one.samples);
  EXPECT_TRUE((*all.samples)[1].up);
  EXPECT_TRUE((*one.samples)[0].up);
  EXPECT_EQ(Sent(CommandOpcode::kGetLinkStatus), 2u);
}

}  // namespace
}  // namespace kx
