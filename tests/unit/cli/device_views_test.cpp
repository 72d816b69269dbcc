// What info, config, status and survey show of the device records, and how they print.
#include "cli/device_views.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "cli/render.h"
#include "protocol/product_identity.h"

namespace kx {
namespace {

using Json = nlohmann::json;

// Leaves everything but the region at the defaults of DeviceConfig, so a difference between two
// cases below can come from the region number alone.
DeviceConfig ConfigWithRegion(std::uint8_t region) {
  DeviceConfig config;
  config.set_region(region);
  return config;
}

// The two views disagree on purpose for region 0: the info view says "USA" while the config view
// says "-Select Region-". Numbers past the end of the list, tried here with 12 and 255, get the
// same two texts as 0, so regionUnknown is what tells a caller that the stored number had no
// entry.
TEST(DeviceViewsTest, RegionAsTheAboutAndConfigurationPagesShowIt) {
  const struct {
    std::uint8_t region;
    const char* domain;  // About page: "USA" whenever the first list item is selected
    const char* shown;   // Configuration page's region list
    bool unknown;
  } cases[] = {
      {0, "USA", "-Select Region-", false},
      {5, "Europe", "Europe", false},
      {11, "USA", "USA", false},
      {12, "USA", "-Select Region-", true},
      {255, "USA", "-Select Region-", true},
  };
  for (const auto& c : cases) {
    const DeviceConfig config = ConfigWithRegion(c.region);
    const InfoView info = MakeInfoView(config, DeviceStatus());
    const ConfigView view = MakeConfigView(config);
    // The cast matters for the message: a std::uint8_t is streamed as a character, so region 5
    // would otherwise print as a control code.
    EXPECT_EQ(info.domain, c.domain) << int(c.region);
    EXPECT_EQ(view.region, c.shown) << int(c.region);
    EXPECT_EQ(info.regionUnknown, c.unknown) << int(c.region);
    EXPECT_EQ(view.regionUnknown, c.unknown) << int(c.region);
  }
}

TEST(DeviceViewsTest, ConfigurationValuesFollowThePageRules) {
  DeviceConfig config;
  config.set_ssid("");
  config.set_dhcpEnabled(2);       // only 1 means automatic
  config.set_networkMode(2);       // only 1 means infrastructure
  // 0xC7FF is 1100 0111 1111 1111 in binary. Bit n offers channel n + 1, so bits 0 to 10 give
  // channels 1 to 11, the cleared bits 11 to 13 leave out 12 to 14, and the two set bits above
  // them must add nothing to the list.
  config.set_channelMask(0xC7FF);  // bits 14 and 15 offer nothing
  // The stored index counts from 0 and the shown key from 1. Index 4 is therefore one past the
  // last key and yields no value, while index 3 in the second half is shown as key 4.
  config.set_defaultKeyIndex(4);   // no key radio
  config.set_authType(2);          // unknown: Auto
  config.set_wepEnabled(1);
  config.set_wepType(0);  // WEP counts as on only with a type
  ConfigView view = MakeConfigView(config);
  EXPECT_EQ(view.ssid, "ANY");
  EXPECT_FALSE(view.dhcp);
  EXPECT_FALSE(view.infrastructure);
  EXPECT_EQ(view.offeredChannels, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_FALSE(view.defaultKey.has_value());
  EXPECT_EQ(view.authentication, "Auto");
  EXPECT_EQ(view.encryption, "Disable");

  config.set_ssid("ANY");  // shown as itself
  config.set_dhcpEnabled(1);
  config.set_networkMode(1);
  config.set_defaultKeyIndex(3);
  config.set_authType(1);
  // wepEnabled is still 1 from the first half, so the step from "Disable" to "WEP128" is caused by
  // the type alone. Type 1 further down gives "WEP64" in the same way.
  config.set_wepType(2);
  view = MakeConfigView(config);
  EXPECT_EQ(view.ssid, "ANY");
  EXPECT_TRUE(view.dhcp);
  EXPECT_TRUE(view.infrastructure);
  EXPECT_EQ(view.defaultKey, 4);
  EXPECT_EQ(view.authentication, "Shared Key");
  EXPECT_EQ(view.encryption, "WEP128");
  config.set_wepType(1);
  config.set_authType(0);
  view = MakeConfigView(config);
  EXPECT_EQ(view.encryption, "WEP64");
  EXPECT_EQ(view.authentication, "Open System");
}

// Fills every secret the record can hold, renders it as text and as JSON, and searches the output
// for pieces of those secrets. A new field in the config view that carried a key or the password
// would be caught here in either form.
TEST(DeviceViewsTest, ConfigNeverShowsKeysOrPassword) {
  DeviceConfig config;
  config.set_password("pw-Zebra42");
  config.set_wepEnabled(1);
  config.set_wepType(2);
  WepKeyRecord key;
  key.set_key(std::array<std::uint8_t, 13>{0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                           0xDE, 0xF0, 0x11, 0x22});
  // All four slots get the key, so a leak shows whichever slot a renderer might print.
  for (std::size_t i = 0; i < 4; ++i)
    config.set_wepKey(i, key);
  for (bool json : {false, true}) {
    std::ostringstream out;
    RenderConfig(out, MakeConfigView(config), json);
    std::string text = out.str();
    // Lower-casing the output lets one needle match hex digits and letters in either case. The
    // inner cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 0x7F can be.
    for (char& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(text.find("zebra42"), std::string::npos) << text;
    // The first three key bytes are enough to recognise it. They are looked for run together and,
    // on the next line, with dashes, the form in which this tool prints MAC addresses.
    EXPECT_EQ(text.find("abcdef"), std::string::npos) << text;
    EXPECT_EQ(text.find("ab-cd-ef"), std::string::npos) << text;
  }
}

// One record is carried through three states and its signal stays at 57 throughout. The missing
// signal in states 101 and 0 is thus decided by the state and not by an empty field.
TEST(DeviceViewsTest, LinkStatusStates) {
  LinkStatus status;
  status.set_state(100);
  status.set_signal(57);
  status.set_channel(6);
  status.set_ssid("Workshop");
  status.set_bssid({0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC});
  status.set_rxCount(-5);
  status.set_ipAddress({192, 168, 0, 7});
  StatusView view = MakeStatusView(status);
  EXPECT_EQ(view.state, LinkState::kLinked);
  EXPECT_EQ(view.signal, 57);
  // The number is padded to two places before the slash, which is why channel 6 has a space there
  // and channel 14 has none. Channels 1 to 13 lie 5 MHz apart, 2407 + 5 * 6 = 2437, but 14 stands
  // apart at 2484.
  EXPECT_EQ(view.channelLabel, "6 / 2.437GHz");
  EXPECT_EQ(view.rx, -5);

  status.set_state(101);
  status.set_channel(14);
  view = MakeStatusView(status);
  EXPECT_EQ(view.state, LinkState::kLinkedNoSignal);
  EXPECT_FALSE(view.signal.has_value());
  EXPECT_EQ(view.channelLabel, "14/ 2.484GHz");

  status.set_state(0);
  // Channel 15 has no frequency, so the label is absent, not a bare number.
  status.set_channel(15);
  view = MakeStatusView(status);
  EXPECT_EQ(view.state, LinkState::kScanning);
  EXPECT_FALSE(view.signal.has_value());
  EXPECT_FALSE(view.channelLabel.has_value());
}

TEST(DeviceViewsTest, StatusPrintsAsThePageShowsIt) {
  LinkStatus status;
  status.set_state(101);
  status.set_channel(6);
  status.set_ssid("Workshop");
  status.set_bssid({0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC});
  status.set_rxCount(5);
  status.set_txCount(12345);
  std::ostringstream text;
  // One printer serves both rows because it remembers that the header is out: the three lines read
  // below are header, first row, second row, with no second header between them.
  StatusPrinter printer(text, false);
  printer.Print(MakeStatusView(status));
  // Nothing but the state changes, so the counter 12345 is still in the record. Its absence from
  // the scanning row checks that the row leaves it out.
  status.set_state(0);
  printer.Print(MakeStatusView(status));
  std::istringstream lines(text.str());
  std::string header, linked, scanning;
  std::getline(lines, header);
  std::getline(lines, linked);
  std::getline(lines, scanning);
  EXPECT_EQ(header.find("Connect to"), 0U);
  // The two spaces are the gap between columns, so this also pins the order of the SSID and the
  // address.
  EXPECT_NE(linked.find("Workshop  00-11-22-aa-bb-cc"), std::string::npos) << linked;
  EXPECT_NE(linked.find("6 / 2.437GHz"), std::string::npos) << linked;
  EXPECT_NE(linked.find("N/A"), std::string::npos) << linked;
  EXPECT_NE(linked.find("12345"), std::string::npos) << linked;
  EXPECT_EQ(scanning.find("Scanning . . ."), 0U) << scanning;
  EXPECT_EQ(scanning.find("12345"), std::string::npos) << scanning;
  // Columns line up under the header.
  EXPECT_EQ(linked.find("6 / 2.437GHz"), header.find("Channel/Frequency"));
  EXPECT_EQ(scanning.find("6 / 2.437GHz"), header.find("Channel/Frequency"));

  // In JSON mode each Print writes one complete object on a line of its own, without a header.
  // That is why the lines are split first and parsed one by one.
  std::ostringstream json;
  StatusPrinter jsonPrinter(json, true);
  status.set_state(100);
  status.set_signal(57);
  jsonPrinter.Print(MakeStatusView(status));
  status.set_state(101);
  jsonPrinter.Print(MakeStatusView(status));
  std::istringstream jsonLines(json.str());
  std::string first, second;
  std::getline(jsonLines, first);
  std::getline(jsonLines, second);
  const Json a = Json::parse(first);
  const Json b = Json::parse(second);
  EXPECT_EQ(a["state"], "linked");
  EXPECT_EQ(a["signal"], 57);
  EXPECT_EQ(a["bssid"], "00-11-22-aa-bb-cc");
  EXPECT_EQ(a["channel_label"], "6 / 2.437GHz");
  EXPECT_EQ(a["ip"], "0.0.0.0");
  EXPECT_EQ(b["state"], "linked-no-signal");
  // The key must be there with a null value. A reader can then tell "no signal" from a reply that
  // lacks the field.
  EXPECT_TRUE(b["signal"].is_null());
  for (const char* key : {"ssid", "channel", "rx", "tx"})
    EXPECT_TRUE(a.contains(key)) << key;
}

// Count and number of filled entries are separate so that a test can make them disagree. Entry i
// gets an address ending in i + 1, which keeps it from being all zero, and channel i % 14 + 1, so
// entry 13 has channel 14 and entry 14 wraps to 1. Even entries have the privacy bit 0x0010 set
// and odd ones do not.
SurveyList Survey(std::uint32_t count, int filled) {
  SurveyList list;
  list.set_count(count);
  for (int i = 0; i < filled; ++i) {
    SurveyEntry e;
    e.set_bssid({0x00, 0x11, 0x22, 0x33, 0x44, static_cast<std::uint8_t>(i + 1)});
    e.set_ssid("ap" + std::to_string(i));
    e.set_channel(static_cast<std::uint8_t>(i % 14 + 1));
    e.set_signal(static_cast<std::uint8_t>(i));
    e.set_capability(i % 2 == 0 ? 0x0010 : 0x0001);
    list.set_entry(static_cast<std::size_t>(i), e);
  }
  return list;
}

TEST(DeviceViewsTest, SurveyRowsFollowTheStationsPage) {
  EXPECT_TRUE(MakeSurveyRows(16, Survey(3, 3)).empty());  // no list in the reply
  EXPECT_EQ(MakeSurveyRows(17, Survey(3, 3)).size(), 3U);
  // A count of 20 is cut to the 16 entries filled. In the next case 0x80000001 read as a signed
  // 32-bit number is -2147483647, which gives no rows although the entries are there.
  EXPECT_EQ(MakeSurveyRows(980, Survey(20, 16)).size(), 16U);
  EXPECT_TRUE(MakeSurveyRows(980, Survey(0x80000001U, 16)).empty());  // negative count

  SurveyList gap = Survey(6, 6);
  gap.set_entry(3, SurveyEntry());  // all-zero bssid: skipped
  const std::vector<SurveyRow> rows = MakeSurveyRows(980, gap);
  ASSERT_EQ(rows.size(), 5U);
  // The skipped entry leaves no hole and does not end the list: ap4 moves up from index 4 to 3,
  // and ap5 still follows it.
  EXPECT_EQ(rows[3].ssid, "ap4");
  EXPECT_TRUE(rows[0].wep);   // capability 0x0010
  EXPECT_FALSE(rows[1].wep);  // capability 0x0001
}

TEST(DeviceViewsTest, SurveyPrintsPageTextsAndJson) {
  const std::vector<SurveyRow> rows = MakeSurveyRows(980, Survey(2, 2));
  std::ostringstream text;
  RenderSurvey(text, rows, false);
  EXPECT_NE(text.str().find("Network Name(SSID)"), std::string::npos);
  EXPECT_NE(text.str().find("WEP On"), std::string::npos);
  EXPECT_NE(text.str().find("WEP Off"), std::string::npos);
  std::ostringstream json;
  RenderSurvey(json, rows, true);
  const Json list = Json::parse(json.str());
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0]["bssid"], "00-11-22-33-44-01");
  EXPECT_EQ(list[0]["wep"], true);
  EXPECT_EQ(list[1]["wep"], false);
  EXPECT_EQ(list[1]["channel"], 2);
  EXPECT_EQ(list[1]["signal"], 1);
}

TEST(DeviceViewsTest, TextFromTheBridgeCannotDriveTheTerminalOrBreakJson) {
  ListRow row;
  row.position = 1;
  // The length is given because the name is meant as raw bytes: 14 covers the 13 characters and
  // the closing zero byte. The escape character would start a terminal command, and 0xFF can occur
  // nowhere in valid UTF-8.
  row.name = std::string("evil\x1b[2Jname\xff", 14);
  std::ostringstream text;
  RenderList(text, {row}, false);
  EXPECT_EQ(text.str().find('\x1b'), std::string::npos);
  // The escape byte alone becomes a question mark. The rest of the sequence is printable and
  // harmless without it, so it stays readable.
  EXPECT_NE(text.str().find("evil?[2Jname"), std::string::npos) << text.str();
  std::ostringstream json;
  RenderList(json, {row}, true);
  const Json list = Json::parse(json.str());  // valid UTF-8 whatever the bytes were
  // Only the leading plain letters are compared, which leaves the renderer free in how it replaces
  // the bytes that are not valid UTF-8.
  EXPECT_EQ(list[0]["name"].get<std::string>().substr(0, 4), "evil");
}

// Pins the key names and nesting that scripts depend on. The firmware values sit in an object of
// their own, and the model and utility version appear although neither record set here supplies
// them.
TEST(DeviceViewsTest, InfoJsonShape) {
  DeviceConfig config;
  config.set_bridgeName("roof");
  config.set_macAddress({0x02, 0x4B, 0x58, 0x35, 0x32, 0x01});
  config.set_region(5);
  DeviceStatus status;
  status.set_firmwareVersion("1.4.2");
  status.set_firmwareDate("Mar 14 2005");
  status.set_firmwareTime("10:21:07");
  std::ostringstream out;
  RenderInfo(out, MakeInfoView(config, status), true);
  const Json info = Json::parse(out.str());
  EXPECT_EQ(info["model"], kModelName);
  EXPECT_EQ(info["bridge_name"], "roof");
  EXPECT_EQ(info["domain"], "Europe");
  EXPECT_EQ(info["firmware"]["version"], "1.4.2");
  EXPECT_EQ(info["firmware"]["date"], "Mar 14 2005");
  EXPECT_EQ(info["firmware"]["time"], "10:21:07");
  EXPECT_EQ(info["mac"], "02-4b-58-35-32-01");
  EXPECT_EQ(info["utility_version"], "2.0");
}

}  // namespace
}  // namespace kx
