// IP address texts as the Configuration page's masked edits hold them ("192.168.  0.  1").
//
// A text is read like the C format "%d.%d.%d.%d" after its spaces are removed: each number may
// have leading white space (tab, line end, ...) and a sign, the dots must follow the numbers
// directly, and anything after the fourth number is ignored. A number outside the range of a
// 32-bit int counts as unreadable.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace kx {

// The text without its space characters (0x20 only; other white space stays).
std::string StripSpaces(std::string_view text);

// True when four numbers can be read, each lies in 0..255, and not all four are 255.
bool IsValidIpText(std::string_view text);

// Reads four numbers as IsValidIpText does and stores the low 8 bits of each, first number into
// octets[0]. When four numbers cannot be read, returns false and leaves octets unchanged. No
// range check: 256 stores 0 and -1 stores 255.
bool ParseIpText(std::string_view text, std::span<std::uint8_t, 4> octets);

// "%d.%d.%d.%d" of the four octets as unsigned numbers, e.g. "192.168.0.1".
std::string FormatIp(std::span<const std::uint8_t, 4> octets);

}  // namespace kx
