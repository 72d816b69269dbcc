// The configuration block in the words of `kx520ctl set`: an ordered list of named fields, each
// with the value text the matching option takes (`"wep": "128"`, `"auth": "auto"`,
// `"region": "Japan"`). This is the one place that turns a block into these words; commands
// that print or compare settings by name (diff, and JSON output) take them from here.
//
// Secrets (the bridge password and the four WEP keys) are in the list with their values, so that
// two blocks can be compared, and carry the secret flag: whoever prints a field must show a
// secret's value nowhere, not even its length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "device/records.h"

namespace kx {

struct ConfigField {
  std::string_view key;  // snake_case, as JSON keys and option names use it: "default_key"
  std::string value;     // the text the option takes; for a secret, its value (never printed)
  bool secret = false;
};

// The fields of `config`, always the same keys in the order of `kx520ctl config`:
//   name, ssid ("ANY" for any network), region (a region name, "none" when none is chosen,
//   "unknown (N)" for a code this utility does not know), dhcp ("on" or "off"), ip, netmask,
//   gateway, network_mode ("infrastructure" or "adhoc"), channel (its number), mac,
//   wep ("off", "64" or "128"), auth ("auto", "open" or "shared"), default_key ("1".."4", "none"
//   for an index outside them), key1..key4 (secret: lowercase hexadecimal, 10 digits for 64-bit
//   keys and 26 for 128-bit ones, all 28 of the slot's key bytes while no key type is chosen),
//   password (secret).
std::vector<ConfigField> ConfigFields(const DeviceConfig& config);

// A field whose value differs between two blocks. For a secret, `a` and `b` are left empty.
struct FieldDifference {
  std::string_view key;
  std::string a;
  std::string b;
  bool secret = false;
};

// The fields whose values differ between `a` and `b`, in ConfigFields order; empty when every
// field is the same (bytes that no field names are not compared).
std::vector<FieldDifference> DiffConfigFields(const DeviceConfig& a, const DeviceConfig& b);

}  // namespace kx
