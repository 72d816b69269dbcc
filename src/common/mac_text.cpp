/*
 * Converts MAC addresses between text and six bytes. One parser and one formatter serve every
 * form, with '\0' standing for no separator; the public functions only choose the separator.
 */
#include "common/mac_text.h"

namespace kx {
namespace {

constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Six groups of two digits, each but the first after `separator`; '\0' means none.
std::optional<MacAddress> ParseGroups(std::string_view text, char separator) {
  const std::size_t step = separator == '\0' ? 2 : 3;
  // With a separator the length must be 6 * 3 - 1 = 17, without one 6 * 2 - 0 = 12. This also
  // keeps every index below in range.
  if (text.size() != 6 * step - (step - 2)) return std::nullopt;
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const std::size_t at = step * i;
    // Group 2 of "00-1a-2b-..." starts at 6, so its separator is at 5.
    if (i != 0 && separator != '\0' && text[at - 1] != separator) return std::nullopt;
    const auto high = HexValue(text[at]);
    const auto low = HexValue(text[at + 1]);
    if (!high || !low) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>((*high << 4) | *low);
  }
  return mac;
}

// Without a separator ('\0') the digits follow each other.
std::string Format(std::span<const std::uint8_t, 6> mac, char separator) {
  std::string text;
  text.reserve(17);
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i != 0 && separator != '\0') text.push_back(separator);
    text.push_back(kLowerHexDigits[mac[i] >> 4]);
    text.push_back(kLowerHexDigits[mac[i] & 0x0F]);
  }
  return text;
}

}  // namespace

std::optional<MacAddress> ParseMac(std::string_view text) {
  // Checked before text[2] is read, which a shorter text might not have.
  if (text.size() != 17) return std::nullopt;
  const char separator = text[2];
  if (separator != '-' && separator != ':') return std::nullopt;
  return ParseGroups(text, separator);
}

std::optional<MacAddress> ParseMacOrDigits(std::string_view text) {
  // The two forms differ in length, 12 against 17, so no text fits both.
  if (std::optional<MacAddress> mac = ParseGroups(text, '\0')) return mac;
  return ParseMac(text);
}

std::string FormatMac(std::span<const std::uint8_t, 6> mac) {
  return Format(mac, '-');
}

std::string FormatMacColons(std::span<const std::uint8_t, 6> mac) {
  return Format(mac, ':');
}

std::string FormatMacDigits(std::span<const std::uint8_t, 6> mac) {
  return Format(mac, '\0');
}

}  // namespace kx
