#include "settings/tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kx {
namespace {

// The region list is searched by its texts (the first match wins), so every name must be
// distinct, and list index i must store code i.
TEST(RegionTables, NamesAreDistinctAndCodesFollowTheListOrder) {
  const std::set<std::string_view> names(RegionNames.begin(), RegionNames.end());
  EXPECT_EQ(names.size(), RegionNames.size());
  EXPECT_EQ(RegionNames.front(), "-Select Region-");
  for (std::size_t i = 0; i < RegionCodes.size(); ++i)
    EXPECT_EQ(RegionCodes[i], static_cast<int>(i));
}

// Channel c of the 2.4 GHz band is centred on 2407 + 5c MHz, except channel 14 at 2484 MHz.
TEST(ChannelTables, NamesAndLabelsFollowTheBandPlan) {
  for (int channel = 1; channel <= 14; ++channel) {
    SCOPED_TRACE(channel);
    const auto i = static_cast<std::size_t>(channel - 1);
    const int mhz = channel == 14 ? 2484 : 2407 + 5 * channel;
    char name[8];
    std::snprintf(name, sizeof name, "CH%02d", channel);
    char label[32];
    std::snprintf(label, sizeof label, "%-2d/ %d.%03dGHz", channel, mhz / 1000, mhz % 1000);
    EXPECT_EQ(ChannelNames[i], name);
    EXPECT_EQ(ChannelLabels[i], label);
  }
  EXPECT_EQ(ChannelLabels[8], "9 / 2.452GHz");
  EXPECT_EQ(ChannelLabels[9], "10/ 2.457GHz");
}

TEST(OfferedChannels, StartAllUnset) {
  const OfferedChannels offered;
  for (const int channel : offered.entries)
    EXPECT_EQ(channel, -1);
}

TEST(FormatMac, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(FormatMac(MacAddress{0x00, 0x0A, 0xBC, 0xDE, 0xF0, 0x01}), "00-0a-bc-de-f0-01");
  EXPECT_EQ(FormatMac(MacAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "ff-ff-ff-ff-ff-ff");
  const std::uint8_t record[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  EXPECT_EQ(FormatMac(std::span<const std::uint8_t, 6>(record, 6)), "12-34-56-78-9a-bc");
}

TEST(ParseMac, DashesOrColonsInAnyCase) {
  const MacAddress expected{0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xEF};
  for (const char* text : {"00-1a-2b-c3-d4-ef", "00:1A:2B:C3:D4:EF", "00-1A-2b-C3-d4-Ef"}) {
    SCOPED_TRACE(text);
    const auto mac = ParseMac(text);
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ(*mac, expected);
  }
  EXPECT_EQ(ParseMac(FormatMac(expected)), expected);
}

TEST(ParseMac, RefusesAnythingElse) {
  for (const char* text : {
           "",
           "00-1a-2b-c3-d4",        // five groups
           "00-1a-2b-c3-d4-ef-01",  // seven groups
           "00-1a-2b:c3-d4-ef",     // mixed separators
           "00.1a.2b.c3.d4.ef",     // other separator
           "0-01a-2b-c3-d4-ef",     // groups of other widths
           "00-1a-2b-c3-d4-eg",     // not hexadecimal
           " 00-1a-2b-c3-d4-ef",    // surrounding blanks
           "00-1a-2b-c3-d4-ef ",
           "001a2bc3d4ef",  // no separators
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseMac(text).has_value());
  }
}

}  // namespace
}  // namespace kx
