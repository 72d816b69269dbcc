/*
 * Both builders lay down a repeatable pattern first and then write the meaningful fields over it,
 * so a byte that no setter touches keeps its pattern value. FactoryConfig ends with the crc.
 * FactoryImage hands the settings' texts to BuildImage, which edits the header in a separate
 * record and copies it back over the image.
 */
#include "sim/factory_defaults.h"

#include <algorithm>

#include "device/config_crc.h"

namespace kx::sim {
namespace {

// A byte pattern that differs from zero and from its neighbours almost everywhere.
void FillPattern(MutableBytes bytes, std::uint32_t seed) {
  std::uint32_t x = seed | 1U;
  for (auto& b : bytes) {
    x = x * 1103515245U + 12345U;
    // Bits 16 to 23 are used because the low bits of such a generator repeat quickly; the lowest
    // merely alternates.
    b = static_cast<std::uint8_t>(x >> 16);
  }
}

// FNV-1a hash: equal version texts give equal image bodies. The cast prevents sign extension of
// bytes above 127.
std::uint32_t TextSeed(std::string_view text) {
  std::uint32_t h = 2166136261U;
  for (const char c : text)
    h = (h ^ static_cast<std::uint8_t>(c)) * 16777619U;
  return h;
}

}  // namespace

DeviceConfig FactoryConfig(const BridgeSettings& s) {
  DeviceConfig config;
  FillPattern(config.bytes(), 0xC0F1C0F1U);
  constexpr IpOctets kAddress{192, 168, 1, 250};
  constexpr IpOctets kMask{255, 255, 255, 0};
  constexpr IpOctets kGateway{192, 168, 1, 1};

  config.set_macAddress(s.mac);
  config.set_channelMask(0x07FF);
  config.set_ipAddress2(kAddress);
  config.set_subnetMask2(kMask);
  config.set_gateway2(kGateway);
  config.set_domainCode(0x10);
  config.set_ipSettings2Flag(1);
  config.set_bridgeName(s.name);
  config.set_password(s.password);
  config.set_ssid(s.ssid);
  config.set_channel(s.channel);
  config.set_wepType(kWepTypeNone);
  config.set_wepEnabled(0);
  config.set_defaultKeyIndex(0);
  // The pattern also filled the key slots, so they need clearing even though WEP is off.
  for (std::size_t i = 0; i < layout::config::kWepKeyCount; ++i) {
    const MutableBytes slot = config.wepKeyBytes(i);
    std::fill(slot.begin(), slot.end(), std::uint8_t{0});
  }
  config.set_ipSettingsMark(15);
  config.set_dhcpEnabled(kDhcpOn);
  config.set_region(s.region);
  config.set_ipAddress(kAddress);
  config.set_subnetMask(kMask);
  config.set_gateway(kGateway);
  config.set_networkMode(kNetworkModeInfrastructure);
  config.set_authType(kAuthAuto);
  // Must come after the last setter, or the crc would not match the block.
  StampConfigCrc(config);
  return config;
}

std::vector<std::uint8_t> BuildImage(std::uint32_t size, std::string_view version,
                                     std::string_view date, std::string_view time,
                                     std::string_view vendor, std::string_view product) {
  // Asking for 100 bytes yields 424, so the header fits; set_imageSize below records the raised
  // value.
  size = std::max<std::uint32_t>(size, layout::image::kSize);
  std::vector<std::uint8_t> image(size);
  FillPattern(image, TextSeed(version));
  ImageHeader header;
  header.Assign(Bytes(image).first(layout::image::kSize));
  header.set_imageSize(size);
  header.set_firmwareDate(date);
  header.set_firmwareTime(time);
  header.set_firmwareVersion(version);
  header.set_firmwareVendor(vendor);
  header.set_firmwareProduct(product);
  std::copy(header.bytes().begin(), header.bytes().end(), image.begin());
  return image;
}

std::vector<std::uint8_t> FactoryImage(const BridgeSettings& s) {
  return BuildImage(kFactoryImageSize, s.firmwareVersion, s.firmwareDate, s.firmwareTime, s.vendor,
                    s.product);
}

}  // namespace kx::sim
