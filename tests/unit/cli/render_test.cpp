// How kx520ctl prints the views of the device records, as text and as JSON.
#include "cli/render.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

using Json = nlohmann::json;

TEST(RenderTest, ConfigNeverShowsKeysOrPassword) {
  DeviceConfig config;
  config.set_password("pw-Zebra42");
  config.set_wepEnabled(1);
  config.set_wepType(2);
  WepKeyRecord key;
  key.set_key(std::array<std::uint8_t, 13>{0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                           0xDE, 0xF0, 0x11, 0x22});
  // All four slots get the key, so printing any one of them would be noticed.
  for (std::size_t i = 0; i < 4; ++i)
    config.set_wepKey(i, key);
  for (bool json : {false, true}) {
    std::ostringstream out;
    RenderConfig(out, config, json);
    std::string text = out.str();
    // Lower case lets one search find hex digits printed in either case. The cast is needed
    // because tolower is undefined for a negative char.
    for (char& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(text.find("zebra42"), std::string::npos) << text;
    // The first three bytes of the key are searched for both run together and joined with dashes,
    // the two forms in which a key could be printed like a MAC address.
    EXPECT_EQ(text.find("abcdef"), std::string::npos) << text;
    EXPECT_EQ(text.find("ab-cd-ef"), std::string::npos) << text;
  }
}

TEST(RenderTest, StatusPrintsAsThePageShowsIt) {
  LinkStatus status;
  status.set_state(101);
  status.set_channel(6);
  status.set_ssid("Workshop");
  status.set_bssid({0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC});
  status.set_rxCount(5);
  status.set_txCount(12345);
  std::ostringstream text;
  const std::chrono::system_clock::time_point noon =
      std::chrono::sys_days(std::chrono::year(2026) / 6 / 16) + std::chrono::hours(12);
  // One printer writes both rows and puts the header before the first only, which is why exactly
  // three lines are read back.
  StatusPrinter printer(text, {});
  printer.Print(status, noon);
  // The counters stay in the record; the scanning row must nevertheless leave them out, as checked
  // below.
  status.set_state(0);
  printer.Print(status, noon);
  std::istringstream lines(text.str());
  std::string header, linked, scanning;
  std::getline(lines, header);
  std::getline(lines, linked);
  std::getline(lines, scanning);
  EXPECT_EQ(header.find("Connect to"), 0U);
  EXPECT_NE(linked.find("Workshop  00-11-22-aa-bb-cc"), std::string::npos) << linked;
  // Channels 1 to 13 start at 2412 MHz and lie 5 MHz apart, so channel 6 is 2412 + 5 * 5 = 2437
  // MHz.
  EXPECT_NE(linked.find("6 / 2.437GHz"), std::string::npos) << linked;
  EXPECT_NE(linked.find("N/A"), std::string::npos) << linked;
  EXPECT_NE(linked.find("12345"), std::string::npos) << linked;
  EXPECT_NE(linked.find("   5"), std::string::npos) << linked;  // counters as the page pads them
  EXPECT_EQ(scanning.find("Scanning . . ."), 0U) << scanning;
  EXPECT_EQ(scanning.find("12345"), std::string::npos) << scanning;
  // Columns line up under the header.
  EXPECT_EQ(linked.find("6 / 2.437GHz"), header.find("Channel/Frequency"));
  EXPECT_EQ(scanning.find("6 / 2.437GHz"), header.find("Channel/Frequency"));

  std::ostringstream json;
  StatusPrinter jsonPrinter(json, {.json = true, .mac = "02-4b-58-35-32-01"});
  status.set_state(100);
  status.set_signal(57);
  jsonPrinter.Print(status, noon);
  // The record still holds a signal of 57, but state 101 has no signal to report: the JSON gives
  // null here, where the text row gives N/A.
  status.set_state(101);
  jsonPrinter.Print(status, noon);
  std::istringstream jsonLines(json.str());
  std::string first, second;
  // Each Print gives one object on one line; an object spread over several lines would make the
  // parse below throw.
  std::getline(jsonLines, first);
  std::getline(jsonLines, second);
  const Json a = Json::parse(first);
  const Json b = Json::parse(second);
  EXPECT_EQ(a["state"], "linked");
  EXPECT_EQ(a["signal"], 57);
  EXPECT_EQ(a["bssid"], "00-11-22-aa-bb-cc");
  EXPECT_EQ(a["channel_label"], "6 / 2.437GHz");
  EXPECT_EQ(a["ip"], "0.0.0.0");
  EXPECT_EQ(a["time"], "2026-06-16T12:00:00.000Z");
  EXPECT_EQ(a["mac"], "02-4b-58-35-32-01");
  EXPECT_EQ(b["state"], "linked-no-signal");
  EXPECT_TRUE(b["signal"].is_null());
  for (const char* key : {"ssid", "channel", "rx", "tx"})
    EXPECT_TRUE(a.contains(key)) << key;
}

// status --watch: each row carries the time in UTC and the bridge's MAC address, the header names
// the units, and the widest row fits 80 columns; --quiet leaves only the rows.
TEST(RenderTest, WatchRowsAreTimestampedAndFitEightyColumns) {
  LinkStatus status;
  status.set_state(100);
  status.set_signal(100);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, and the minus sign is
  // applied only after the literal is read.
  status.set_rxCount(-2147483647 - 1);
  status.set_txCount(2147483647);
  const std::chrono::system_clock::time_point noon =
      std::chrono::sys_days(std::chrono::year(2026) / 6 / 16) + std::chrono::hours(12);
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    std::ostringstream text;
    StatusPrinter printer(text, {.watch = true, .quiet = quiet, .mac = "02-4b-58-35-32-01"});
    printer.Print(status, noon);
    // The second row is two seconds later, so the check of the last line shows that a row prints
    // the time it was given and not that of the first.
    printer.Print(status, noon + std::chrono::seconds(2));
    std::istringstream lines(text.str());
    std::vector<std::string> read;
    for (std::string line; std::getline(lines, line);)
      read.push_back(line);
    ASSERT_EQ(read.size(), quiet ? 2U : 3U) << text.str();
    if (!quiet) {
      EXPECT_NE(read[0].find("Time (UTC)"), std::string::npos) << read[0];
      EXPECT_NE(read[0].find("Signal %"), std::string::npos) << read[0];
    }
    const std::string& last = read.back();
    // This prefix takes 24 characters for the time, 17 for the address, 3 for the signal and two
    // gaps of 2, 48 in all, which leaves 32 of the 80 columns for the rest.
    EXPECT_EQ(last.find("2026-06-16T12:00:02.000Z  02-4b-58-35-32-01  100"), 0U) << last;
    EXPECT_NE(last.find("-2147483648"), std::string::npos) << last;
    for (const std::string& line : read)
      EXPECT_LE(line.size(), 80U) << line;
  }
}

TEST(RenderTest, SurveyPrintsPageTextsAndJson) {
  const std::vector<SurveyRow> rows = {
      {"ap0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x01}, 1, 0, true},
      {"ap1", {0x00, 0x11, 0x22, 0x33, 0x44, 0x02}, 2, 1, false},
  };
  std::ostringstream text;
  RenderSurvey(text, rows, false);
  EXPECT_NE(text.str().find("Network Name(SSID)"), std::string::npos);
  EXPECT_NE(text.str().find("WEP On"), std::string::npos);
  EXPECT_NE(text.str().find("WEP Off"), std::string::npos);
  // The page's cell texts without the blanks that place them in the grid; a signal of 0 has no
  // digit.
  std::istringstream lines(text.str());
  std::string header, first, second;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  // The header gives the column where the cell starts. A signal of 0 must begin there with the
  // percent sign itself, while the second row's signal of 1 gives "1%". substr throws if the
  // header lacks the title or the row is too short.
  EXPECT_EQ(first.substr(header.find("Signal Strength"), 2), "% ") << first;
  EXPECT_EQ(second.substr(header.find("Signal Strength"), 3), "1% ") << second;
  EXPECT_EQ(second.substr(header.find("Channel"), 2), "2 ") << second;
  std::ostringstream json;
  RenderSurvey(json, rows, true);
  const Json list = Json::parse(json.str());
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0]["bssid"], "00-11-22-33-44-01");
  EXPECT_EQ(list[0]["wep"], "on");
  EXPECT_EQ(list[1]["wep"], "off");
  EXPECT_EQ(list[1]["channel"], 2);
  EXPECT_EQ(list[1]["signal"], 1);
}

TEST(RenderTest, TextFromTheBridgeCannotDriveTheTerminalOrBreakJson) {
  ListRow row;
  row.position = 1;
  // The length of 14 is one more than the 13 characters written, so the name also ends in a zero
  // byte. With the escape character and 0xFF, which is never valid in UTF-8, it holds three kinds
  // of awkward byte.
  row.name = std::string("evil\x1b[2Jname\xff", 14);
  std::ostringstream text;
  RenderList(text, {row}, false);
  EXPECT_EQ(text.str().find('\x1b'), std::string::npos);
  // The escape character becomes one question mark and the harmless characters around it stay
  // readable.
  EXPECT_NE(text.str().find("evil?[2Jname"), std::string::npos) << text.str();
  std::ostringstream json;
  // By default the JSON library throws when it writes a string that is not valid UTF-8, so the
  // 0xFF has to be dealt with for this call to return.
  RenderList(json, {row}, true);
  const Json list = Json::parse(json.str());  // valid UTF-8 whatever the bytes were
  EXPECT_EQ(list[0]["name"].get<std::string>().substr(0, 4), "evil");
}

TEST(RenderTest, InfoJsonShape) {
  DeviceConfig config;
  config.set_bridgeName("roof");
  config.set_macAddress({0x02, 0x4B, 0x58, 0x35, 0x32, 0x01});
  config.set_region(5);
  DeviceStatus status;
  status.set_firmwareVersion("1.4.2");
  status.set_firmwareDate("Mar 14 2005");
  status.set_firmwareTime("10:21:07");
  std::ostringstream out;
  // The view joins two records: name, MAC address and region come from the configuration, the
  // firmware fields from the status. Region 5 is shown as "Europe". The model and the utility
  // version are set in neither record here.
  RenderInfo(out, MakeInfoView(config, status), true);
  const Json info = Json::parse(out.str());
  EXPECT_EQ(info["model"], "KX520 Wireless Ethernet Bridge");
  EXPECT_EQ(info["name"], "roof");
  EXPECT_EQ(info["domain"], "Europe");
  EXPECT_EQ(info["firmware"]["version"], "1.4.2");
  EXPECT_EQ(info["firmware"]["date"], "Mar 14 2005");
  EXPECT_EQ(info["firmware"]["time"], "10:21:07");
  EXPECT_EQ(info["mac"], "02-4b-58-35-32-01");
  EXPECT_EQ(info["utility_version"], "2.0");
}

// Every failure kind the tool can print is one that the shipped error schema accepts, and the
// README names it: scripts validate against the one and read the other.
TEST(RenderTest, EveryErrorKindIsInTheErrorSchemaAndTheReadme) {
  std::ifstream schemaFile(std::string(KX_SOURCE_DIR) + "/docs/schemas/error.schema.json");
  ASSERT_TRUE(schemaFile) << "docs/schemas/error.schema.json";
  // With exceptions switched off, a malformed schema gives a discarded value instead of a throw,
  // and the next line tests for it.
  const Json schema = Json::parse(schemaFile, nullptr, false);
  ASSERT_FALSE(schema.is_discarded());
  const Json& kinds = schema["$defs"]["error"]["properties"]["kind"]["enum"];
  std::ifstream readmeFile(std::string(KX_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readmeFile) << "README.md";
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)),
                           std::istreambuf_iterator<char>());
  // The rows come from the tool's own table, so a new failure code there makes this test ask for
  // its kind in the schema and the README.
  for (const ExitCodeMeaning& row : kExitCodeMeanings) {
    if (row.code == ExitCode::kDone) continue;
    const std::string kind(ErrorKind(row.code));
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
    if (row.code == ExitCode::kSomeFailed) continue;  // a run on many bridges prints no such object
    // The backquotes are part of the search, so the kind must stand in the README as a code word;
    // the same word in running text does not count.
    EXPECT_NE(readme.find("`" + kind + "`"), std::string::npos) << kind;
  }
}

}  // namespace
}  // namespace kx
