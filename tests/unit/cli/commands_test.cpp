// kx520ctl's commands run in-process against simulated bridges on the virtual segment, with
// their output captured.
#include "cli/commands.h"
#include "cli/outcome_messages.h"
#include "cli/password_source.h"
#include "cli_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "link/virtual_segment.h"
#include "protocol/product_identity.h"
#include "security/wep_keys.h"
#include "settings/tables.h"
#include "support/fake_packet_driver.h"
#include "support/json_lines.h"
#include "support/sim/claiming_station.h"
#include "support/sim/sent_commands.h"
#include "support/sim/simulated_bridges.h"
#include "support/sim/utility_station.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

using Json = nlohmann::json;

// Runs whole invocations through the fixture and checks exit code, output, error text and what the
// simulated bridges saw. A test first adds its bridges, then builds an invocation with Command and
// passes it to Execute. Bridges, adapter, interrupt and clock stay the same for all runs of one
// test, so a fault or a pause count left by one run is still there in the next.
class CommandsTest : public CliFixture {
 protected:
  // The default password is the one the simulated bridges accept unless a test changes it. Passing
  // nullopt leaves the environment without a password, and input stands in for standard input when
  // a test gives one.
  Outcome Execute(Invocation inv, std::optional<std::string> password = "admin",
                  std::istream* input = nullptr) {
    // The lambda holds the parameters by reference and moves the password out. Both are sound
    // because Run calls it once, before the command starts, and does not keep it.
    return Run(inv, [&](CommandIo& io) {
      io.environmentPassword = std::move(password);
      io.standardInput = input;
      io.programPath = "/opt/kx520ctl";
      // The command measures its waits on the same virtual clock that the segment moves, so tests
      // can compare elapsed time to the millisecond without really waiting.
      io.clock = &clock;
      // The search opens the interface through a station of its own on the segment.
      io.newDriver = [this]() -> PacketDriver& {
        return segment.AddAdapterStation("veth-a", kUtilityMac);
      };
    });
  }
  // Defaults to the first bridge of the list by position and to JSON output. Tests of the text
  // meant for people pass false for json.
  static Invocation Command(CommandKind kind, std::string bridge = "1", bool json = true) {
    Invocation inv;
    inv.command = kind;
    inv.bridge = std::move(bridge);
    inv.json = json;
    return inv;
  }
};

// The bridge with the higher address is added first, so the expected order can come only from
// sorting. Row 0 is therefore the second bridge added, KX520-2 with address ending in 10.
TEST_F(CommandsTest, ListShowsEveryBridgeSortedWithItsAdapter) {
  bridges.Add([](sim::BridgeSettings& s) { s.mac = {0x02, 0, 0, 0, 0, 0x20}; });
  bridges.Add([](sim::BridgeSettings& s) { s.mac = {0x02, 0, 0, 0, 0, 0x10}; });
  Outcome run = Execute(Command(CommandKind::kList));
  ASSERT_EQ(run.code, 0) << run.err;
  const Json list = Json::parse(run.out);
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0]["mac"], "02-00-00-00-00-10");
  EXPECT_EQ(list[0]["name"], "KX520-2");
  EXPECT_EQ(list[0]["adapter"], "veth-a");
  EXPECT_EQ(list[0]["identity"], FormatMac(bridges.bridge(1).identity()));
  EXPECT_EQ(list[0]["vendor"], kBridgeVendor);
  EXPECT_EQ(list[0]["product"], kBridgeProduct);
  EXPECT_EQ(list[0]["brand"], kBridgeBrand);

  run = Execute(Command(CommandKind::kList, "", false));
  ASSERT_EQ(run.code, 0) << run.err;
  std::istringstream lines(run.out);
  std::string header, first;
  std::getline(lines, header);
  std::getline(lines, first);
  // Columns are as wide as their longest cell, heading included, with two spaces between them.
  // KX520-2 has 7 characters under the 11 of Bridge Name, which gives 4 + 2 = 6 spaces before the
  // address.
  EXPECT_EQ(header, "#  Bridge Name  MAC Address        Adapter");
  EXPECT_EQ(first, "1  KX520-2      02-00-00-00-00-10  veth-a");
}

TEST_F(CommandsTest, ListShowsThreeHundredBridgesSortedAfterOneWaitAndEachCanBeReached) {
  constexpr int kBridgeCount = 300;
  // The number is spread over the last two bytes, high byte first, so address order equals number
  // order past 255 too: 250 ends in 00-fa and 299 in 01-2b.
  const auto mac = [](int i) {
    return MacAddress{
        0x02, 0x4b, 0x58, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
  };
  // Added from 299 down to 0, the reverse of the order the list must show.
  for (int i = kBridgeCount - 1; i >= 0; --i) {
    bridges.Add([&](sim::BridgeSettings& s) {
      // Address and identity are set alike and differ from bridge to bridge, which is why
      // identity_shared_with must be empty in all 300 rows.
      s.mac = s.identity = mac(i);
      s.name = "b" + std::to_string(i);
    });
  }
  Invocation inv = Command(CommandKind::kList);
  inv.waitMs = 300;
  const TimePoint start = clock.Now();
  const Outcome run = Execute(inv);
  EXPECT_EQ(clock.Now() - start, Millis(300 + 10));  // --wait, and the fixture's 10 ms after
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Json list = Json::parse(run.out);
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kBridgeCount));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["mac"], FormatMac(mac(static_cast<int>(i))));
    EXPECT_EQ(list[i]["identity_shared_with"], Json::array());
  }

  // Far beyond the hundred the window shows, by MAC address and by position.
  for (const std::string& bridge : {FormatMac(mac(250)), std::string("251")}) {
    // Both references mean the same bridge: positions count from 1, so 251 is the one numbered 250
    // and named b250.
    const Outcome info = Execute(Command(CommandKind::kInfo, bridge));
    ASSERT_EQ(info.code, 0) << bridge << ": " << info.err;
    EXPECT_EQ(Json::parse(info.out)["name"], "b250") << bridge;
  }
}

TEST_F(CommandsTest, ListShowsEveryAddressThatAnswersWithOneIdentityAndSaysSo) {
  // The claimed identity belongs to the address ending in 20, while the station ending in 10 sorts
  // ahead of it. Both must be listed, each pointing at the other, since the list cannot tell which
  // of them is genuine.
  const MacAddress real{0x02, 0, 0, 0, 0, 0x20};
  const MacAddress impostor{0x02, 0, 0, 0, 0, 0x10};
  bridges.Add([&](sim::BridgeSettings& s) { s.mac = s.identity = real; });
  bridges.Add([&](sim::BridgeSettings& s) {
    s.mac = impostor;
    s.identity = real;
  });
  bridges.Add();  // a bridge of its own
  Outcome run = Execute(Command(CommandKind::kList));
  ASSERT_EQ(run.code, 0) << run.err;
  const Json list = Json::parse(run.out);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0]["mac"], FormatMac(impostor));
  EXPECT_EQ(list[0]["identity_shared_with"], Json::array({FormatMac(real)}));
  EXPECT_EQ(list[1]["mac"], FormatMac(real));
  EXPECT_EQ(list[1]["identity_shared_with"], Json::array({FormatMac(impostor)}));
  EXPECT_EQ(list[2]["identity_shared_with"], Json::array());

  run = Execute(Command(CommandKind::kList, "", false));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;  // header, 3 rows
  // One warning covers the pair, on standard error, so the table on standard output stays at a
  // header and three rows. A warning for each address would make this count 2.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(FormatMac(impostor) + " and " + FormatMac(real) +
                         " answer with the same identity"),
            std::string::npos)
      << run.err;
}

TEST_F(CommandsTest, ABridgeNamedByItsMacEndsTheSearchWhenItAnswers) {
  bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = {0x02, 0, 0, 0, 0, 0x10}; });
  // This one now answers from another address than its identity.
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = {0x02, 0, 0, 0, 0, 0x77};
    s.identity = {0x02, 0, 0, 0, 0, 0x20};
    s.name = "moved";
  });
  // The flag early separates the two ways a search ends: at once when the address given answers,
  // or after the full wait when it does not. The references with colons also show that messages
  // write the address with dashes.
  const struct {
    const char* bridge;
    bool noFollow;
    int code;
    const char* name;
    bool early;
    const char* says;  // on standard error
  } cases[] = {
      {"02-00-00-00-00-10", false, 0, "KX520-1", true, ""},
      // Followed only once the whole wait has shown that nothing answers at the address given,
      // and said.
      {"02:00:00:00:00:20", false, 0, "moved", false,
       "The bridge no longer answers at 02-00-00-00-00-20; following it to 02-00-00-00-00-77, "
       "which answers with its identity.\n"},
      {"02:00:00:00:00:20", true, 2, "", false, "--no-follow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bridge) + (c.noFollow ? " --no-follow" : ""));
    Invocation inv = Command(CommandKind::kInfo, c.bridge);
    inv.noFollow = c.noFollow;
    const TimePoint start = clock.Now();
    // The segment keeps the frames sent so far. Clearing them here makes the count of connect
    // requests below belong to this run, not to the case before it, which did log in at the
    // address ending in 77.
    segment.ClearSent();
    const Outcome run = Execute(inv);
    ASSERT_EQ(run.code, c.code) << run.err;
    if (c.code == 0) {
      EXPECT_EQ(Json::parse(run.out)["name"], c.name);
      EXPECT_EQ(run.err, c.says);
    } else {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      // Refusing to follow must also mean that no login, and so no password, went to the new
      // address.
      EXPECT_EQ(ConnectRequestsTo(segment, {0x02, 0, 0, 0, 0, 0x77}), 0);
    }
    if (c.early) {
      // Far less than one discovery wait: nothing waited for other bridges.
      EXPECT_LT(clock.Now() - start, Millis(100));
    } else {
      EXPECT_GE(clock.Now() - start, Millis(kDefaultDiscoveryWaitMs));
    }
  }
  // A name lookup listens the whole wait, since another bridge might carry the same name.
  const TimePoint start = clock.Now();
  // The lookup by name finds the same moved bridge without a notice being needed, but it pays for
  // the full wait even though the answer came early.
  EXPECT_EQ(Execute(Command(CommandKind::kInfo, "moved")).code, 0);
  EXPECT_GE(clock.Now() - start, Millis(kDefaultDiscoveryWaitMs));
}

// The lower address puts the impostor first in the list, so a lookup that took the first entry
// with a matching identity would send the password to the wrong station. The address given must
// win over a claimed identity.
TEST_F(CommandsTest, APasswordGoesOnlyToTheAddressNamedWhileAnImpostorClaimsItsIdentity) {
  const MacAddress impostor{0x02, 0, 0, 0, 0, 0x10};
  const MacAddress real{0x02, 0, 0, 0, 0, 0x20};
  // The impostor answers first, with the identity of the bridge named.
  bridges.Add([&](sim::BridgeSettings& s) {
    s.mac = impostor;
    s.identity = real;
  });
  bridges.Add([&](sim::BridgeSettings& s) {
    s.mac = s.identity = real;
    s.name = "real";
  });
  segment.ClearSent();
  const Outcome run = Execute(Command(CommandKind::kInfo, FormatMac(real)));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Json::parse(run.out)["name"], "real");
  EXPECT_EQ(ConnectRequestsTo(segment, impostor), 0);
  // Exactly one request to the real bridge shows that the login worked at the first attempt, so
  // nothing gave the tool a reason to look elsewhere.
  EXPECT_EQ(ConnectRequestsTo(segment, real), 1);
}

TEST_F(CommandsTest, NoPasswordGoesToAnImpostorWhileTheBridgeAnswersDiscoveryButDropsLogins) {
  const MacAddress impostor{0x02, 0, 0, 0, 0, 0x10};
  const MacAddress real{0x02, 0, 0, 0, 0, 0x20};
  // The bridge named answers discovery and nothing else; the station listed first claims its
  // identity, and would take the password.
  ClaimingStation dropsLogins(segment, real, real, "real");
  bridges.Add([&](sim::BridgeSettings& s) {
    s.mac = impostor;
    s.identity = real;
  });
  segment.ClearSent();
  const Outcome run = Execute(Command(CommandKind::kInfo, FormatMac(real)));
  EXPECT_NE(run.code, 0) << run.err;
  // Proves that the login was tried at the address named. Without it, the zero for the impostor
  // below would also hold for a run that gave up before sending any request.
  EXPECT_GT(dropsLogins.ConnectRequests(), 0);
  EXPECT_EQ(ConnectRequestsTo(segment, impostor), 0);
}

// Each command opens a connection of its own and has to give it back. The bridge sees it closed
// because Execute lets the segment run 10 ms more after the command; without that the close
// message could still be on its way when the connections are checked.
TEST_F(CommandsTest, InfoAndConfigShowTheBridgeAndReleaseTheConnection) {
  bridges.Add([](sim::BridgeSettings& s) { s.name = "roof"; });
  Outcome run = Execute(Command(CommandKind::kInfo, "roof"));
  ASSERT_EQ(run.code, 0) << run.err;
  const Json info = Json::parse(run.out);
  EXPECT_EQ(info["name"], "roof");
  EXPECT_EQ(info["mac"], FormatMac(bridges.mac(0)));
  EXPECT_EQ(info["firmware"]["version"], bridges.bridge(0).settings().firmwareVersion);
  EXPECT_EQ(info["domain"], "USA");
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
  EXPECT_FALSE(core.adapter.IsOpen());

  run = Execute(Command(CommandKind::kConfig, FormatMac(bridges.mac(0)), false));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Network Name (SSID):  Workshop"), std::string::npos) << run.out;
  // The configuration text must not show the login password, which in this test is admin.
  EXPECT_EQ(run.out.find("admin"), std::string::npos) << run.out;
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
}

TEST_F(CommandsTest, StatusAndSurvey) {
  bridges.Add();
  Outcome run = Execute(Command(CommandKind::kStatus));
  ASSERT_EQ(run.code, 0) << run.err;
  const Json status = Json::parse(run.out);
  EXPECT_EQ(status["state"], "linked");
  EXPECT_EQ(status["channel"], 6);
  // The label joins the channel and its frequency: in the 2.4 GHz band channel 6 lies at 2407 + 5
  // * 6 = 2437 MHz.
  EXPECT_EQ(status["channel_label"], "6 / 2.437GHz");
  EXPECT_TRUE(status["signal"].is_number());

  run = Execute(Command(CommandKind::kSurvey));
  ASSERT_EQ(run.code, 0) << run.err;
  const Json survey = Json::parse(run.out);
  ASSERT_EQ(survey.size(), bridges.bridge(0).settings().survey.size());
  // The survey is compared with the bridge's own settings, in number and by its first entry, so
  // the test holds whatever networks the simulation is given.
  EXPECT_EQ(survey[0]["bssid"], FormatMac(bridges.bridge(0).settings().survey[0].bssid));
}

TEST_F(CommandsTest, WatchPrintsOneLinePerReadAndStopsAfterCount) {
  bridges.Add();
  Invocation inv = Command(CommandKind::kStatus);
  inv.watch = true;
  inv.count = 3;
  const Outcome run = Execute(inv);
  ASSERT_EQ(run.code, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(Json::parse(line).contains("state"));
    ++n;
  }
  EXPECT_EQ(n, 3);
  // Pauses fall between reads: three reads need two, and the watch ends straight after the last
  // one without waiting again.
  EXPECT_EQ(interrupt.pauses, 2);
}

// A watch goes on through a silence and a restart of the bridge: one missed read is tolerated
// quietly; a longer silence is said once, and so is the bridge's return, with how long it was
// gone and that its counters started anew.
TEST_F(CommandsTest, WatchGoesOnThroughASilenceAndARestart) {
  // A restart of 20 s outlasts the single missed read that the watch tolerates, so this silence
  // has to be reported.
  bridges.Add([](sim::BridgeSettings& s) { s.restartTime = Millis(20000); });
  UtilityStation other(segment, {0x00, 0x1b, 0x21, 0x00, 0x00, 0x02});
  Invocation inv = Command(CommandKind::kStatus);
  inv.watch = true;
  inv.count = 4;
  // The hook runs at the end of a pause, just before the next read. Pause 1 mutes the bridge for
  // one read, pause 2 unmutes it, and pause 3 has the other station log in and restart it, so the
  // tool learns of the restart only through the silence.
  interrupt.onPause = [&](int pause) {
    // Silent for one read, then answering, then restarted by someone else for 20 s.
    bridges.bridge(0).faults().mute = pause == 1;
    if (pause == 3) {
      std::uint16_t index = 0;
      EXPECT_EQ(other.Connect(bridges.mac(0), "admin", index), kResultOk);
      other.Command(index, 0, 0, 0);
    }
    return true;
  };
  const Outcome run = Execute(inv);
  EXPECT_EQ(run.code, 0) << run.err;
  const std::vector<Json> out = JsonLines(run.out);
  // Reads 1 and 2 (the one missed read between them is not said), lost, back, reads 3 and 4.
  ASSERT_EQ(out.size(), 6U) << run.out;
  EXPECT_TRUE(out[1].contains("state"));
  EXPECT_EQ(out[2]["event"], "lost");
  EXPECT_EQ(out[3]["event"], "back");
  EXPECT_GE(out[3]["silent_seconds"].get<int>(), 15);
  EXPECT_EQ(out[3]["counters_reset"], true);
  EXPECT_TRUE(out[4].contains("state"));
  // The receive counter is lower after the return than in the last read before the silence, which
  // is the evidence behind counters_reset.
  EXPECT_LT(out[4]["rx"].get<int>(), out[1]["rx"].get<int>());
}

TEST_F(CommandsTest, WatchGivesUpOnlyWhenToldTo) {
  bridges.Add();
  Invocation inv = Command(CommandKind::kStatus, "1", false);
  inv.watch = true;
  inv.giveUpAfter = 60;
  // The hook mutes the bridge after every pause, but the first read comes before the first pause.
  // The watch thus starts on a bridge that works, and the failure tested is a loss, not a failed
  // login.
  interrupt.onPause = [this](int) {
    bridges.bridge(0).faults().mute = true;  // gone for good after the first read
    return true;
  };
  const Outcome run = Execute(inv);
  // No count is set, so only giveUpAfter can end this watch. It ends with exit code 4, the same as
  // for a bridge that falls silent before the login.
  EXPECT_EQ(run.code, 4) << run.err;
  EXPECT_NE(run.err.find("stopped answering; looking for it"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the watch gives up"), std::string::npos) << run.err;
  EXPECT_GE(clock.Now() - TimePoint{}, std::chrono::seconds(60));
}

TEST_F(CommandsTest, WatchFollowsABridgeThatRestartsFromANewAddressUnlessTold) {
  UtilityStation other(segment, {0x00, 0x1b, 0x21, 0x00, 0x00, 0x02});
  for (const bool noFollow : {false, true}) {
    SCOPED_TRACE(noFollow ? "--no-follow" : "following");
    // Each round gets a fresh bridge, because the first one has already left the address it was
    // given. It comes back from a restart after 500 ms at a different address.
    const std::size_t mover = bridges.Add([](sim::BridgeSettings& s) {
      s.moveOnRestart = true;
      s.restartTime = Millis(500);
    });
    const MacAddress first = bridges.mac(mover);
    Invocation inv = Command(CommandKind::kStatus, FormatMac(first));
    inv.watch = true;
    inv.count = 3;
    inv.noFollow = noFollow;
    inv.giveUpAfter = 30;  // kept from the bridge, the watch would look for it until interrupted
    // The interrupt is shared by both rounds and goes on counting. Without this reset the second
    // round's first pause would not be number 1, and the restart below would not happen.
    interrupt.pauses = 0;
    interrupt.onPause = [&](int pause) {
      if (pause == 1) {  // someone else restarts the bridge between two reads
        std::uint16_t index = 0;
        EXPECT_EQ(other.Connect(first, "admin", index), kResultOk);
        other.Command(index, 0, 0, 0);
        // Twice the restart time of 500 ms, so the bridge is already back at its new address when
        // the watch reads again. The frames are cleared afterwards, so the check for connect
        // requests sees only what came after the move.
        segment.RunFor(Millis(1000));
        segment.ClearSent();
      }
      return true;
    };
    const Outcome run = Execute(inv);
    // If the bridge had kept its address, the checks that follow would say nothing about
    // following, so the test stops here.
    ASSERT_NE(bridges.mac(mover), first);
    const std::string said = "no longer answers at " + FormatMac(first) + "; following it to " +
                             FormatMac(bridges.mac(mover)) + ", which answers with its identity.\n";
    if (!noFollow) {
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3);
      // Following replaces the address in the tool's own list entry as well, so later requests go
      // straight to the new place.
      EXPECT_EQ(core.bridges.Entry(0).info.address.Mac(), bridges.mac(mover));
      // Said once, however many refreshes ran.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.code, 4) << run.err;
      // Kept at the old address, the tool must not even try a login at the new one, though the
      // bridge there answers with the right identity.
      EXPECT_EQ(ConnectRequestsTo(segment, bridges.mac(mover)), 0);
      EXPECT_EQ(run.err.find(said), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("--no-follow keeps the tool at " + FormatMac(first)),
                std::string::npos)
          << run.err;
    }
    bridges.bridge(mover).faults().mute = true;  // out of the next round's way
  }
}

TEST_F(CommandsTest, WatchEndsCleanlyWhenInterrupted) {
  bridges.Add();
  Invocation inv = Command(CommandKind::kStatus, "1", false);
  inv.watch = true;
  // Returning false at the second pause acts as Ctrl-C. For a watch this is the normal way to
  // stop, hence exit code 0, whereas an interrupted keygen ends with 130.
  interrupt.onPause = [](int pause) { return pause < 2; };
  const Outcome run = Execute(inv);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
}

TEST_F(CommandsTest, LoginFailuresAndTheirCodes) {
  // The second bridge takes the default name of the first, so KX520-1 names two bridges and is
  // refused, while position 1 still means a single one.
  bridges.Add([](sim::BridgeSettings& s) { s.password = "Right-Pw-77"; });
  bridges.Add([](sim::BridgeSettings& s) { s.name = "KX520-1"; });  // a shared name

  struct Case {
    const char* what;
    std::string bridge;
    std::optional<std::string> password;
    int code;
    std::string says;
    const char* kind;  // of the error object under --json
  };
  const Case cases[] = {
      {"wrong password", "1", "Wrong-Pw-55", 3, "refused the login", "login_refused"},
      {"too long", "1", std::string(40, 'x'), 3, "32 characters", "login_refused"},
      {"no such bridge", "cellar", "Right-Pw-77", 2, "kx520ctl list", "no_such_bridge"},
      {"shared name", "KX520-1", "Right-Pw-77", 2, FormatMac(bridges.mac(1)), "no_such_bridge"},
      {"no password source", "1", std::nullopt, 1, "KX520_PASSWORD", "usage"},
  };
  for (const Case& c : cases) {
    // Each case runs twice, first as text and then as JSON, with the same invocation and password.
    // The second run must put the same sentence on standard error and add the error object to the
    // output.
    Invocation inv = Command(CommandKind::kInfo, c.bridge, false);
    const Outcome run = Execute(inv, c.password);
    EXPECT_EQ(run.code, c.code) << c.what << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.what;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << run.err;
    if (c.password) {
      // The password tried must not be repeated in the message, not even a wrong or overlong one.
      // The case without a password has nothing to search for.
      EXPECT_EQ(run.err.find(*c.password), std::string::npos) << c.what;
    }
    // Under --json a script reads the same failure from the output: its kind, exit code and
    // the sentence standard error shows.
    inv.json = true;
    const Outcome json = Execute(inv, c.password);
    EXPECT_EQ(json.err, run.err) << c.what;
    // The message in the object is the line from standard error without its line feed, which
    // substr cuts off. Comparing the whole object also fails on any additional field.
    EXPECT_EQ(Json::parse(json.out), (Json{{"error",
                                            {{"kind", c.kind},
                                             {"exit_code", c.code},
                                             {"message", run.err.substr(0, run.err.size() - 1)}}}}))
        << c.what;
  }
  // The bridge that stops answering between the discovery (one wait of 1000 ms, the whole of it
  // for a lookup by position) and the login.
  segment.ScheduleAfter(Millis(700), [this] { bridges.bridge(0).faults().mute = true; });
  const Outcome run = Execute(Command(CommandKind::kInfo, "1"), "Right-Pw-77");
  EXPECT_EQ(run.code, 4) << run.err;
}

// Each cause of a failed login has its own sentence, and the causes a script acts on differently
// have their own exit codes.
TEST_F(CommandsTest, ConnectFailuresSayTheRealCause) {
  bridges.Add();
  UtilityStation other(segment, {0x00, 0x1b, 0x21, 0x00, 0x00, 0x03});
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string password;
    int code;
    std::string says;
  } cases[] = {
      {"wrong password", [] {}, "Wrong-Pw-55", 3,
       "refused the login (status 7); check the password"},
      {"all connections in use",
       [&] {
         // Eight logins from another station take up the bridge's connections, so the tool's own,
         // with the correct password, is turned away with status 8.
         for (int i = 0; i < 8; ++i) {
           std::uint16_t index = 0;
           EXPECT_EQ(other.Connect(bridges.mac(0), "admin", index), kResultOk);
         }
       },
       "admin", 3,
       "refused the login (status 8); check the password and try again. If it is "
       "right, close other tools"},
      {"busy every time", [&] { bridges.bridge(0).faults().busy = 8; }, "admin", 7,
       "answered that it is busy"},
      // Mute from the middle of the discovery on (one wait of 1000 ms): seen, then silent.
      {"no reply",
       [&] {
         segment.ScheduleAfter(Millis(700), [this] { bridges.bridge(0).faults().mute = true; });
       },
       "admin", 4, "stopped answering before the login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault is set up before the command starts. For the timed case this matters: its 700 ms
    // count from here and so fall inside the discovery of the run below.
    c.arrange();
    const Outcome run = Execute(Command(CommandKind::kInfo), c.password);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(Json::parse(run.out)["error"]["exit_code"], c.code) << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // Only a refused login is reported as one.
    EXPECT_EQ(run.err.find("refused the login") != std::string::npos, c.code == 3) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Back to a bridge with free connections that answers.
    for (int index = 1; index <= 8; ++index)
      bridges.CloseConnection(0, index);
    // The cases share one bridge. A mute or leftover busy answers would otherwise carry over and
    // give the next case the wrong cause.
    bridges.bridge(0).faults() = {};
    segment.RunFor(Millis(10));
  }
}

TEST_F(CommandsTest, InterfaceSelection) {
  bridges.Add();
  Invocation inv = Command(CommandKind::kList);
  inv.interfaces = {"veth-a"};
  EXPECT_EQ(Execute(inv).code, 0);
  // An unknown interface gives exit code 5, as does having no usable adapter. The message names
  // both what was asked for and what exists.
  inv.interfaces = {"eth9"};
  const Outcome run = Execute(inv);
  EXPECT_EQ(run.code, 5);
  EXPECT_NE(run.err.find("eth9"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("veth-a"), std::string::npos) << run.err;  // what could be named
}

TEST(CommandsAdapterTest, NoAdapterSaysWhyAndWhatToDo) {
  const struct {
    const char* what;
    std::optional<OpenError> failure;  // every open fails with this; none: no adapter at all
    const char* says;
  } cases[] = {
      {"permission", OpenError::kPermissionDenied, "setcap cap_net_raw+ep /opt/kx520ctl"},
      {"none present", std::nullopt, "No usable Ethernet adapter"},
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    FakePacketDriver driver(clock);
    if (c.failure) {
      FakeAdapterEntry entry;
      entry.name = "eth0";
      // The adapter is present but refuses every open, which sets the permission case apart from
      // the one where the driver lists nothing at all.
      entry.alwaysFailWith = c.failure;
      driver.AddAdapter(entry);
    }
    std::ostream quiet(nullptr);
    VirtualWaitHost host(clock);
    Core core(driver, host, quiet);
    // This segment carries no traffic here; the interrupt needs one to move time in its pauses.
    // The adapters come from the fake driver given to Core.
    VirtualSegment segment(clock);
    VirtualInterrupt interrupt(segment);
    std::ostringstream out, err;
    CommandIo io{.out = out,
                 .err = err,
                 .interrupt = interrupt,
                 .prompt = nullptr,
                 .environmentPassword = std::nullopt,
                 .standardInput = nullptr,
                 .programPath = "/opt/kx520ctl"};
    Invocation inv;
    inv.command = CommandKind::kList;
    EXPECT_EQ(RunInvocation(inv, core, io), 5) << c.what;
    // The advice on permissions contains the program path set above, so it can be copied into a
    // shell as it stands.
    EXPECT_NE(err.str().find(c.says), std::string::npos) << c.what << ": " << err.str();
  }
}

// keygen needs no bridge.
class KeygenTest : public CommandsTest {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/kx520ctl-keygen-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file goes first. Tests that wrote none make
    // unlink fail, which does no harm as its result is not used.
    unlink((dir_ + "/phrase").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(KeygenTest, KeysFromStandardInputOrFile) {
  Invocation inv;
  inv.command = CommandKind::kKeygen;
  inv.json = true;
  inv.bits = 64;
  // Only the first line is the passphrase: the keys must equal those made from its text alone,
  // without the line feed or the second line.
  std::istringstream input("my passphrase\nsecond line\n");
  Outcome run = Execute(inv, std::nullopt, &input);
  ASSERT_EQ(run.code, 0) << run.err;
  // The keys as set --from takes them.
  const Json keys64 = Json::parse(run.out);
  // A 64-bit WEP key has 24 bits of initialization vector, which leaves 40 bits, or 5 bytes, to
  // generate. For 128 bits it is 104 bits, or 13 bytes, as expected further down.
  const WepKeyTexts expected64 = GenerateWepKeys("my passphrase", 5);
  ASSERT_EQ(keys64.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(keys64["key" + std::to_string(i + 1)], expected64[i]);

  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // keygen reads it. Its carriage return must be dropped with the line feed, or the keys would
  // differ.
  std::ofstream(dir_ + "/phrase") << "my passphrase\r\n";
  inv.bits = 128;
  inv.passphraseFile = dir_ + "/phrase";
  inv.json = false;
  run = Execute(inv, std::nullopt);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Key1  " + GenerateWepKeys("my passphrase", 13)[0]), std::string::npos)
      << run.out;
}

TEST_F(KeygenTest, UnusablePassphrasesAreBadInput) {
  Invocation inv;
  inv.command = CommandKind::kKeygen;
  inv.bits = 64;
  // An empty input, an empty first line with text after it, and 129 characters: all are refused
  // with exit code 6 and no keys in the output, as is a file that does not exist.
  for (const std::string& text : {std::string(""), std::string("\nlater"), std::string(129, 'a')}) {
    std::istringstream input(text);
    const Outcome run = Execute(inv, std::nullopt, &input);
    EXPECT_EQ(run.code, 6) << text.size();
    EXPECT_TRUE(run.out.empty());
  }
  inv.passphraseFile = dir_ + "/absent";
  EXPECT_EQ(Execute(inv, std::nullopt).code, 6);
}

// Ctrl-C at the passphrase prompt: keygen works on this computer only, and says so.
TEST_F(KeygenTest, AnInterruptSpeaksOfNoBridge) {
  class InterruptedPrompt final : public HiddenPrompt {
   public:
    explicit InterruptedPrompt(VirtualInterrupt& i) : interrupt_(i) {}
    // Reporting a usable prompt makes keygen ask here, since this run has neither a passphrase
    // file nor standard input.
    bool Available() const override { return true; }
    std::optional<std::string> Read(std::string_view) override {
      // Ctrl-C has two effects that belong together: the interrupt is marked as requested, and the
      // prompt returns no text. The mark lets keygen tell an interrupt from a prompt that merely
      // failed.
      interrupt_.requested = true;
      return std::nullopt;
    }

   private:
    VirtualInterrupt& interrupt_;
  } prompt(interrupt);
  Invocation inv;
  inv.command = CommandKind::kKeygen;
  inv.bits = 64;
  // Calls Run directly because Execute has no parameter for a prompt.
  const Outcome run = Run(inv, [&](CommandIo& io) { io.prompt = &prompt; });
  // 130 is the shell convention of 128 plus the signal number, 2 for SIGINT.
  EXPECT_EQ(run.code, 130);
  EXPECT_EQ(run.err, "Interrupted; no keys were made.\n");
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The numbers a bridge refuses a connect with are its own: whatever the number, the login was
// refused, and the sentence names it.
TEST(OutcomeMessages, AnyRefusedConnectIsARefusedLogin) {
  // The list mixes small numbers with 99 and the largest 16-bit value, so a lookup limited to a
  // few known numbers would fail.
  for (const std::uint16_t status : std::initializer_list<std::uint16_t>{1, 3, 7, 8, 99, 0xFFFF}) {
    const CliError error =
        RequestFailure(RequestOutcome::FromBridgeStatus(status), RequestStage::kLogin, "\"B\"");
    EXPECT_EQ(error.code, ExitCode::kLoginRefused) << status;
    // The parentheses are part of the search, so the number has to appear whole: a message with
    // status 99 could not pass for one with status 9.
    EXPECT_NE(error.message.find("(status " + std::to_string(status) + ")"), std::string::npos)
        << error.message;
    EXPECT_NE(error.message.find("check the password"), std::string::npos) << error.message;
  }
  // Only busy is not a refusal.
  EXPECT_EQ(
      RequestFailure(RequestOutcome::FromBridgeStatus(kStatusBusy), RequestStage::kLogin, "\"B\"")
          .code,
      ExitCode::kBridgeBusy);
}

// A connection that was lost, or a bridge that fell silent, is not mended by restarting the
// bridge; the advice says what is.
TEST(OutcomeMessages, LostConnectionsAreNotSentToARestart) {
  // Both causes are tried at the login and while loading, four combinations in all. Each message
  // must suggest trying again and must not contain the word restart anywhere.
  for (const RequestOutcome outcome : {RequestOutcome::FromBridgeStatus(kStatusNoConnection),
                                       RequestOutcome::Of(RequestOutcome::Kind::kNoReply)}) {
    for (const RequestStage stage : {RequestStage::kLogin, RequestStage::kLoad}) {
      const CliError error = RequestFailure(outcome, stage, "\"B\"");
      EXPECT_EQ(error.message.find("restart"), std::string::npos) << error.message;
      EXPECT_NE(error.message.find("again"), std::string::npos) << error.message;
    }
  }
}

}  // namespace
}  // namespace kx
