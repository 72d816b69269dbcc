// The texts the Status page and the Stations grid show, which kx520ctl prints too.
#include "settings/status_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

constexpr MacAddress kAp{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};

// Builds a status record in which only the state, the signal and the name vary. The address,
// channel and counters are fixed, so the expected texts in the tests can be written out literally.
LinkStatus Link(std::uint8_t state, std::uint8_t signal, std::string_view ssid = "Workshop") {
  LinkStatus status;
  status.set_state(state);
  status.set_signal(signal);
  status.set_ssid(ssid);
  status.set_bssid(kAp);
  status.set_channel(6);
  status.set_ipAddress({192, 168, 1, 20});
  status.set_rxCount(5);
  status.set_txCount(12345);
  return status;
}

// State 100 shows the live signal. State 101 still names the network and the counters, but the bar
// is disabled, stands at 100 and reads N/A whatever the signal byte says. The states 0 and 99 show
// the scanning text, with the bar at 0 and empty counters.
TEST(StatusDisplayTest, EachLinkStateAsThePageShowsIt) {
  const struct {
    std::uint8_t state;
    std::uint8_t signal;
    const char* connectTo;
    // Three outcomes, not two: true, false, and no value while scanning. A plain bool could not
    // tell state 101 from the scanning states.
    std::optional<bool> barEnabled;
    int bar;
    const char* percent;
    const char* rx;
    const char* tx;
  } cases[] = {
      {100, 57, "Workshop  00-11-22-aa-bb-cc", true, 57, "57%", "   5", "12345"},
      {100, 0, "Workshop  00-11-22-aa-bb-cc", true, 0, "0%", "   5", "12345"},
      {100, 100, "Workshop  00-11-22-aa-bb-cc", true, 100, "100%", "   5", "12345"},
      {101, 57, "Workshop  00-11-22-aa-bb-cc", false, 100, "N/A", "   5", "12345"},
      {0, 57, "Scanning . . .", std::nullopt, 0, "N/A", "", ""},
      {99, 57, "Scanning . . .", std::nullopt, 0, "N/A", "", ""},
  };
  for (const auto& c : cases) {
    const StatusDisplay shown = MakeStatusDisplay(Link(c.state, c.signal));
    const std::string label =
        "state " + std::to_string(c.state) + " signal " + std::to_string(c.signal);
    EXPECT_EQ(shown.connectTo, c.connectTo) << label;
    EXPECT_EQ(shown.signalEnabled, c.barEnabled) << label;
    EXPECT_EQ(shown.signal, c.bar) << label;
    EXPECT_EQ(shown.percent, c.percent) << label;
    EXPECT_EQ(shown.rxCount, c.rx) << label;
    EXPECT_EQ(shown.txCount, c.tx) << label;
    // The address and the channel come from the record whatever the state.
    EXPECT_EQ(shown.ip, "192.168.1.20") << label;
    // Channel 6 is centred on 2407 + 5 * 6 = 2437 MHz. The label pads the channel number to two
    // places, hence the space before the slash.
    EXPECT_EQ(shown.channel, "6 / 2.437GHz") << label;
  }
}

// The limit lies between 9 and 10 characters of the network name alone; the address that follows
// it in the text is not counted. While scanning, the same 10-character name gives kKeep, since the
// name is not shown then.
TEST(StatusDisplayTest, LongNetworkNameTakesTheTallerPlaceScanningKeepsIt) {
  EXPECT_EQ(MakeStatusDisplay(Link(100, 50, "123456789")).place, ConnectToPlace::kOneLine);
  EXPECT_EQ(MakeStatusDisplay(Link(101, 50, "1234567890")).place, ConnectToPlace::kTwoLines);
  EXPECT_EQ(MakeStatusDisplay(Link(0, 50, "1234567890")).place, ConnectToPlace::kKeep);
  // A name that fills its whole room is read no further.
  const std::string full(32, 'n');
  EXPECT_EQ(MakeStatusDisplay(Link(100, 50, full)).connectTo, full + "  00-11-22-aa-bb-cc");
}

TEST(StatusDisplayTest, ChannelOutsideTheTableIsEmpty) {
  // 0 and 15 are the nearest values on either side of channels 1 to 14, and 255 is the largest the
  // byte can hold. An index taken from the channel without a range check would read outside the
  // label table here.
  for (int channel : {0, 15, 255}) {
    LinkStatus status = Link(100, 50);
    status.set_channel(static_cast<std::uint8_t>(channel));
    EXPECT_EQ(MakeStatusDisplay(status).channel, "") << channel;
  }
}

// Four is a minimum width, not a limit: shorter numbers get leading spaces, and the minus sign
// takes one of the places, while 12345 is printed in full.
TEST(StatusDisplayTest, CountersAreSignedAndPaddedToFour) {
  EXPECT_EQ(CounterText(5), "   5");
  EXPECT_EQ(CounterText(0), "   0");
  EXPECT_EQ(CounterText(1234), "1234");
  EXPECT_EQ(CounterText(12345), "12345");
  EXPECT_EQ(CounterText(-1), "  -1");  // a counter past 2^31 reads as negative
}

// Only the bar is clamped. The percent text prints the byte as it came, so the two fields differ
// for 180.
TEST(StatusDisplayTest, SignalAboveTheBarsRangeFillsTheBar) {
  const StatusDisplay shown = MakeStatusDisplay(Link(100, 180));
  EXPECT_EQ(shown.signal, 100);
  EXPECT_EQ(shown.percent, "180%");
}

TEST(StatusDisplayTest, LostLinkClearsEveryField) {
  const StatusDisplay shown = LostLinkDisplay();
  EXPECT_EQ(shown.place, ConnectToPlace::kCleared);
  for (const std::string& text :
       {shown.connectTo, shown.channel, shown.ip, shown.txCount, shown.rxCount})
    EXPECT_EQ(text, "");
  EXPECT_EQ(shown.signal, 0);
  EXPECT_EQ(shown.percent, "N/A");
  EXPECT_FALSE(shown.signalEnabled.has_value());
}

// Entry n gets the name "ap" plus n, a bssid ending in n + 1 and a channel that wraps after 14, so
// n = 15 gives channel 2. The address is never all zeros, which the grid would treat as an empty
// row.
SurveyEntry Ap(int n, std::uint8_t signal = 40, std::uint16_t capability = 0x0010) {
  SurveyEntry entry;
  entry.set_bssid({0x00, 0x11, 0x22, 0x33, 0x44, static_cast<std::uint8_t>(n + 1)});
  entry.set_ssid("ap" + std::to_string(n));
  entry.set_channel(static_cast<std::uint8_t>(n % 14 + 1));
  entry.set_signal(signal);
  entry.set_capability(capability);
  return entry;
}

// The count field and the number of entries filled in are separate on purpose: tests can claim
// more entries than exist, or leave entries beyond the count. At most kSurveyGridRows entries are
// written.
SurveyList GridSurvey(std::uint32_t count, std::size_t filled) {
  SurveyList list;
  list.set_count(count);
  for (std::size_t i = 0; i < filled && i < kSurveyGridRows; ++i)
    EXPECT_TRUE(list.set_entry(i, Ap(static_cast<int>(i))));
  return list;
}

// Length of a reply that carries the list: 16 bytes of header and then the list. A length of 16
// alone means that no list came with it.
constexpr std::uint32_t kFullReply = 16 + SurveyList::kSize;

TEST(StatusDisplayTest, SurveyCellTexts) {
  // Numbers are right-aligned to 12 places, with the percent sign after them. A signal of 0 leaves
  // its digits out and keeps only the sign. Of the capability values here, 0x0010, 0x0002 and
  // 0x0004 read as WEP On, while 0x0001 and 0 read as WEP Off.
  const struct {
    std::uint8_t channel;
    std::uint8_t signal;
    std::uint16_t capability;
    const char* channelCell;
    const char* signalCell;
    const char* security;
  } cases[] = {
      {6, 57, 0x0010, "           6", "          57%", "    WEP On"},
      {11, 0, 0x0001, "          11", "            %", "    WEP Off"},
      {1, 5, 0x0002, "           1", "           5%", "    WEP On"},
      {14, 100, 0x0004, "          14", "          100%", "    WEP On"},
      {3, 9, 0x0000, "           3", "           9%", "    WEP Off"},
  };
  for (const auto& c : cases) {
    SurveyList list;
    list.set_count(1);
    SurveyEntry entry = Ap(0, c.signal, c.capability);
    entry.set_channel(c.channel);
    ASSERT_TRUE(list.set_entry(0, entry));
    const SurveyCells row = MakeSurveyGrid(kFullReply, list)[0];
    EXPECT_EQ(row[0], "ap0");
    EXPECT_EQ(row[1], "00-11-22-33-44-01");
    EXPECT_EQ(row[2], c.channelCell) << int(c.channel);
    EXPECT_EQ(row[3], c.signalCell) << int(c.signal);
    EXPECT_EQ(row[4], c.security) << c.capability;
  }
}

// Takes the first cell of each row, empty rows included, so an index into the result is still the
// grid row.
std::vector<std::string> Names(const std::array<SurveyCells, kSurveyGridRows>& grid) {
  std::vector<std::string> names;
  for (const SurveyCells& row : grid)
    names.push_back(row[0]);
  return names;
}

TEST(StatusDisplayTest, SurveyGridRows) {
  const std::string none;
  // A count of 20 fills the 16 rows there are; a zero bssid at position 3 leaves row 4 empty.
  SurveyList twenty = GridSurvey(20, 16);
  ASSERT_TRUE(twenty.set_entry(3, SurveyEntry()));
  const auto grid = MakeSurveyGrid(kFullReply, twenty);
  for (std::size_t i = 0; i < kSurveyGridRows; ++i) {
    if (i == 3) {
      EXPECT_EQ(grid[i], SurveyCells{}) << i;
    } else {
      // Rows keep the position of their entry: ap4 stays in row index 4 and does not move up into
      // the gap.
      EXPECT_EQ(grid[i][0], "ap" + std::to_string(i)) << i;
    }
  }
  // Entries beyond the count stay out; a reply without list or a negative count lists nothing.
  EXPECT_EQ(Names(MakeSurveyGrid(kFullReply, GridSurvey(3, 16)))[3], none);
  EXPECT_EQ(Names(MakeSurveyGrid(kFullReply, GridSurvey(3, 16)))[2], "ap2");
  // Three ways to get an empty grid: a header-only reply, the count 0x80000001, which is
  // -2147483647 as a signed number, and a count of zero although the entries are filled.
  for (const auto& grid2 : {MakeSurveyGrid(16, GridSurvey(3, 3)),
                            MakeSurveyGrid(kFullReply, GridSurvey(0x80000001U, 16)),
                            MakeSurveyGrid(kFullReply, GridSurvey(0, 16))}) {
    for (const SurveyCells& row : grid2)
      EXPECT_EQ(row, SurveyCells{});
  }
}

// The same count that empties the grid lists every entry here, because it is read unsigned and
// then bounded by the 16 entries. The unnamed entry 1 drops out, which leaves 15 names.
TEST(StatusDisplayTest, DropDownNamesReadTheCountUnsigned) {
  SurveyList list = GridSurvey(0x80000001U, 16);
  SurveyEntry unnamed = Ap(1);
  unnamed.set_ssid("");
  ASSERT_TRUE(list.set_entry(1, unnamed));
  SurveyEntry zeroBssid;
  zeroBssid.set_ssid("hidden");
  ASSERT_TRUE(list.set_entry(2, zeroBssid));
  const std::vector<std::string> names = SurveyNetworkNames(kFullReply, list);
  ASSERT_EQ(names.size(), 15U);
  EXPECT_EQ(names[0], "ap0");
  // Entry 2 moves up into the place of the unnamed one. Its zero bssid does not exclude it, unlike
  // in the grid, where such a row stays empty.
  EXPECT_EQ(names[1], "hidden");
  EXPECT_EQ(names[14], "ap15");
  EXPECT_TRUE(SurveyNetworkNames(16, list).empty());
  EXPECT_EQ(SurveyNetworkNames(kFullReply, GridSurvey(2, 16)).size(), 2U);
}

}  // namespace
}  // namespace kx
