// The static tables of the settings screens (regions, channels). The MAC address texts they show
// come with them from common/mac_text.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/mac_text.h"

namespace kx {

inline constexpr std::size_t kRegionCount = 12;
inline constexpr std::size_t kChannelCount = 14;

// The region list, in list order: list index i shows RegionNames[i].
inline constexpr std::array<std::string_view, kRegionCount> RegionNames = {
    "-Select Region-", "Africa", "Asia",  "Australia", "Canada",        "Europe",
    "France",          "Israel", "Japan", "Mexico",    "South America", "USA",
};

// The value stored in the configuration's region field for list index i (it is i).
inline constexpr std::array<int, kRegionCount> RegionCodes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The channel list's item texts; entry i names channel i + 1.
inline constexpr std::array<std::string_view, kChannelCount> ChannelNames = {
    "CH01", "CH02", "CH03", "CH04", "CH05", "CH06", "CH07",
    "CH08", "CH09", "CH10", "CH11", "CH12", "CH13", "CH14",
};

// Channel number and centre frequency for the Status page; entry i is channel i + 1. The
// two-digit channels have no blank before the slash.
inline constexpr std::array<std::string_view, kChannelCount> ChannelLabels = {
    "1 / 2.412GHz", "2 / 2.417GHz", "3 / 2.422GHz", "4 / 2.427GHz", "5 / 2.432GHz",
    "6 / 2.437GHz", "7 / 2.442GHz", "8 / 2.447GHz", "9 / 2.452GHz", "10/ 2.457GHz",
    "11/ 2.462GHz", "12/ 2.467GHz", "13/ 2.472GHz", "14/ 2.484GHz",
};

// Which channel each item of the channel list stands for: entry j holds the channel number
// shown as item j, -1 until a display has put an item there. A display overwrites only the
// entries of the items it adds; later entries keep older values. One instance lives with the
// settings screens' state (it is not a global).
struct OfferedChannels {
  std::array<int, kChannelCount> entries = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace kx
