/*
 * Words a configuration block as an ordered list of named texts and compares two blocks through
 * those lists. Values come partly from the ConfigView and partly from the block itself, where
 * small helpers choose the word for a code. The comparison pairs entries by position, so
 * ConfigFields must give the same keys in the same order for every block.
 */
#include "settings/config_fields.h"

#include <algorithm>
#include <iterator>

#include "security/wep_keys.h"
#include "settings/device_views.h"
#include "settings/ip_text.h"
#include "settings/tables.h"

namespace kx {

namespace {

std::string RegionWord(std::uint8_t region) {
  // Zero and the codes from kFirstUnknownRegion up are answered before the lookup, so neither is
  // used as an index into RegionNames.
  if (region == 0) return "none";
  if (region >= kFirstUnknownRegion) return "unknown (" + std::to_string(region) + ")";
  return std::string(RegionNames[region]);
}

std::string WepWord(const DeviceConfig& config) {
  // The off switch wins over whatever key type the block still stores.
  if (!config.wepOn()) return "off";
  return config.wepType() == kWepType64 ? "64" : "128";
}

std::string AuthWord(std::uint8_t authType) {
  switch (authType) {
    case kAuthOpenSystem:
      return "open";
    case kAuthSharedKey:
      return "shared";
    default:
      return "auto";
  }
}

// The key of slot i as `set --keyN` takes it: as long as the block's key type says, or every key
// byte the slot has room for while it says none.
std::string KeyHex(const DeviceConfig& config, std::size_t i) {
  std::size_t length = layout::wep_key::kMaxKeyBytes;
  if (config.wepType() == kWepType64) length = kWep64KeyBytes;
  if (config.wepType() == kWepType128) length = kWep128KeyBytes;
  static constexpr char kDigits[] = "0123456789abcdef";
  const WepKeyRecord slot = config.wepKey(i);
  std::string text;
  for (const std::uint8_t byte : slot.key(length)) {
    // High half first: byte 0xA5 gives "a5", so 5 key bytes make 10 digits and 13 make 26.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace

std::vector<ConfigField> ConfigFields(const DeviceConfig& config) {
  const ConfigView view = MakeConfigView(config);
  std::vector<ConfigField> fields = {
      {"name", view.bridgeName},
      {"ssid", view.ssid},
      {"region", RegionWord(config.region())},
      {"dhcp", view.dhcp ? "on" : "off"},
      {"ip", FormatIp(view.ipAddress)},
      {"netmask", FormatIp(view.subnetMask)},
      {"gateway", FormatIp(view.gateway)},
      {"network_mode", view.infrastructure ? "infrastructure" : "adhoc"},
      {"channel", std::to_string(view.channel)},
      {"mac", FormatMac(config.macAddress())},
      {"wep", WepWord(config)},
      {"auth", AuthWord(config.authType())},
      {"default_key", view.defaultKey ? std::to_string(*view.defaultKey) : "none"},
  };
  static constexpr std::string_view kKeyNames[] = {"key1", "key2", "key3", "key4"};
  static_assert(std::size(kKeyNames) == layout::config::kWepKeyCount);
  for (std::size_t i = 0; i < layout::config::kWepKeyCount; ++i) {
    fields.push_back({kKeyNames[i], KeyHex(config, i), true});
  }
  fields.push_back({"password", config.password(), true});
  return fields;
}

std::vector<FieldDifference> DiffConfigFields(const DeviceConfig& a, const DeviceConfig& b) {
  std::vector<ConfigField> x = ConfigFields(a);
  std::vector<ConfigField> y = ConfigFields(b);
  std::vector<FieldDifference> differences;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i].value == y[i].value) continue;
    if (x[i].secret) {
      // Only the key and the flag are passed on. The length of a WEP key's text follows the key
      // type, so a move from 64 to 128 bits reports all four keys even with unchanged bytes: 10
      // digits against 26.
      differences.push_back({x[i].key, "", "", true});
    } else {
      differences.push_back({x[i].key, x[i].value, y[i].value, false});
    }
  }
  // The secrets' values go no further than this function.
  for (std::vector<ConfigField>* fields : {&x, &y}) {
    for (ConfigField& field : *fields) {
      if (field.secret) std::fill(field.value.begin(), field.value.end(), '\0');
    }
  }
  // The keys are views of string literals, so they stay valid after both lists are gone.
  return differences;
}

}  // namespace kx
