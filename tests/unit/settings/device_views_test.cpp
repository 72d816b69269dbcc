// What the pages and kx520ctl show of the device records.
#include "settings/device_views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

// Feeds hand-made device records to the functions that prepare them for display and checks the
// resulting texts, flags and optional values. A view is a snapshot: after changing a record a test
// has to make the view again to see the effect. The cases concentrate on values outside the known
// range, which must turn into a defined display. Missing values are shown by an empty optional or
// a skipped row, not by an invented number.
DeviceConfig ConfigWithRegion(std::uint8_t region) {
  DeviceConfig config;
  config.set_region(region);
  return config;
}

TEST(DeviceViewsTest, RegionAsTheAboutAndConfigurationPagesShowIt) {
  const struct {
    std::uint8_t region;
    const char* domain;  // About page: "USA" whenever the first list item is selected
    const char* shown;   // Configuration page's region list
    // Region 0 and region 12 show the same texts on both pages, so this flag is the only thing
    // that tells no choice from an unknown number.
    bool unknown;
  } cases[] = {
      {0, "USA", "-Select Region-", false},
      {5, "Europe", "Europe", false},
      {11, "USA", "USA", false},
      {12, "USA", "-Select Region-", true},
      {255, "USA", "-Select Region-", true},
  };
  for (const auto& c : cases) {
    const DeviceConfig config = ConfigWithRegion(c.region);
    const InfoView info = MakeInfoView(config, DeviceStatus());
    const ConfigView view = MakeConfigView(config);
    // The cast prints the region as a number in a failure message; a std::uint8_t would be printed
    // as a character.
    EXPECT_EQ(info.domain, c.domain) << int(c.region);
    EXPECT_EQ(view.region, c.shown) << int(c.region);
    EXPECT_EQ(info.regionUnknown, c.unknown) << int(c.region);
    EXPECT_EQ(view.regionUnknown, c.unknown) << int(c.region);
  }
}

TEST(DeviceViewsTest, ConfigurationValuesFollowThePageRules) {
  DeviceConfig config;
  config.set_ssid("");
  config.set_dhcpEnabled(2);       // only 1 means automatic
  config.set_networkMode(2);       // only 1 means infrastructure
  // Bit 0 stands for channel 1, so the low eleven bits give channels 1 to 11. Bits 11 to 13 are
  // clear, which leaves out channels 12 to 14.
  config.set_channelMask(0xC7FF);  // bits 14 and 15 offer nothing
  config.set_defaultKeyIndex(4);   // no key radio
  config.set_authType(2);          // unknown: Auto
  config.set_wepEnabled(1);
  config.set_wepType(0);  // WEP counts as on only with a type
  ConfigView view = MakeConfigView(config);
  EXPECT_EQ(view.ssid, "ANY");
  EXPECT_FALSE(view.dhcp);
  EXPECT_FALSE(view.infrastructure);
  EXPECT_EQ(view.offeredChannels, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_FALSE(view.defaultKey.has_value());
  EXPECT_EQ(view.authentication, "Auto");
  EXPECT_EQ(view.encryption, "Disable");

  config.set_ssid("ANY");  // shown as itself
  config.set_dhcpEnabled(1);
  config.set_networkMode(1);
  // The stored index counts from 0 and the page from 1, so 3 is shown as key 4.
  config.set_defaultKeyIndex(3);
  config.set_authType(1);
  // The switch is still on from the first half of the test, so setting a type is enough to turn
  // the display from Disable to WEP128.
  config.set_wepType(2);
  view = MakeConfigView(config);
  EXPECT_EQ(view.ssid, "ANY");
  EXPECT_TRUE(view.dhcp);
  EXPECT_TRUE(view.infrastructure);
  EXPECT_EQ(view.defaultKey, 4);
  EXPECT_EQ(view.authentication, "Shared Key");
  EXPECT_EQ(view.encryption, "WEP128");
  config.set_wepType(1);
  config.set_authType(0);
  view = MakeConfigView(config);
  EXPECT_EQ(view.encryption, "WEP64");
  EXPECT_EQ(view.authentication, "Open System");
}

TEST(DeviceViewsTest, LinkStatusStates) {
  LinkStatus status;
  status.set_state(100);
  status.set_signal(57);
  status.set_channel(6);
  status.set_ssid("Workshop");
  status.set_bssid({0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC});
  // The counter is signed and a negative value is passed on as it is, neither clamped to zero nor
  // wrapped to a large number.
  status.set_rxCount(-5);
  status.set_ipAddress({192, 168, 0, 7});
  StatusView view = MakeStatusView(status);
  EXPECT_EQ(view.state, LinkState::kLinked);
  EXPECT_EQ(view.signal, 57);
  EXPECT_EQ(view.channelLabel, "6 / 2.437GHz");
  EXPECT_EQ(view.rx, -5);

  status.set_state(101);
  // The number is padded to two characters before the slash, so 14 has no space there while 6 has
  // one. The signal of 57 is still in the record, but in this state the view leaves it out.
  status.set_channel(14);
  view = MakeStatusView(status);
  EXPECT_EQ(view.state, LinkState::kLinkedNoSignal);
  EXPECT_FALSE(view.signal.has_value());
  EXPECT_EQ(view.channelLabel, "14/ 2.484GHz");

  status.set_state(0);
  status.set_channel(15);
  view = MakeStatusView(status);
  EXPECT_EQ(view.state, LinkState::kScanning);
  EXPECT_FALSE(view.signal.has_value());
  EXPECT_FALSE(view.channelLabel.has_value());
}

// The count and the number of filled entries are separate, so a list can claim more entries than
// it holds.
SurveyList Survey(std::uint32_t count, int filled) {
  SurveyList list;
  list.set_count(count);
  for (int i = 0; i < filled; ++i) {
    SurveyEntry e;
    e.set_bssid({0x00, 0x11, 0x22, 0x33, 0x44, static_cast<std::uint8_t>(i + 1)});
    e.set_ssid("ap" + std::to_string(i));
    e.set_channel(static_cast<std::uint8_t>(i % 14 + 1));
    e.set_signal(static_cast<std::uint8_t>(i));
    // Even entries get 0x0010 and odd ones 0x0001, so neighbouring rows must differ in their WEP
    // flag.
    e.set_capability(i % 2 == 0 ? 0x0010 : 0x0001);
    list.set_entry(static_cast<std::size_t>(i), e);
  }
  return list;
}

TEST(DeviceViewsTest, SurveyRowsFollowTheStationsPage) {
  EXPECT_TRUE(MakeSurveyRows(16, Survey(3, 3)).empty());  // no list in the reply
  // One more than 16 is already enough for all three rows to be shown; the first argument does not
  // limit how many there are.
  EXPECT_EQ(MakeSurveyRows(17, Survey(3, 3)).size(), 3U);
  // The list claims 20 entries but only 16 were filled, and no more than those become rows.
  EXPECT_EQ(MakeSurveyRows(980, Survey(20, 16)).size(), 16U);
  // Read as a signed 32-bit number this count is -2147483647, so there are no rows although 16
  // entries are filled.
  EXPECT_TRUE(MakeSurveyRows(980, Survey(0x80000001U, 16)).empty());  // negative count

  SurveyList gap = Survey(6, 6);
  gap.set_entry(3, SurveyEntry());  // all-zero bssid: skipped
  const std::vector<SurveyRow> rows = MakeSurveyRows(980, gap);
  ASSERT_EQ(rows.size(), 5U);
  // An empty entry is skipped and does not end the list. Entries 0, 1, 2, 4 and 5 remain, so the
  // fourth row is entry 4.
  EXPECT_EQ(rows[3].ssid, "ap4");
  EXPECT_TRUE(rows[0].wep);   // capability 0x0010
  EXPECT_FALSE(rows[1].wep);  // capability 0x0001
}

TEST(DeviceViewsTest, InfoCarriesTheModelNameAndTheFirmwareTexts) {
  DeviceStatus status;
  status.set_firmwareVersion("1.4.2");
  const InfoView info = MakeInfoView(DeviceConfig(), status);
  // Neither record was given a model here, so the name comes from the constant and not from the
  // device.
  EXPECT_EQ(info.model, kModelName);
  EXPECT_EQ(info.firmwareVersion, "1.4.2");
}

}  // namespace
}  // namespace kx
