#include "device/config_crc.h"

#include <zlib.h>

namespace kx {
std::uint32_t ConfigCrc(std::uint32_t start, Bytes data) {
  // zlib's crc32 is ~update(~crc, data); the block's CRC is the bare update.
  return ~static_cast<std::uint32_t>(::crc32_z(~start, data.data(), data.size()));
}

std::uint32_t ComputeConfigCrc(const DeviceConfig& config) {
  return ConfigCrc(kConfigCrcStart, config.bytes().first<layout::config::kCrcCovered>());
}

std::uint32_t StampConfigCrc(DeviceConfig& config) {
  const std::uint32_t crc = ComputeConfigCrc(config);
  config.set_crc(crc);
  return crc;
}

bool ConfigCrcMatches(const DeviceConfig& config) {
  return config.crc() == ComputeConfigCrc(config);
}

}  // namespace kx
