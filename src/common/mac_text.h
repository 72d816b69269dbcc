// MAC addresses as text: the one parser and the two printed forms.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace kx {

// Six two-digit hexadecimal groups separated all by dashes or all by colons, digits in either
// case ("00-1A-2b-..." or "00:1a:2B:..."). Nothing else is accepted, no surrounding blanks
// either.
std::optional<MacAddress> ParseMac(std::string_view text);

// What ParseMac accepts, or twelve hexadecimal digits without separators ("024b58000001"): a
// bridge identity as the simulator's options take it.
std::optional<MacAddress> ParseMacOrDigits(std::string_view text);

// "aa-bb-cc-dd-ee-ff", lower-case: how the window and kx520ctl show an address.
std::string FormatMac(std::span<const std::uint8_t, 6> mac);

// "aa:bb:cc:dd:ee:ff", lower-case: how the simulator and the frame log show an address.
std::string FormatMacColons(std::span<const std::uint8_t, 6> mac);

// "aabbccddeeff", lower-case: the twelve-digit form ParseMacOrDigits also reads, as the simulator
// names a bridge's state files.
std::string FormatMacDigits(std::span<const std::uint8_t, 6> mac);

}  // namespace kx
