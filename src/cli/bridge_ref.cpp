#include "cli/bridge_ref.h"

#include <charconv>
#include <string>
#include <vector>

#include "cli/render.h"
#include "settings/tables.h"

namespace kx {

namespace {

const char* const kSeeList = "run kx520ctl list to see the bridges that answer.";

}  // namespace

bool ResolveBridge(std::string_view ref, std::span<const BridgeEntry> entries, int& position,
                   CliError& error) {
  const std::string shown = Printable(ref);
  if (const std::optional<MacAddress> mac = ParseMac(ref)) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].info.address.Mac() == *mac) {
        position = static_cast<int>(i);
        return true;
      }
    }
    // A bridge that came back from another address still carries its identity.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].info.identity == *mac) {
        position = static_cast<int>(i);
        return true;
      }
    }
    error = {ExitCode::kNoSuchBridge,
             "No bridge with the MAC address " + FormatMac(*mac) + " answered; " + kSeeList};
    return false;
  }

  std::vector<std::size_t> named;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].info.Name() == ref) named.push_back(i);
  }
  if (named.size() == 1) {
    position = static_cast<int>(named.front());
    return true;
  }
  if (named.size() > 1) {
    std::string macs;
    for (std::size_t i : named) {
      if (!macs.empty()) macs += ", ";
      macs += FormatMac(entries[i].info.address.Mac());
    }
    error = {ExitCode::kNoSuchBridge, "Several bridges are named \"" + shown + "\" (" + macs +
                                          "); name one of them by its MAC address instead."};
    return false;
  }

  int number = 0;
  const auto [end, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), number);
  if (!ref.empty() && ec == std::errc() && end == ref.data() + ref.size() && number >= 1 &&
      static_cast<std::size_t>(number) <= entries.size()) {
    position = number - 1;
    return true;
  }
  error = {ExitCode::kNoSuchBridge, "No bridge named \"" + shown + "\" answered; " + kSeeList};
  return false;
}

}  // namespace kx
