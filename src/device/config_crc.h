// The CRC-32 that guards the configuration block.
//
// ConfigCrc is the reflected CRC-32 register update (polynomial 0xEDB88320), with a caller-chosen
// start value and no final inversion: with start 0xFFFFFFFF it is the published CRC-32 before its
// final XOR. It is computed with zlib, whose crc32 inverts before and after the update. The bridge
// accepts a committed block only when the u32 at offset 4084 equals ConfigCrc(0x5A5A5A5A, bytes
// 0..4083).
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "device/records.h"

namespace kx {

inline constexpr std::uint32_t kConfigCrcStart = 0x5A5A5A5A;

// For each byte b of data: h = table[(b ^ h) & 0xFF] ^ (h >> 8), starting from h = start, with
// the published CRC-32 table. Returns start for empty data. Reads only data.
std::uint32_t ConfigCrc(std::uint32_t start, Bytes data);

// The crc the block should carry: ConfigCrc(0x5A5A5A5A, bytes 0..4083).
std::uint32_t ComputeConfigCrc(const DeviceConfig& config);

// Stores ComputeConfigCrc into the crc field (offset 4084, little-endian) and returns it. Nothing
// else changes; bytes 4088..4095 keep their values.
std::uint32_t StampConfigCrc(DeviceConfig& config);

// True when the crc field matches bytes 0..4083.
bool ConfigCrcMatches(const DeviceConfig& config);

}  // namespace kx
