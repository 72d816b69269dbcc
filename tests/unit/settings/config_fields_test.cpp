// The configuration block in the words of kx520ctl set.
#include "settings/config_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kx {
namespace {

// Checks how a configuration block is turned into a list of keys and printable values, and how two
// blocks are compared through that list. Most tests build a block with Block, pass it through
// Values and look fields up by key. The map made by Values forgets the order of the fields, so the
// tests that care about order walk the returned lists themselves. Secrets appear in full in the
// field list but are left blank in the differences.
std::map<std::string, std::string> Values(const DeviceConfig& config) {
  std::map<std::string, std::string> values;
  for (const ConfigField& field : ConfigFields(config))
    values[std::string(field.key)] = field.value;
  return values;
}

// The adjustment runs after the region is set to 11, so a case about regions can replace it while
// the other cases keep a known one.
DeviceConfig Block(const std::function<void(DeviceConfig&)>& adjust) {
  DeviceConfig config;
  config.set_region(11);
  adjust(config);
  return config;
}

TEST(ConfigFieldsTest, KeysComeInOneOrderAndOnlyKeysAndPasswordAreSecret) {
  std::vector<std::string> keys;
  std::vector<std::string> secrets;
  for (const ConfigField& field : ConfigFields(DeviceConfig())) {
    keys.emplace_back(field.key);
    // Keys and secrets are gathered in the same pass, so the second list keeps the order of the
    // first.
    if (field.secret) secrets.emplace_back(field.key);
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "ssid", "region", "dhcp", "ip", "netmask", "gateway",
                                      "network_mode", "channel", "mac", "wep", "auth",
                                      "default_key", "key1", "key2", "key3", "key4", "password"}));
  EXPECT_EQ(secrets, (std::vector<std::string>{"key1", "key2", "key3", "key4", "password"}));
}

// A case lists only the fields it is about; the remaining fields of the block are not compared.
// Each case starts from a new block, so settings do not carry over to the next one.
TEST(ConfigFieldsTest, BlockBytesBecomeTheWordsSetTakes) {
  const struct {
    const char* what;
    std::function<void(DeviceConfig&)> adjust;
    std::map<std::string, std::string> expect;
  } cases[] = {
      {"texts and addresses",
       [](DeviceConfig& c) {
         // The quotes must come out as they went in: the value is the plain text, without
         // escaping.
         c.set_bridgeName("Roof \"A\"");
         c.set_ssid("office");
         c.set_ipAddress({10, 1, 2, 3});
         c.set_subnetMask({255, 255, 0, 0});
         c.set_gateway({10, 1, 0, 1});
         // Each byte becomes two lower-case hex digits and the bytes are joined by dashes, so 0x4b
         // is written as 4b.
         c.set_macAddress({0x02, 0x4b, 0x58, 0x35, 0x32, 0x01});
         c.set_channel(6);
       },
       {{"name", "Roof \"A\""},
        {"ssid", "office"},
        {"ip", "10.1.2.3"},
        {"netmask", "255.255.0.0"},
        {"gateway", "10.1.0.1"},
        {"mac", "02-4b-58-35-32-01"},
        {"channel", "6"}}},
      {"an empty network name is any network",
       [](DeviceConfig& c) { c.set_ssid(""); },
       {{"ssid", "ANY"}}},
      {"region by name", [](DeviceConfig& c) { c.set_region(8); }, {{"region", "Japan"}}},
      {"no region chosen", [](DeviceConfig& c) { c.set_region(0); }, {{"region", "none"}}},
      {"a region this utility does not know",
       [](DeviceConfig& c) { c.set_region(200); },
       {{"region", "unknown (200)"}}},
      {"only 1 is automatic addressing",
       [](DeviceConfig& c) { c.set_dhcpEnabled(2); },
       {{"dhcp", "off"}}},
      {"automatic addressing",
       [](DeviceConfig& c) { c.set_dhcpEnabled(kDhcpOn); },
       {{"dhcp", "on"}}},
      {"network modes",
       [](DeviceConfig& c) { c.set_networkMode(kNetworkModeInfrastructure); },
       {{"network_mode", "infrastructure"}}},
      {"any other mode is ad hoc",
       [](DeviceConfig& c) { c.set_networkMode(2); },
       {{"network_mode", "adhoc"}}},
      {"WEP needs both a type and the switch",
       [](DeviceConfig& c) {
         c.set_wepType(kWepType64);
         // The key type alone would read as 64, but with the switch at 0 the result is off.
         c.set_wepEnabled(0);
       },
       {{"wep", "off"}}},
      {"WEP 64, open system",
       [](DeviceConfig& c) {
         c.set_wepType(kWepType64);
         c.set_wepEnabled(1);
         c.set_authType(kAuthOpenSystem);
         // The block counts keys from 0 and the words count from 1, so index 0 is written as 1 and
         // index 3 as 4.
         c.set_defaultKeyIndex(0);
       },
       {{"wep", "64"}, {"auth", "open"}, {"default_key", "1"}}},
      {"WEP 128, shared key",
       [](DeviceConfig& c) {
         c.set_wepType(kWepType128);
         c.set_wepEnabled(1);
         c.set_authType(kAuthSharedKey);
         c.set_defaultKeyIndex(3);
       },
       {{"wep", "128"}, {"auth", "shared"}, {"default_key", "4"}}},
      {"unknown authentication is auto, unknown key index none",
       [](DeviceConfig& c) {
         c.set_authType(7);
         // Index 4 would be a fifth key. As there are only four, the value is none and not 5.
         c.set_defaultKeyIndex(4);
       },
       {{"auth", "auto"}, {"default_key", "none"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, std::string> values = Values(Block(c.adjust));
    // A missing key makes at throw, which fails the test, whereas operator[] would quietly add an
    // empty value.
    for (const auto& [key, value] : c.expect)
      EXPECT_EQ(values.at(key), value) << key;
  }
}

TEST(ConfigFieldsTest, KeysAreAsLongAsTheKeyTypeSays) {
  // All 14 bytes are different, so the printed digits show exactly where the key was cut. Type 64
  // shows 5 bytes as 10 digits, type 128 shows 13 bytes as 26, and with no type all 14 bytes
  // appear as 28 digits.
  const std::uint8_t key[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                              0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd};
  const struct {
    std::uint8_t type;
    const char* key2;
  } cases[] = {
      {kWepType64, "0011223344"},
      {kWepType128, "00112233445566778899aabbcc"},
      {kWepTypeNone, "00112233445566778899aabbccdd"},
  };
  for (const auto& c : cases) {
    DeviceConfig config = Block([&](DeviceConfig& b) { b.set_wepType(c.type); });
    WepKeyRecord slot;
    ASSERT_TRUE(slot.set_key(key));
    // Slots count from 0, so slot 1 is the field key2.
    ASSERT_TRUE(config.set_wepKey(1, slot));
    config.set_password("s3cret");
    const std::map<std::string, std::string> values = Values(config);
    EXPECT_EQ(values.at("key2"), c.key2) << int(c.type);
    // The key type sets the length for every slot, including one never filled: with type 64 an
    // unset key1 is ten zeros.
    EXPECT_EQ(values.at("key1"), std::string(std::string(c.key2).size(), '0')) << int(c.type);
    EXPECT_EQ(values.at("password"), "s3cret");
  }
}

TEST(ConfigFieldsTest, DifferencesNameFieldsInOrderAndCarryNoSecret) {
  const DeviceConfig a = Block([](DeviceConfig& c) {
    c.set_ssid("office");
    c.set_password("first-secret");
  });
  EXPECT_TRUE(DiffConfigFields(a, a).empty());

  // Starting from a copy means that only the settings changed below can differ.
  DeviceConfig b = a;
  b.set_ssid("home");
  b.set_region(5);
  b.set_password("second-secret");
  WepKeyRecord slot;
  const std::uint8_t key[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(slot.set_key(key));
  // Slot 2 is the field key3. It is set after the password but reported before it, because
  // differences follow the field order and not the order of the changes.
  ASSERT_TRUE(b.set_wepKey(2, slot));
  // Bytes no field names are not settings.
  b.set_crc(a.crc() + 1);
  // Together with the checksum this makes six changed items in the block, of which only four may
  // be reported.
  b.set_channelMask(0x7FF);

  const std::vector<FieldDifference> found = DiffConfigFields(a, b);
  // The count has to be right before the entries are indexed, so a mismatch ends the test here.
  ASSERT_EQ(found.size(), 4U);
  EXPECT_EQ(found[0].key, "ssid");
  EXPECT_EQ(found[0].a, "office");
  EXPECT_EQ(found[0].b, "home");
  EXPECT_FALSE(found[0].secret);
  EXPECT_EQ(found[1].key, "region");
  EXPECT_EQ(found[1].a, "USA");
  EXPECT_EQ(found[1].b, "Europe");
  EXPECT_EQ(found[2].key, "key3");
  EXPECT_EQ(found[3].key, "password");
  // The first two differences are open settings and the rest are secret. For those the entry says
  // that the field differs, but both values stay empty so that no password or key can reach the
  // output.
  for (std::size_t i = 2; i < found.size(); ++i) {
    EXPECT_TRUE(found[i].secret);
    EXPECT_TRUE(found[i].a.empty());
    EXPECT_TRUE(found[i].b.empty());
  }
}

}  // namespace
}  // namespace kx
