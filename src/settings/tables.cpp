/*
 * Turns six-byte hardware addresses into 17-character text and back; what FormatMac writes, with
 * dashes, ParseMac reads, and it takes colons too.
 */
#include "settings/tables.h"

namespace kx {
namespace {

constexpr char kLowerHexDigits[] = "0123456789abcdef";

}  // namespace

std::string FormatMac(std::span<const std::uint8_t, 6> mac) {
  std::string text;
  text.reserve(17);
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i != 0) text.push_back('-');
    text.push_back(kLowerHexDigits[mac[i] >> 4]);
    text.push_back(kLowerHexDigits[mac[i] & 0x0F]);
  }
  return text;
}

std::optional<MacAddress> ParseMac(std::string_view text) {
  // Six groups "hh" and five separators: 17 characters.
  if (text.size() != 17) return std::nullopt;
  // The first separator fixes the one the other four must match, so a text mixing '-' and ':' is
  // refused.
  const char separator = text[2];
  if (separator != '-' && separator != ':') return std::nullopt;
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    // Group i starts at 3 * i: group 5 reads characters 15 and 16, the last two.
    const std::size_t at = 3 * i;
    if (i != 0 && text[at - 1] != separator) return std::nullopt;
    const auto high = HexValue(text[at]);
    const auto low = HexValue(text[at + 1]);
    if (!high || !low) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>((*high << 4) | *low);
  }
  return mac;
}

}  // namespace kx
