// What the shells' completion of kx520ctl offers for a BRIDGE: the names of the inventory and the
// MAC addresses of the bridges that the last `kx520ctl list` found, which `list` remembers in
// the user's cache folder ($XDG_CACHE_HOME/kx520/last-list). The shells ask the hidden command
// `kx520ctl __complete bridges` for them, so that none of them reads TOML.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace kx {

// The name of the file in this utility's cache folder (AppCacheFolder) that `list` writes.
inline constexpr std::string_view kListCacheFileName = "last-list";

// A bridge that `list` found: its MAC address and the name it answered with.
struct ListedBridge {
  MacAddress mac{};
  std::string name;
};

// The text of the remembered list: one line per bridge, its MAC address, a tab and its name (a
// tab or line break in the name becomes a blank). Nothing secret.
std::string ListCacheText(const std::vector<ListedBridge>& bridges);

// Writes ListCacheText into `file` (readable by the user only), creating its folder. False when
// it cannot be written: the list is only an aid to completion, and its caller goes on.
bool RememberList(const std::filesystem::path& file, const std::vector<ListedBridge>& bridges);

// The candidates for a BRIDGE, one each: the names of the [bridge.NAME] tables of
// `inventoryText` (none when it is no TOML), then the MAC addresses of `listText`.
std::vector<std::string> BridgeCandidates(std::string_view inventoryText,
                                          std::string_view listText);

}  // namespace kx
