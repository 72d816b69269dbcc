// The configuration block and the firmware image a simulated bridge leaves the factory with.
//
// Bytes that the utility never interprets are filled with a fixed pattern rather than zeros, so a
// utility that does not carry them unchanged from read to write-back is caught. Both are
// deterministic functions of the settings.
#pragma once

#include <cstdint>
#include <vector>

#include "device/records.h"
#include "sim/bridge_settings.h"

namespace kx::sim {

// Default image length: the 424-byte header and a body.
inline constexpr std::uint32_t kFactoryImageSize = 32768;

// Name, password, SSID, channel, region and MAC address from the settings; channel mask 0x07FF,
// DHCP on with the fixed address 192.168.1.250/24 and gateway 192.168.1.1 held in both copies,
// infrastructure mode, WEP off, authentication Auto; a valid crc.
DeviceConfig FactoryConfig(const BridgeSettings& settings);

// An image of kFactoryImageSize bytes whose header carries the settings' firmware texts and the
// vendor and product texts of a valid image.
std::vector<std::uint8_t> FactoryImage(const BridgeSettings& settings);

// A valid image of `size` bytes (at least the header's 424) with the given firmware texts; the
// body is a pattern seeded by the version text.
std::vector<std::uint8_t> BuildImage(std::uint32_t size, std::string_view version,
                                     std::string_view date, std::string_view time,
                                     std::string_view vendor, std::string_view product);

}  // namespace kx::sim
