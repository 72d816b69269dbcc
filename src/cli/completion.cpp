/*
 * Stores the bridges of one listing as tab-separated lines in a file, and turns such text,
 * together with an inventory's TOML, back into the words a shell can offer. ListCacheText and
 * BridgeCandidates share the line format: a MAC address up to the first tab, then a name the
 * reader ignores. Unparsable TOML or a line without a valid address yields fewer candidates, not
 * an error.
 */
#include "cli/completion.h"

#include <sys/stat.h>

#include <toml++/toml.h>
#include <algorithm>
#include <sstream>

#include "common/file_io.h"
#include "common/mac_text.h"
#include "common/user_folders.h"

namespace kx {

std::string ListCacheText(const std::vector<ListedBridge>& bridges) {
  std::string text;
  for (const ListedBridge& bridge : bridges) {
    std::string name = bridge.name;
    // A line break left in a name would start a line of its own, which BridgeCandidates would read
    // as another entry.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    text += FormatMac(bridge.mac) + "\t" + name + "\n";
  }
  return text;
}

bool RememberList(const std::filesystem::path& file, const std::vector<ListedBridge>& bridges) {
  if (CreateFolders(file.parent_path()) != 0) return false;
  const std::string text = ListCacheText(bridges);
  const Bytes bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return WriteFileAtomically(file, bytes, S_IRUSR | S_IWUSR).ok();
}

std::vector<std::string> BridgeCandidates(std::string_view inventoryText,
                                          std::string_view listText) {
  std::vector<std::string> candidates;
  const auto add = [&candidates](std::string candidate) {
    // The linear search drops duplicates yet keeps the order of arrival, so inventory names stay
    // ahead of addresses.
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  };
  toml::table inventory;
  try {
    inventory = toml::parse(inventoryText);
  } catch (const toml::parse_error&) {
    // An inventory that cannot be read offers no names; the command that uses it says why.
  }
  if (const toml::table* tables = inventory["bridge"].as_table()) {
    for (const auto& [name, entry] : *tables) {
      if (entry.is_table()) add(std::string(name.str()));
    }
  }
  std::istringstream lines{std::string(listText)};
  for (std::string line; std::getline(lines, line);) {
    // Without a tab, find gives npos and substr takes the whole line, so a bare address still
    // counts.
    const std::string_view mac = std::string_view(line).substr(0, line.find('\t'));
    if (ParseMac(mac)) add(std::string(mac));
  }
  return candidates;
}

}  // namespace kx
