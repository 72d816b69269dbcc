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
}  // namespace
}  // namespace kx
