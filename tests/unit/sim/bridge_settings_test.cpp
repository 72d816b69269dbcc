// The --bridge items and the command line of kx520-sim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bridge_settings.h"
#include "sim/sim_options.h"

namespace kx::sim {
namespace {

// Items are separated by commas, and a value starts after the first equals sign, so "password=p=w"
// gives "p=w". An address may use dashes, or no separators at all, in either letter case. "ssid="
// sets an empty name, and "move-on-restart" without a value means yes.
TEST(BridgeItems, KeysSetTheirSettings) {
  BridgeSettings s = DefaultBridgeSettings(1);
  std::string error;
  ASSERT_TRUE(ParseBridgeItems(
      "name=Roof Top,mac=02-AA-bb-cc-dd-01,identity=0a0b0c0d0e0f,password=p=w,fw-version=2.0,"
      "fw-date=Feb  1 2006,fw-time=12:00:00,region=12,ssid=,channel=14,signal=35,restart-ms=250,"
      "needs-upgrade-restart=always,move-on-restart,drop=0.5,delay-ms=40,busy=3,mute=no,"
      "duplicate=1,corrupt=0,wrong-txid=0.125,link=no-signal,seed=99,refuse-config-piece=2,"
      "garble-config-piece=3,mute-after-config-piece=4,survey=Cafe:3:40:wep;Home:9:88",
      s, error))
      << error;
  EXPECT_EQ(s.name, "Roof Top");
  EXPECT_EQ(s.mac, (MacAddress{0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01}));
  EXPECT_EQ(s.identity, (MacAddress{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}));
  EXPECT_EQ(s.password, "p=w");
  EXPECT_EQ(s.firmwareVersion, "2.0");
  EXPECT_EQ(s.firmwareDate, "Feb  1 2006");
  EXPECT_EQ(s.firmwareTime, "12:00:00");
  EXPECT_EQ(s.region, 12);
  EXPECT_EQ(s.ssid, "");
  EXPECT_EQ(s.channel, 14);
  EXPECT_EQ(s.signalBase, 35);
  EXPECT_EQ(s.restartTime, Millis(250));
  EXPECT_EQ(s.upgradeRestart, UpgradeRestartNeed::kAlways);
  EXPECT_TRUE(s.moveOnRestart);
  // 0.5, 1.0 and 0.125 are exact in binary, so comparing the parsed doubles for equality is sound.
  // A value such as 0.1 would make that depend on rounding.
  EXPECT_EQ(s.faults.drop, 0.5);
  EXPECT_EQ(s.faults.delay, Millis(40));
  EXPECT_EQ(s.faults.busy, 3);
  EXPECT_FALSE(s.faults.mute);
  EXPECT_EQ(s.faults.duplicate, 1.0);
  EXPECT_EQ(s.faults.wrongTransactionId, 0.125);
  EXPECT_EQ(s.link, LinkMode::kNoSignal);
  EXPECT_EQ(s.seed, 99u);
  EXPECT_EQ(s.faults.refuseConfigPiece, 2);
  EXPECT_EQ(s.faults.garbleConfigPiece, 3);
  EXPECT_EQ(s.faults.muteAfterConfigPiece, 4);
  // Access points are separated by semicolons and their fields by colons: name, channel, signal
  // and an optional "wep".
  ASSERT_EQ(s.survey.size(), 2u);
  EXPECT_EQ(s.survey[0].ssid, "Cafe");
  EXPECT_EQ(s.survey[0].channel, 3);
  EXPECT_EQ(s.survey[0].signal, 40);
  // "wep" sets bit 0x0010 of the capability, and without it the bit stays clear.
  EXPECT_NE(s.survey[0].capability & 0x0010, 0);
  EXPECT_EQ(s.survey[1].capability & 0x0010, 0);
  // The text gives no bssid, so the parser has to make up a different one for each access point.
  EXPECT_NE(s.survey[0].bssid, s.survey[1].bssid);
}

// A mac given alone moves the identity along with it. In the second half the identity comes before
// the mac, so the parser must remember that it was given and not overwrite it when the mac
// arrives.
TEST(BridgeItems, IdentityFollowsTheMacUnlessGiven) {
  std::string error;
  BridgeSettings s = DefaultBridgeSettings(1);
  ASSERT_TRUE(ParseBridgeItems("mac=02:00:00:00:00:07", s, error));
  EXPECT_EQ(s.identity, s.mac);
  s = DefaultBridgeSettings(1);
  ASSERT_TRUE(ParseBridgeItems("identity=020000000009,mac=02:00:00:00:00:07", s, error));
  EXPECT_EQ(s.identity, (MacAddress{2, 0, 0, 0, 0, 9}));
}

TEST(BridgeItems, BadItemsAreRefusedNamingTheKey) {
  struct Case {
    const char* items;
    // Text the message must contain. The quotes belong to it, so a key that merely appears inside
    // another word does not count.
    const char* named;
  };
  // Many rows sit just past a limit: region 256 and -1, channel 15, signal 101. "nan" needs its
  // own row because each ordered comparison with it is false, so a test for being below 0 or above
  // 1 would let it pass. The bare "name" is refused, whereas a yes/no key may stand alone, and a
  // key given twice is an error rather than the last one winning.
  const Case cases[] = {
      {"colour=red", "'colour'"},
      {"mac=02:00:00:00:00", "'mac'"},
      {"mac=01:00:00:00:00:01", "'mac'"},  // multicast
      {"mac=00:00:00:00:00:00", "'mac'"},
      {"identity=12345", "'identity'"},
      {"region=256", "'region'"},
      {"region=-1", "'region'"},
      {"channel=15", "'channel'"},
      {"restart-ms=soon", "'restart-ms'"},
      {"delay-ms=1.5", "'delay-ms'"},
      {"signal=101", "'signal'"},
      {"needs-upgrade-restart=twice", "'needs-upgrade-restart'"},
      {"drop=1.5", "'drop'"},
      {"drop=nan", "'drop'"},
      {"corrupt=-0.1", "'corrupt'"},
      {"busy=many", "'busy'"},
      {"mute-after-config-piece=9", "'mute-after-config-piece'"},
      {"refuse-config-piece=-1", "'refuse-config-piece'"},
      {"mute=maybe", "'mute'"},
      {"fw-version=0123456789abcdef", "'fw-version'"},
      {"ssid=0123456789012345678901234567890123456", "'ssid'"},
      {"name=", "'name'"},
      {"link=fast", "'link'"},
      {"survey=Cafe:3", "'survey'"},
      {"survey=Cafe:0:50", "'survey'"},
      {"name", "'name'"},
      {"name=a,name=b", "'name'"},
      {"name=a,,ssid=b", "empty item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    // Each case starts from fresh defaults, because a refused text may already have changed some
    // of the settings.
    BridgeSettings s = DefaultBridgeSettings(1);
    std::string error;
    EXPECT_FALSE(ParseBridgeItems(c.items, s, error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}

TEST(BridgeItems, APasswordIsNeverRepeatedInAMessage) {
  BridgeSettings s = DefaultBridgeSettings(1);
  std::string error;
  // 256 characters are too long for a password, which forces the error path. Looking for just
  // three of them in the message also catches a shortened copy of the value.
  const std::string secret(256, 'q');
  EXPECT_FALSE(ParseBridgeItems("password=" + secret, s, error));
  EXPECT_NE(error.find("'password'"), std::string::npos);
  EXPECT_EQ(error.find("qqq"), std::string::npos);
}

TEST(BridgeItems, DuplicateMacOrIdentityInOneRunIsRefused) {
  std::vector<BridgeSettings> set = {DefaultBridgeSettings(1), DefaultBridgeSettings(2)};
  std::string error;
  EXPECT_TRUE(CheckBridgeSet(set, error));
  // Only the identity is shared here; the mac addresses still differ, so the refusal has to come
  // from the identity check.
  set[1].identity = set[0].identity;
  EXPECT_FALSE(CheckBridgeSet(set, error));
  EXPECT_NE(error.find("identity"), std::string::npos);
  // Going back to the defaults gives bridge 2 its own identity again, so that only the mac clashes
  // in the next check.
  set[1] = DefaultBridgeSettings(2);
  set[1].mac = set[0].mac;
  EXPECT_FALSE(CheckBridgeSet(set, error));
  // The message counts bridges from 1, as the --bridge arguments are counted, not by vector index.
  EXPECT_NE(error.find("bridges 1 and 2"), std::string::npos);
}

TEST(BridgeItems, DefaultBridgesAreDistinctLocallyAdministeredUnicast) {
  std::vector<BridgeSettings> set;
  // 300 is more than one byte can number, so the bridge number must reach beyond a single octet of
  // the address for all of them to stay distinct.
  for (int n = 1; n <= 300; ++n)
    set.push_back(DefaultBridgeSettings(n));
  std::string error;
  EXPECT_TRUE(CheckBridgeSet(set, error)) << error;
  for (const BridgeSettings& s : set) {
    // Of the two low bits in the first octet, bit 0 must be clear (unicast) and bit 1 set (locally
    // administered), so the masked value is exactly 2.
    EXPECT_EQ(s.mac[0] & 0x03, 0x02);
  }
}

// Puts the program name in front, as main would receive it, and parses the rest into options. The
// pointers in argv refer to the strings in args, so args must not change once they have been
// collected.
CommandLineResult Parse(std::vector<std::string> args, SimOptions& options) {
  args.insert(args.begin(), "kx520-sim");
  std::vector<const char*> argv;
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  return ParseSimCommandLine(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(SimCommandLine, BridgesStateLogAndDuration) {
  SimOptions o;
  const auto r = Parse({"--interface", "veth1", "--bridge", "name=a", "--bridge", "name=b",
                        "--state-dir", "/tmp/s", "--log", "/tmp/l", "--duration", "1.5"},
                       o);
  ASSERT_TRUE(r.run) << r.err;
  EXPECT_EQ(o.interface, "veth1");
  ASSERT_EQ(o.bridges.size(), 2u);
  EXPECT_EQ(o.bridges[0].name, "a");
  EXPECT_EQ(o.bridges[1].name, "b");
  // Neither --bridge gives a mac, so each one has to start from the defaults of its own position,
  // or the two would clash.
  EXPECT_NE(o.bridges[0].mac, o.bridges[1].mac);
  EXPECT_EQ(o.stateDir, std::filesystem::path("/tmp/s"));
  EXPECT_EQ(o.logPath, std::filesystem::path("/tmp/l"));
  // The duration is given in seconds and may have a fraction: 1.5 becomes 1500 ms.
  EXPECT_EQ(o.duration, Millis(1500));
}

TEST(SimCommandLine, WithoutBridgeOneDefaultBridgeRuns) {
  SimOptions o;
  ASSERT_TRUE(Parse({"--interface", "veth1"}, o).run);
  ASSERT_EQ(o.bridges.size(), 1u);
  EXPECT_EQ(o.bridges[0].mac[0] & 0x02, 0x02);
  // The state directory and the duration are optional values: left unset they stay empty instead
  // of taking a default.
  EXPECT_FALSE(o.stateDir);
  EXPECT_FALSE(o.duration);
}

TEST(SimCommandLine, UsageErrorsEndWith2AndSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The "mac=zz" line appears twice because one message must name both the position of the faulty
  // --bridge and the key within it. In the last row "name=b" has no --bridge of its own, so it is
  // a stray argument and not a second bridge.
  const Case cases[] = {
      {{}, "--interface"},
      {{"--interface", "x", "--bridge", "name=a", "--bridge", "mac=zz"}, "--bridge 2"},
      {{"--interface", "x", "--bridge", "name=a", "--bridge", "mac=zz"}, "'mac'"},
      {{"--interface", "x", "--bridge", "mac=02:00:00:00:00:01", "--bridge",
        "mac=02:00:00:00:00:01"},
       "same mac"},
      {{"--interface", "x", "--duration", "0"}, "--duration"},
      {{"--interface", "x", "--bridge", "name=a", "name=b"}, "name=b"},
  };
  for (const Case& c : cases) {
    SimOptions o;
    const auto r = Parse(c.args, o);
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kx::sim
