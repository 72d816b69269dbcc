#include "settings/ip_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace kx {
namespace {

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// One "%d" conversion at text[pos]: white space, an optional sign, at least one digit. Moves pos
// past the number. Fails on no digits and on a value outside the range of int.
std::optional<int> ScanInt(std::string_view text, std::size_t& pos) {
  std::size_t at = pos;
  while (at < text.size() && IsWhiteSpace(text[at]))
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at >= text.size() || !IsDigit(text[at])) return std::nullopt;

  // The magnitude may reach |INT_MIN|; anything larger is out of range.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t magnitude = 0;
  bool overflow = false;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    if (!overflow) {
      magnitude = magnitude * 10 + (text[at] - '0');
      overflow = magnitude > kLimit;
    }
  }
  if (overflow) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int>::max()) return std::nullopt;
  pos = at;
  return static_cast<int>(value);
}

std::optional<std::array<int, 4>> ScanIp(std::string_view text) {
  const std::string stripped = StripSpaces(text);
  std::array<int, 4> numbers{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) {
      if (pos >= stripped.size() || stripped[pos] != '.') return std::nullopt;
      ++pos;
    }
    const auto number = ScanInt(stripped, pos);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  return numbers;
}

}  // namespace

std::string StripSpaces(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (c != ' ') result.push_back(c);
  }
  return result;
}

bool IsValidIpText(std::string_view text) {
  const auto numbers = ScanIp(text);
  if (!numbers) return false;
  const bool inRange =
      std::all_of(numbers->begin(), numbers->end(), [](int n) { return n >= 0 && n <= 255; });
  const bool allOnes =
      std::all_of(numbers->begin(), numbers->end(), [](int n) { return n == 255; });
  return inRange && !allOnes;
}

bool ParseIpText(std::string_view text, std::span<std::uint8_t, 4> octets) {
  const auto numbers = ScanIp(text);
  if (!numbers) return false;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    // Conversion to an unsigned type keeps the low 8 bits (two's complement for negatives).
    octets[i] = static_cast<std::uint8_t>((*numbers)[i]);
  }
  return true;
}

std::string FormatIp(std::span<const std::uint8_t, 4> octets) {
  std::string text;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i != 0) text.push_back('.');
    text += std::to_string(octets[i]);
  }
  return text;
}

}  // namespace kx
