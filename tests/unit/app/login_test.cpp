// The bridge list (discovery series, merge, sort, address refresh) and the login sequence,
// against simulated bridges on the virtual segment.
#include "app/login.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "addresses.h"
#include "app/core.h"
#include "link/adapter.h"
#include "link/virtual_segment.h"
#include "protocol/request_engine.h"
#include "support/sim/sent_commands.h"
#include "support/sim/simulated_bridges.h"
#include "support/sim/utility_station.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

using app_test::kUtilityMac;
using app_test::Mac;

BridgeInfo Answer(MacAddress address, MacAddress identity, const std::string& name = "b") {
  BridgeInfo info;
  info.address = PeerAddress::FromMac(address);
  info.identity = identity;
  std::copy(name.begin(), name.end(), info.name.begin());
  return info;
}

// ---------------------------------------------------------------------------------------------
// Merge and sort, on the list alone.

TEST(BridgeListTest, MergeByAddressOnlyAndNameTheAddressesThatShareAnIdentity) {
  BridgeList list;
  list.Merge(Answer(Mac(1, 1), Mac(9, 1)), 0);
  list.Merge(Answer(Mac(1, 2), Mac(9, 2)), 0);
  ASSERT_EQ(list.BridgeCount(), 2);

  // The same bridge heard again on another adapter: listed once, with its first adapter.
  list.Merge(Answer(Mac(1, 1), Mac(9, 1)), 1);
  // A known identity from another address: a second entry, not a silent takeover.
  list.Merge(Answer(Mac(1, 7), Mac(9, 2)), 1);
  // A new bridge on the second adapter.
  list.Merge(Answer(Mac(1, 3), Mac(9, 3)), 1);
  // Answers without an identity share none.
  list.Merge(Answer(Mac(1, 4), MacAddress{}), 1);
  list.Merge(Answer(Mac(1, 5), MacAddress{}), 1);

  ASSERT_EQ(list.BridgeCount(), 6);
  EXPECT_EQ(list.Entry(0).adapterSlot, 0);
  EXPECT_EQ(list.Entry(1).info.address.Mac(), Mac(1, 2));
  EXPECT_EQ(list.Entry(2).info.address.Mac(), Mac(1, 7));
  EXPECT_EQ(list.Entry(2).adapterSlot, 1);
  const std::vector<SharedIdentity> shared = SharedIdentities(list.Entries());
  ASSERT_EQ(shared.size(), 1U);
  EXPECT_EQ(shared[0].identity, Mac(9, 2));
  EXPECT_EQ(shared[0].addresses, (std::vector<MacAddress>{Mac(1, 2), Mac(1, 7)}));
}

// Where a bridge last reached at Mac(1, 1) with identity Mac(9, 1) is reached after a discovery.
TEST(FollowRuleTest, OnlyASilentAddressIsFollowedAndOnlyToItsOneClaimant) {
  const MacAddress known = Mac(1, 1);
  const MacAddress identity = Mac(9, 1);
  const struct {
    const char* what;
    std::vector<BridgeInfo> heard;
    bool complete;
    std::vector<MacAddress> apart;
    FollowVerdict verdict;
    MacAddress to;
  } cases[] = {
      {"answers, with an impostor beside it",
       {Answer(Mac(1, 6), identity), Answer(known, identity)},
       true,
       {},
       FollowVerdict::kAnswers,
       {}},
      {"moved",
       {Answer(Mac(1, 2), Mac(9, 2)), Answer(Mac(1, 6), identity)},
       true,
       {},
       FollowVerdict::kMoved,
       Mac(1, 6)},
      {"moved, heard twice",
       {Answer(Mac(1, 6), identity), Answer(Mac(1, 6), identity)},
       true,
       {},
       FollowVerdict::kMoved,
       Mac(1, 6)},
      {"gone", {Answer(Mac(1, 2), Mac(9, 2))}, true, {}, FollowVerdict::kGone, {}},
      {"two claimants",
       {Answer(Mac(1, 6), identity), Answer(Mac(1, 5), identity)},
       true,
       {},
       FollowVerdict::kContested,
       {}},
      {"the claimant was listed beside it",
       {Answer(Mac(1, 6), identity)},
       true,
       {Mac(1, 6)},
       FollowVerdict::kListedApart,
       Mac(1, 6)},
      {"the discovery was full",
       {Answer(Mac(1, 6), identity)},
       false,
       {},
       FollowVerdict::kIncomplete,
       {}},
  };
  for (const auto& c : cases) {
    const FollowDecision decision = DecideFollow(known, identity, c.heard, c.complete, c.apart);
    EXPECT_EQ(decision.verdict, c.verdict) << c.what;
    EXPECT_EQ(decision.to, c.to) << c.what;
  }
  // A bridge without an identity is never followed, not even to another without one.
  EXPECT_EQ(DecideFollow(known, MacAddress{}, std::vector{Answer(Mac(1, 6), MacAddress{})}).verdict,
            FollowVerdict::kGone);
}

TEST(BridgeListTest, SortIsAscendingByUnsignedAddressBytes) {
  BridgeList list;
  const MacAddress macs[] = {{0x80, 0, 0, 0, 0, 1},
                             {0x7f, 0xff, 0, 0, 0, 0},
                             {0x80, 0, 0, 0, 0, 0},
                             {0x00, 0, 0, 0, 0, 9}};
  for (std::uint8_t i = 0; i < 4; ++i) {
    list.Merge(Answer(macs[i], Mac(9, i), "n" + std::to_string(i)), i);
  }
  list.SortByAddress();
  const char* order[] = {"n3", "n1", "n2", "n0"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Entry(i).info.Name(), order[i]);
    // The adapter slot travels with its entry.
    EXPECT_EQ("n" + std::to_string(list.Entry(i).adapterSlot), order[i]);
  }
  EXPECT_EQ(list.ItemText(0), "n3 00-00-00-00-00-09");
}

TEST(BridgeListTest, FullListTakesNoMoreEntriesButCountsThem) {
  BridgeList list;
  for (int round = 0; round < 2; ++round) {  // heard twice: counted once
    for (int i = 0; i < kMaxBridges + 5; ++i) {
      const auto hi = static_cast<std::uint8_t>(i >> 8);
      const auto lo = static_cast<std::uint8_t>(i);
      list.Merge(Answer({2, 0, 0, 0, hi, lo}, {9, 0, 0, 0, hi, lo}), 0);
    }
  }
  EXPECT_EQ(list.BridgeCount(), kMaxBridges);
  EXPECT_EQ(list.Unlisted(), 5U);
  list.Clear();
  EXPECT_EQ(list.Unlisted(), 0U);
}

// ---------------------------------------------------------------------------------------------
// Discovery and login through the program's Core.

class LoginTest : public ::testing::Test {
 protected:
  // Bridges are added by each test before Start.
  void Start() { core.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs); }

  VirtualClock clock;
  VirtualSegment segment{clock};
  SimulatedBridges bridges{segment};
  VirtualAdapter& station = segment.AddAdapterStation("veth-a", kUtilityMac);
  std::ostream quiet{nullptr};
  VirtualWaitHost host{clock};
  Core core{station, host, quiet};
};

TEST_F(LoginTest, DiscoveryListsBridgesByAddressAndRestoresTheWaitTime) {
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(5, 2);
    s.name = "roof";
  });
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(5, 1);
    s.name = "cellar";
  });
  core.StartUp(1500, 3, 300);  // the caller's wait time, which the discovery restores
  const TimePoint start = clock.Now();
  core.DiscoverBridges();

  ASSERT_EQ(core.bridges.BridgeCount(), 2);
  EXPECT_EQ(core.bridges.ItemText(0), "cellar 02-05-00-00-00-01");
  EXPECT_EQ(core.bridges.ItemText(1), "roof 02-05-00-00-00-02");
  EXPECT_EQ(core.engine.GetWaitTime(), 300);
  EXPECT_EQ(core.login.ActiveAdapterIndex(), -1);
  EXPECT_FALSE(core.adapter.IsOpen());
  EXPECT_FALSE(core.bridges.DiscoveryRunning());
  EXPECT_GE(clock.Now() - start, Millis(2000));  // two passes of one wait each
}

TEST_F(LoginTest, DiscoveryWithoutBridgesLeavesAnEmptyList) {
  Start();
  core.DiscoverBridges();
  EXPECT_EQ(core.bridges.BridgeCount(), 0);
  EXPECT_EQ(core.login.SelectedBridge(), -1);
}

TEST_F(LoginTest, SecondPassHearsABridgeTheFirstPassMissed) {
  bridges.Add();
  bridges.bridge(0).faults().mute = true;
  Start();
  // The bridge comes on while the first pass waits, after its broadcast. (Were the second pass
  // limited to what the first one filled, it would have no room at all.)
  host.Post(Millis(500), [this] { bridges.bridge(0).faults().mute = false; });
  core.DiscoverBridges();
  EXPECT_EQ(core.bridges.BridgeCount(), 1);
}

TEST_F(LoginTest, LoginOutcomes) {
  bridges.Add([](sim::BridgeSettings& s) { s.password = std::string(32, 'p'); });
  Start();
  core.DiscoverBridges();
  ASSERT_EQ(core.bridges.BridgeCount(), 1);

  const struct {
    const char* what;
    int position;
    std::string password;
    LoginOutcome outcome;
  } cases[] = {
      {"BROWSE", 1, std::string(32, 'p'), LoginOutcome::kNoBridge},
      {"nothing selected", -1, std::string(32, 'p'), LoginOutcome::kNoBridge},
      {"too long", 0, std::string(33, 'p'), LoginOutcome::kPasswordTooLong},
      {"wrong", 0, "admin", LoginOutcome::kConnectFailed},
      {"right", 0, std::string(32, 'p'), LoginOutcome::kLoggedIn},
  };
  for (const auto& c : cases) {
    segment.ClearSent();
    const LoginResult result = core.LogIn(c.position, c.password);
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    if (c.outcome == LoginOutcome::kNoBridge || c.outcome == LoginOutcome::kPasswordTooLong) {
      EXPECT_TRUE(segment.sent().empty()) << c.what;
    }
    if (c.outcome == LoginOutcome::kConnectFailed) {
      // A refusal of the password, not silence.
      EXPECT_TRUE(result.request.IsBridgeStatus(kStatusBadLogin)) << c.what;
      EXPECT_TRUE(core.adapter.IsOpen()) << c.what;
    }
  }
  EXPECT_EQ(core.login.SelectedBridge(), 0);
  EXPECT_EQ(core.login.LoginPassword(), std::string(32, 'p'));
  EXPECT_EQ(core.Channel().Config(), bridges.bridge(0).workingConfig());
  // The whole 32-character password is kept: a later Relogin gets in too.
  EXPECT_TRUE(core.Channel().Relogin());
}

TEST_F(LoginTest, SilentBridgeFailsTheConnectAsNoReplyAfterRefreshing) {
  bridges.Add();
  Start();
  core.DiscoverBridges();
  bridges.bridge(0).faults().mute = true;
  const LoginResult result = core.LogIn(0, "admin");
  EXPECT_EQ(result.outcome, LoginOutcome::kConnectFailed);
  EXPECT_EQ(result.request.kind, RequestOutcome::Kind::kNoReply);
}

TEST_F(LoginTest, DiscoveryAndLoginReturnAtOnceAndEndThroughTheirCallbacks) {
  bridges.Add();
  Start();
  int discovered = 0;
  ASSERT_TRUE(core.StartDiscoverBridges({}, [&] { ++discovered; }));
  EXPECT_TRUE(core.bridges.DiscoveryRunning());
  EXPECT_TRUE(core.adapter.IsOpen());
  EXPECT_EQ(discovered, 0);
  // One series at a time; a login asked for meanwhile is refused at once.
  EXPECT_FALSE(core.StartDiscoverBridges({}, [&] { ++discovered; }));
  std::vector<LoginOutcome> outcomes;
  const auto record = [&outcomes](const LoginResult& r) { outcomes.push_back(r.outcome); };
  core.StartLogIn(0, "admin", record);
  EXPECT_EQ(outcomes, std::vector{LoginOutcome::kDiscoveryRunning});

  core.Requests().RunUntilIdle();
  EXPECT_EQ(discovered, 1);
  ASSERT_EQ(core.bridges.BridgeCount(), 1);
  EXPECT_FALSE(core.adapter.IsOpen());

  core.StartLogIn(0, "admin", record);
  EXPECT_TRUE(core.login.LoginRunning());
  EXPECT_EQ(outcomes.size(), 1U);
  core.Requests().RunUntilIdle();
  EXPECT_EQ(outcomes, (std::vector{LoginOutcome::kDiscoveryRunning, LoginOutcome::kLoggedIn}));
  EXPECT_FALSE(core.login.LoginRunning());
  EXPECT_EQ(core.Channel().Config(), bridges.bridge(0).workingConfig());
}

TEST(BridgeListSeriesTest, AnAddressRefreshDuringTheSeriesLeavesItsAnswersAlone) {
  VirtualClock clock;
  VirtualSegment segment{clock};
  SimulatedBridges bridges{segment};
  VirtualAdapter& station = segment.AddAdapterStation("veth-a", kUtilityMac);
  std::ostream quiet{nullptr};
  VirtualWaitHost host{clock};
  Adapter adapter{station, quiet};
  RequestEngine engine{adapter, host};
  adapter.LinkStartup();
  engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  bridges.Add();
  BridgeList list;
  int active = -1;
  ASSERT_TRUE(list.StartDiscoverBridges(adapter, engine, active, {}, {}));

  // Halfway through the first pass, once the bridge has answered, a refresh comes and the bridge
  // goes silent: only the first pass has heard it.
  std::optional<std::optional<BridgeRefresh>> refreshed;
  host.Post(Millis(500), [&] {
    list.StartRefreshBridgeAddresses(engine, adapter, 0, true,
                                     [&](const std::optional<BridgeRefresh>& r) { refreshed = r; });
    bridges.bridge(0).faults().mute = true;
  });
  engine.RunUntilIdle();

  ASSERT_TRUE(refreshed.has_value());
  EXPECT_FALSE(refreshed->has_value());
  ASSERT_EQ(list.BridgeCount(), 1);
  EXPECT_EQ(list.Entry(0).info.address.Mac(), bridges.mac(0));
}

TEST_F(LoginTest, CommandsFollowABridgeThatComesBackFromANewAddress) {
  bridges.Add([](sim::BridgeSettings& s) {
    s.moveOnRestart = true;
    s.restartTime = Millis(500);
  });
  Start();
  std::vector<BridgeRefresh> told;
  core.SetFollowRules({true, [&told](const BridgeRefresh& r) { told.push_back(r); }});
  core.DiscoverBridges();
  ASSERT_EQ(core.LogIn(0, "admin").outcome, LoginOutcome::kLoggedIn);
  const MacAddress before = bridges.mac(0);
  const std::uint16_t connection = core.login.LoginConnection();

  // The restarts go unanswered, and so does everything until the bridge is back.
  core.Channel().RepeatCommand(CommandOpcode::kRestart);
  segment.RunFor(Millis(1000));
  ASSERT_NE(bridges.mac(0), before);

  // The bridge forgot the connection, so the command is refused, but a refresh has moved the
  // listed bridge and the connection slot to the new address, and said so once ...
  EXPECT_TRUE(core.Channel()
                  .SendCommand(CommandOpcode::kGetLinkStatus, 0, 16)
                  .IsBridgeStatus(kStatusNoConnection));
  EXPECT_EQ(core.bridges.Entry(0).info.address.Mac(), bridges.mac(0));
  EXPECT_EQ(core.engine.Connections().Slot(connection)->address.Mac(), bridges.mac(0));
  std::erase_if(told, [](const BridgeRefresh& r) { return !r.followed; });
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0].from, before);
  EXPECT_EQ(told[0].decision.to, bridges.mac(0));
  // ... and a new login reaches the bridge there.
  EXPECT_TRUE(core.Channel().Relogin());
  EXPECT_TRUE(core.Channel().SendCommand(CommandOpcode::kGetLinkStatus, 0, 16));
}

TEST_F(LoginTest, WithoutFollowingABridgeIsReachedOnlyAtItsOwnAddress) {
  bridges.Add([](sim::BridgeSettings& s) {
    s.moveOnRestart = true;
    s.restartTime = Millis(500);
  });
  Start();
  std::vector<BridgeRefresh> told;
  core.SetFollowRules({false, [&told](const BridgeRefresh& r) { told.push_back(r); }});
  core.DiscoverBridges();
  ASSERT_EQ(core.LogIn(0, "admin").outcome, LoginOutcome::kLoggedIn);
  const MacAddress before = bridges.mac(0);
  core.Channel().RepeatCommand(CommandOpcode::kRestart);
  segment.RunFor(Millis(1000));
  ASSERT_NE(bridges.mac(0), before);

  segment.ClearSent();
  EXPECT_FALSE(core.Channel().Relogin(1));
  EXPECT_EQ(core.bridges.Entry(0).info.address.Mac(), before);
  EXPECT_EQ(ConnectRequestsTo(segment, bridges.mac(0)), 0);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().decision.verdict, FollowVerdict::kMoved);
  EXPECT_FALSE(told.back().followed);
}

TEST_F(LoginTest, AnImpostorIsListedBesideTheBridgeAndNeverGetsItsPassword) {
  // The impostor answers with the bridge's identity from an address of its own, and is listed
  // first.
  const MacAddress real = Mac(5, 9);
  const MacAddress impostor = Mac(5, 1);
  bridges.Add([&](sim::BridgeSettings& s) {
    s.mac = impostor;
    s.identity = real;
  });
  bridges.Add([&](sim::BridgeSettings& s) { s.mac = s.identity = real; });
  Start();
  core.DiscoverBridges();
  ASSERT_EQ(core.bridges.BridgeCount(), 2);
  ASSERT_EQ(core.bridges.Entry(1).info.address.Mac(), real);
  const std::vector<SharedIdentity> shared = SharedIdentities(core.bridges.Entries());
  ASSERT_EQ(shared.size(), 1U);
  EXPECT_EQ(shared[0].addresses, (std::vector<MacAddress>{impostor, real}));

  // Busy through the first attempt: the refresh hears both, and the retry stays with the bridge
  // that still answers where it was chosen.
  bridges.bridge(1).faults().busy = 4;
  segment.ClearSent();
  EXPECT_EQ(core.LogIn(1, "admin").outcome, LoginOutcome::kLoggedIn);
  EXPECT_EQ(core.bridges.Entry(1).info.address.Mac(), real);
  EXPECT_EQ(ConnectRequestsTo(segment, real), 5);
  EXPECT_EQ(ConnectRequestsTo(segment, impostor), 0);

  // Silent now: the impostor is the only address left with the identity, but it was listed as a
  // bridge of its own.
  core.LogOut();
  bridges.bridge(1).faults().mute = true;
  segment.ClearSent();
  EXPECT_EQ(core.LogIn(1, "admin").outcome, LoginOutcome::kConnectFailed);
  EXPECT_EQ(core.bridges.Entry(1).info.address.Mac(), real);
  EXPECT_EQ(ConnectRequestsTo(segment, impostor), 0);
}

TEST_F(LoginTest, ConnectRetryGoesToTheAddressTheRefreshFound) {
  bridges.Add([](sim::BridgeSettings& s) {
    s.moveOnRestart = true;
    s.restartTime = Millis(500);
  });
  Start();
  core.DiscoverBridges();
  ASSERT_EQ(core.LogIn(0, "admin").outcome, LoginOutcome::kLoggedIn);
  const MacAddress before = bridges.mac(0);

  // Someone else restarts the bridge; it comes back from another address, unknown to the list.
  UtilityStation other(segment, {0x00, 0x1b, 0x21, 0x00, 0x00, 0x02});
  std::uint16_t index = 0;
  ASSERT_EQ(other.Connect(before, "admin", index), kResultOk);
  other.Command(index, 0, 0, 0);
  segment.RunFor(Millis(1000));
  ASSERT_NE(bridges.mac(0), before);

  segment.ClearSent();
  EXPECT_TRUE(core.Channel().Relogin());
  int toOld = 0;
  int toNew = 0;
  for (const VirtualSegment::SentFrame& frame : segment.sent()) {
    MessageHeader header;
    Bytes body;
    if (frame.from != station.id() ||
        !ValidateMessage(Bytes(frame.bytes).subspan(kEthernetHeaderSize), header, body) ||
        header.type != kTypeConnection) {
      continue;
    }
    const MacAddress to{frame.bytes[0], frame.bytes[1], frame.bytes[2],
                        frame.bytes[3], frame.bytes[4], frame.bytes[5]};
    if (to == before) ++toOld;
    if (to == bridges.mac(0)) ++toNew;
  }
  EXPECT_EQ(toOld, 4);  // one attempt of four tries, then the refresh ...
  EXPECT_EQ(toNew, 1);  // ... and the retry reaches the bridge where it is now
}

TEST_F(LoginTest, ReleaseFreesTheBridgesSlotAndLogOutForgetsTheLogin) {
  bridges.Add();
  Start();
  core.DiscoverBridges();
  ASSERT_EQ(core.LogIn(0, "admin").outcome, LoginOutcome::kLoggedIn);
  ASSERT_EQ(bridges.bridge(0).Connections().size(), 1U);

  core.ReleaseConnection();
  segment.RunFor(Millis(10));  // the close message is not awaited
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
  EXPECT_FALSE(core.adapter.IsOpen());
  // The login's choices stay: the bridge can be reached again.
  EXPECT_EQ(core.login.SelectedBridge(), 0);
  EXPECT_EQ(core.login.LoginPassword(), "admin");

  core.LogOut();
  EXPECT_EQ(core.login.SelectedBridge(), -1);
  EXPECT_EQ(core.login.LoginConnection(), 0);
  EXPECT_TRUE(core.login.LoginPassword().empty());
  EXPECT_FALSE(core.Channel().Relogin());  // nothing to log in to
}

}  // namespace
}  // namespace kx
