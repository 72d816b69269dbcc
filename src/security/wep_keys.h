// WEP keys: generating the four key texts from a passphrase, and writing a typed key text into a
// 20-byte key record of the configuration block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kx {

inline constexpr std::size_t kWep64KeyBytes = 5;
inline constexpr std::size_t kWep128KeyBytes = 13;
inline constexpr std::size_t kWepKeyRecordSize = 20;

// Key1 to Key4, each 2 * keyBytes upper-case hexadecimal digits, or all four empty.
using WepKeyTexts = std::array<std::string, 4>;

// Turns a passphrase (its 8-bit bytes as typed) into four key texts. keyBytes 5 runs the 64-bit
// generator (every character folded into an LCG seed; four keys cut from one 20-byte sequence),
// keyBytes 13 the 128-bit one (the MD5 digest of the passphrase repeated to 64 bytes, first 13
// bytes, the same key four times). An empty passphrase, or any keyBytes other than 5 or 13,
// gives four empty texts. Keeps no state between calls.
WepKeyTexts GenerateWepKeys(std::string_view passphrase, std::size_t keyBytes);

// Writes a key text into a key record for a key of n bytes (n = 5 or 13):
//   bytes 0..2        0
//   bytes 3..2+n      key byte k = value of the digit pair at text positions 2k, 2k+1
//                     (high nibble first, "0"-"9", "A"-"F", "a"-"f")
//   bytes 3+n..5+n    0
//   bytes 6+n..19     not written
// A key byte whose pair is incomplete (the text ends before it) or not two hexadecimal digits is
// written as 0; digits beyond the first 2n are not looked at. Reads no character beyond the
// text. With n other than 5 or 13 the record is left untouched.
// Returns true when the text is exactly 2n hexadecimal digits, i.e. the record holds that key.
bool KeyTextToRecord(std::string_view text, std::size_t n,
                     std::span<std::uint8_t, kWepKeyRecordSize> record);

// True when text is exactly 2n hexadecimal digits, either case.
bool IsHexKeyText(std::string_view text, std::size_t n);

}  // namespace kx
