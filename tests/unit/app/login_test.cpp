// The bridge list (discovery series, merge, sort, address refresh) and the login sequence,
// against simulated bridges on the virtual segment.
#include "app/login.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/core.h"
#include "link/virtual_segment.h"
#include "support/sim/simulated_bridges.h"
#include "support/sim/utility_station.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

constexpr MacAddress kUtilityMac{0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5e};

MacAddress Mac(std::uint8_t a, std::uint8_t last) {
  return {0x02, a, 0x00, 0x00, 0x00, last};
}

BridgeInfo Answer(MacAddress address, MacAddress identity, const std::string& name = "b") {
  BridgeInfo info;
  info.address = PeerAddress::FromMac(address);
  info.identity = identity;
  std::copy(name.begin(), name.end(), info.name.begin());
  return info;
}

// ---------------------------------------------------------------------------------------------
// Merge and sort, on the list alone.

TEST(BridgeListTest, MergeByAddressThenByIdentity) {
  BridgeList list;
  list.Merge(Answer(Mac(1, 1), Mac(9, 1)), 0);
  list.Merge(Answer(Mac(1, 2), Mac(9, 2)), 0);
  ASSERT_EQ(list.BridgeCount(), 2);

  // The same bridge heard again on another adapter: listed once, with its first adapter.
  list.Merge(Answer(Mac(1, 1), Mac(9, 1)), 1);
  // A known identity from a new address: the entry follows the bridge.
  list.Merge(Answer(Mac(1, 7), Mac(9, 2)), 1);
  // A new bridge on the second adapter.
  list.Merge(Answer(Mac(1, 3), Mac(9, 3)), 1);

  ASSERT_EQ(list.BridgeCount(), 3);
  EXPECT_EQ(list.Entry(0).adapterSlot, 0);
  EXPECT_EQ(list.Entry(1).info.address.Mac(), Mac(1, 7));
  EXPECT_EQ(list.Entry(1).adapterSlot, 0);
  EXPECT_EQ(list.Entry(2).adapterSlot, 1);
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

TEST(BridgeListTest, FullListTakesNoMoreEntries) {
  BridgeList list;
  for (int i = 0; i < kMaxBridges + 5; ++i) {
    const auto hi = static_cast<std::uint8_t>(i >> 8);
    const auto lo = static_cast<std::uint8_t>(i);
    list.Merge(Answer({2, 0, 0, 0, hi, lo}, {9, 0, 0, 0, hi, lo}), 0);
  }
  EXPECT_EQ(list.BridgeCount(), kMaxBridges);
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
  EXPECT_EQ(LoginNotice(result.outcome), "Invalid Password!!");
}

TEST_F(LoginTest, LoginIsRefusedWhileDiscoveryRuns) {
  bridges.Add();
  Start();
  core.DiscoverBridges();
  LoginResult during;
  DiscoveryHooks hooks;
  hooks.processEvents = [&] { during = core.LogIn(0, "admin"); };
  core.DiscoverBridges(hooks);
  EXPECT_EQ(during.outcome, LoginOutcome::kDiscoveryRunning);
  EXPECT_EQ(core.LogIn(0, "admin").outcome, LoginOutcome::kLoggedIn);
}

TEST_F(LoginTest, CommandsFollowABridgeThatComesBackFromANewAddress) {
  bridges.Add([](sim::BridgeSettings& s) {
    s.moveOnRestart = true;
    s.restartTime = Millis(500);
  });
  Start();
  core.DiscoverBridges();
  ASSERT_EQ(core.LogIn(0, "admin").outcome, LoginOutcome::kLoggedIn);
  const MacAddress before = bridges.mac(0);
  const std::uint16_t connection = core.login.LoginConnection();

  core.Channel().RepeatCommand(CommandOpcode::kRestart);
  segment.RunFor(Millis(1000));
  ASSERT_NE(bridges.mac(0), before);

  // The bridge forgot the connection, so the command is refused, but the refresh has moved the
  // listed bridge and the connection slot to the new address ...
  EXPECT_TRUE(core.Channel()
                  .SendCommand(CommandOpcode::kGetLinkStatus, 0, 16)
                  .IsBridgeStatus(kStatusNoConnection));
  EXPECT_EQ(core.bridges.Entry(0).info.address.Mac(), bridges.mac(0));
  EXPECT_EQ(core.engine.Connections().Slot(connection)->address.Mac(), bridges.mac(0));
  // ... and a new login reaches the bridge there.
  EXPECT_TRUE(core.Channel().Relogin());
  EXPECT_TRUE(core.Channel().SendCommand(CommandOpcode::kGetLinkStatus, 0, 16));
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

TEST(LoginNoticeTest, ScreenMessages) {
  EXPECT_EQ(LoginNotice(LoginOutcome::kOpenFailed), "Connected failed!!");
  EXPECT_EQ(LoginNotice(LoginOutcome::kLoadFailed), "Connected failed!!");
  EXPECT_EQ(LoginNotice(LoginOutcome::kConnectFailed), "Invalid Password!!");
  EXPECT_EQ(LoginNotice(LoginOutcome::kPasswordTooLong), "Invalid Password!!");
  EXPECT_EQ(LoginNotice(LoginOutcome::kLoggedIn), "");
  EXPECT_EQ(LoginNotice(LoginOutcome::kNoBridge), "");
}

}  // namespace
}  // namespace kx
