// The exporter's watch over simulated bridges: sessions kept between scrapes, a silent bridge
// that costs only the deadline, a bridge that forgot its connection logged in again at once,
// scrapes that share a read, following a bridge only as the rule allows (never giving a station
// that claims its identity the password), and passwords that come late or never.
#include "exporter/bridge_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "app/bridge_list.h"
#include "common/mac_text.h"
#include "device/device_session.h"
#include "support/sim/claiming_station.h"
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

constexpr MacAddress kReal{0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};
constexpr MacAddress kImpostor{0x02, 0x4b, 0x58, 0x35, 0x32, 0x66};
constexpr MacAddress kOther{0x02, 0x4b, 0x58, 0x35, 0x32, 0x77};

// One case of a table, on a segment of its own: the utility's station and a watch over the
// bridge at kReal that keeps what it tells.
struct WatchCase : LoggedInChannel {
  void Start(bool follow = true) {
    adapter.LinkStartup();
    engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
    ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
    WatchRules rules;
    rules.follow = follow;
    rules.told = [this](const FollowReport& report) { told.push_back(report); };
    watch.emplace(engine.Engine(), std::vector<WatchTarget>{{"roof", kReal, "admin"}}, rules);
  }
  // One scrape with a deadline long enough for a login, a search and a login elsewhere.
  BridgeSample Scrape() {
    std::optional<std::vector<BridgeSample>> samples;
    watch->Scrape({}, engine.Engine().Now() + Millis(30000),
                  [&](std::vector<BridgeSample> s) { samples = std::move(s); });
    while (!samples && engine.Engine().NextDeadline()) {
      engine.WaitForReply(Millis(100));
      watch->Advance(clock.Now());
    }
    return samples ? samples->at(0) : BridgeSample{};
  }
  // Lets the first scrape's search end.
  void Settle() { engine.WaitForReply(Millis(1500)); }

  std::optional<BridgeWatch> watch;
  std::vector<FollowReport> told;
};

TEST_F(BridgeWatchTest, AStationThatClaimsTheIdentityNeverGetsThePassword) {
  const struct {
    const char* what;
    bool realDropsLogins;  // else: a bridge that answers, and then goes off
    FollowVerdict told;    // what the search finds once the login goes unanswered
  } cases[] = {
      // The bridge still answers discovery at its address: it is not looked for elsewhere.
      {"the bridge answers discovery but drops every login", true, FollowVerdict::kAnswers},
      // The station claimed the identity while the bridge answered: a station of its own.
      {"the bridge is off", false, FollowVerdict::kListedApart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchCase rig;
    std::optional<ClaimingStation> droppingLogins;
    if (c.realDropsLogins) {
      droppingLogins.emplace(rig.segment, kReal, kReal, "roof");
    } else {
      rig.bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = kReal; });
    }
    // On the segment all along, claiming to be the bridge.
    ClaimingStation impostor(rig.segment, kImpostor, kReal, "roof");
    ASSERT_NO_FATAL_FAILURE(rig.Start());

    EXPECT_EQ(rig.Scrape().up, !c.realDropsLogins);
    rig.Settle();
    if (!c.realDropsLogins) rig.bridges.bridge(0).faults().mute = true;
    for (int i = 0; i < 3; ++i) {
      const BridgeSample sample = rig.Scrape();
      EXPECT_FALSE(sample.up);
      EXPECT_EQ(sample.outcome.kind, RequestOutcome::Kind::kNoReply);
    }
    EXPECT_EQ(impostor.ConnectRequests(), 0);
    EXPECT_EQ(rig.watch->Address(0), kReal);
    if (droppingLogins) {
      EXPECT_GT(droppingLogins->ConnectRequests(), 0);
    }
    if (c.told == FollowVerdict::kAnswers) {
      EXPECT_TRUE(rig.told.empty());
    } else {
      // Told once, however many scrapes find the same.
      ASSERT_EQ(rig.told.size(), 1u);
      EXPECT_EQ(rig.told[0].decision.verdict, c.told);
      EXPECT_EQ(rig.told[0].decision.to, kImpostor);
      EXPECT_FALSE(rig.told[0].followed);
    }
  }
}

TEST_F(BridgeWatchTest, ABridgeGoneSilentIsFollowedOnlyToTheOneAddressThatClaimsIt) {
  const struct {
    const char* what;
    int claimants;  // appearing once the bridge has gone silent
    bool follow;
    FollowVerdict told;
    bool followed;
    std::size_t others = 0;  // stations of their own that answer too
  } cases[] = {
      {"one claimant", 1, true, FollowVerdict::kMoved, true},
      {"two claimants", 2, true, FollowVerdict::kContested, false},
      {"one claimant, following off", 1, false, FollowVerdict::kMoved, false},
      // More answers than a search takes: the bridge may be among those it missed.
      {"one claimant among more answers than a search takes", 1, true, FollowVerdict::kIncomplete,
       false, static_cast<std::size_t>(kDiscoveryRoom)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchCase rig;
    rig.bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = kReal; });
    ASSERT_NO_FATAL_FAILURE(rig.Start(c.follow));
    ASSERT_TRUE(rig.Scrape().up);
    rig.Settle();

    // The bridge goes silent (the status read goes unanswered; the next scrape logs in afresh);
    // what answers with its identity now are bridges that would take its password.
    rig.bridges.bridge(0).faults().mute = true;
    EXPECT_FALSE(rig.Scrape().up);
    std::vector<MacAddress> claimants;
    for (int i = 0; i < c.claimants; ++i) {
      claimants.push_back(i == 0 ? kImpostor : kOther);
      rig.bridges.Add([&](sim::BridgeSettings& s) {
        s.mac = claimants.back();
        s.identity = kReal;
      });
    }
    std::vector<std::unique_ptr<ClaimingStation>> others;
    for (std::size_t i = 0; i < c.others; ++i) {
      const MacAddress mac{
          0x02, 0x10, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
      others.push_back(std::make_unique<ClaimingStation>(rig.segment, mac, mac, "other"));
    }
    rig.segment.ClearSent();
    EXPECT_EQ(rig.Scrape().up, c.followed);
    EXPECT_EQ(rig.watch->Address(0), c.followed ? kImpostor : kReal);
    for (const MacAddress& claimant : claimants)
      EXPECT_EQ(ConnectRequestsTo(rig.segment, claimant), c.followed ? 1 : 0);
    ASSERT_EQ(rig.told.size(), 1u);
    EXPECT_EQ(rig.told[0].from, kReal);
    EXPECT_EQ(rig.told[0].decision.verdict, c.told);
    EXPECT_EQ(rig.told[0].decision.claimants, claimants);
    EXPECT_EQ(rig.told[0].followed, c.followed);
    // The series keep their label; a refusal is told once, however many scrapes find it again.
    EXPECT_EQ(rig.watch->Targets()[0].mac, kReal);
    EXPECT_EQ(rig.Scrape().up, c.followed);
    EXPECT_EQ(rig.told.size(), 1u);
  }
}

TEST_F(BridgeWatchTest, APasswordThatComesLateIsWaitedForAndNothingIsSentWithoutIt) {
  bridges.Add();
  ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
  watch.emplace(engine.Engine(), std::vector<WatchTarget>{{"roof", bridges.mac(0), {}}});
  // Down meanwhile, at the scrape's deadline, without a word to the bridge.
  EXPECT_FALSE(Scrape({}, Millis(500))[0].up);
  EXPECT_EQ(ConnectRequestsTo(segment, bridges.mac(0)), 0);
  // A scrape that waits for it is answered once it comes.
  Result result;
  Start(result, {}, Millis(3000));
  watch->SetPassword(0, "admin");
  Run(result);
  ASSERT_TRUE(result.samples);
  EXPECT_TRUE((*result.samples)[0].up);
}

TEST_F(BridgeWatchTest, ABridgeWhosePasswordSourceFailedEndsAtOnceAndTheOthersAreRead) {
  bridges.Add();
  bridges.Add();
  ASSERT_TRUE(adapter.Open(adapter.usableEntry(0)));
  watch.emplace(engine.Engine(), std::vector<WatchTarget>{{"roof", bridges.mac(0), "admin"},
                                                          {"cellar", bridges.mac(1), {}}});
  Result waiting;
  Start(waiting, {}, Millis(3000));
  watch->PasswordFailed(1);
  Run(waiting);
  ASSERT_TRUE(waiting.samples);
  EXPECT_TRUE((*waiting.samples)[0].up);
  EXPECT_FALSE((*waiting.samples)[1].up);
  EXPECT_EQ((*waiting.samples)[1].outcome.kind, RequestOutcome::Kind::kNoBridge);
  // A later read of it ends before the scrape has waited at all.
  Result later;
  Start(later, {1}, Millis(3000));
  ASSERT_TRUE(later.samples);
  EXPECT_EQ((*later.samples)[0].outcome.kind, RequestOutcome::Kind::kNoBridge);
  EXPECT_EQ(ConnectRequestsTo(segment, bridges.mac(1)), 0);
}

}  // namespace
}  // namespace kx
