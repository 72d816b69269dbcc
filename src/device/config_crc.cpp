#include "device/config_crc.h"

namespace kx {
namespace {

constexpr CrcTable MakeCrc32Table() {
  CrcTable table{};
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

constinit const CrcTable kCrc32Table = MakeCrc32Table();

std::uint32_t ConfigCrc(std::uint32_t start, Bytes data, const CrcTable& table) {
  std::uint32_t h = start;
  for (const std::uint8_t b : data)
    h = table[(b ^ h) & 0xFFU] ^ (h >> 8);
  return h;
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
