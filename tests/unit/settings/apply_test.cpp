// Apply's checks and store, without a bridge.
#include "settings/apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "device/config_crc.h"

namespace kx {
namespace {

// A block as a bridge might hold it: arbitrary bytes everywhere the utility does not look, and
// consistent values in the fields Apply writes, so that its shown values store back unchanged.
DeviceConfig StoredBlock() {
  DeviceConfig c;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. The setters
  // have to come after this fill, and the crc stamp after the setters, because a later change
  // would leave it stale.
  std::mt19937 random(520);
  for (std::uint8_t& b : c.bytes())
    b = static_cast<std::uint8_t>(random());
  // The eleven low bits are set. ShownEditFollowsTheDisplay relies on this mask not offering
  // channel 13.
  c.set_channelMask(0x07FF);
  c.set_bridgeName("Hall");
  c.set_password("admin");
  c.set_ssid("Workshop");
  c.set_channel(6);
  c.set_region(5);
  c.set_dhcpEnabled(0);
  // A store writes 15 and 1 into these two fields whatever was edited. With other values here, an
  // untouched edit would already count as a change.
  c.set_ipSettingsMark(15);
  c.set_ipSettings2Flag(1);
  // Address, mask and gateway are each held twice, and a store fills both copies from one text.
  // The copies must agree here, or storing the shown values would alter the block.
  c.set_ipAddress({192, 168, 0, 1});
  c.set_ipAddress2({192, 168, 0, 1});
  c.set_subnetMask({255, 255, 255, 0});
  c.set_subnetMask2({255, 255, 255, 0});
  c.set_gateway({192, 168, 0, 254});
  c.set_gateway2({192, 168, 0, 254});
  c.set_networkMode(kNetworkModeInfrastructure);
  StampConfigCrc(c);
  return c;
}

// A missing confirmRegionChange counts as a refusal, so a test that wants a region change to pass
// needs this hook.
ApplyHooks Agreeing() {
  ApplyHooks hooks;
  hooks.confirmRegionChange = [] { return true; };
  return hooks;
}

// The check order: row i breaks check i and every check after it, and only check i is reported.
TEST(ApplyCheckTest, ChecksRunInOrderWithTheirMessages) {
  struct Row {
    ApplyCheck check;
    std::string_view notice;
    std::function<void(ConfigEdit&, ApplyHooks&)> breakIt;
  };
  const std::vector<Row> rows = {
      {ApplyCheck::kTextTooLong, "",
       [](ConfigEdit& e, ApplyHooks&) { e.bridgeName = std::string(33, 'n'); }},
      {ApplyCheck::kSelectRegion,
       "Please select the correct region for your location.                                  ",
       [](ConfigEdit& e, ApplyHooks&) { e.regionIndex = 0; }},
      {ApplyCheck::kRegionDeclined, "",
       [](ConfigEdit& e, ApplyHooks& h) {
         e.regionIndex = 11;
         h.confirmRegionChange = [] { return false; };
       }},
      {ApplyCheck::kOldPasswordMismatch, "Old Password Mismatch",
       [](ConfigEdit& e, ApplyHooks&) { e.oldPassword = "Admin"; }},
      {ApplyCheck::kPasswordMismatch, "Password Mismatch!!",
       [](ConfigEdit& e, ApplyHooks&) {
         e.newPassword = "secret";
         e.confirmPassword = "secret ";
       }},
      {ApplyCheck::kInvalidIp, "Invalid IP Format!!",
       [](ConfigEdit& e, ApplyHooks&) { e.ipAddress = "256.1.1.1"; }},
      {ApplyCheck::kInvalidNetmask, "Invalid NetMask Format!!",
       [](ConfigEdit& e, ApplyHooks&) { e.subnetMask = "255.255.255.255"; }},
      {ApplyCheck::kInvalidGateway, "Invalid Gateway IP Format!!",
       [](ConfigEdit& e, ApplyHooks&) { e.gateway = "1.2.3"; }},
      {ApplyCheck::kInvalidKey, "Invalid Key Format!!",
       [](ConfigEdit&, ApplyHooks& h) { h.checkSecurity = [] { return false; }; }},
  };
  const DeviceConfig stored = StoredBlock();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ConfigEdit edit = ShownConfigEdit(stored);
    ApplyHooks hooks = Agreeing();
    // Runs from the last row down to row i, so that row i has the last word where two rows touch
    // the same field. At i = 1, row 2 first sets regionIndex to 11 and row 1 then sets it to 0,
    // which leaves "no region" as the fault to report.
    for (std::size_t j = rows.size(); j-- > i;)
      rows[j].breakIt(edit, hooks);
    EXPECT_EQ(CheckConfigEdit(edit, stored, hooks), rows[i].check);
    EXPECT_EQ(ApplyNotice(rows[i].check), rows[i].notice);
    // PlanApply goes through the same checks and must name the same one. A plan stopped by a check
    // reports no change, even though the edit differs from the stored block.
    const ApplyPlan plan = PlanApply(edit, stored, hooks);
    EXPECT_EQ(plan.check, rows[i].check);
    EXPECT_FALSE(plan.changed);
  }
  // The blanks at the end belong to the notice: 51 characters of sentence and 34 blanks make 85.
  EXPECT_EQ(ApplyNotice(ApplyCheck::kSelectRegion).size(), 85u);
  EXPECT_EQ(CheckConfigEdit(ShownConfigEdit(stored), stored, {}), ApplyCheck::kPassed);
  ConfigEdit longName = ShownConfigEdit(stored);
  // The network name has a wider limit than the bridge name: 33 characters are too many for the
  // bridge name, while a network name passes with 35 and fails with 36.
  longName.ssid = std::string(36, 's');
  EXPECT_EQ(CheckConfigEdit(longName, stored, {}), ApplyCheck::kTextTooLong);
}

TEST(ApplyCheckTest, RegionWarningIsAskedOnlyForAnotherRegion) {
  const DeviceConfig stored = StoredBlock();
  int asked = 0;
  ApplyHooks hooks;
  // The comma expression counts the question, drops the count and answers true.
  hooks.confirmRegionChange = [&] { return ++asked, true; };
  ConfigEdit edit = ShownConfigEdit(stored);
  EXPECT_EQ(CheckConfigEdit(edit, stored, hooks), ApplyCheck::kPassed);
  EXPECT_EQ(asked, 0);
  // The stored region is 5, so 8 is a different one and a single check asks exactly once.
  edit.regionIndex = 8;
  EXPECT_EQ(CheckConfigEdit(edit, stored, hooks), ApplyCheck::kPassed);
  EXPECT_EQ(asked, 1);
  // Nobody to ask: the change is declined.
  EXPECT_EQ(CheckConfigEdit(edit, stored, {}), ApplyCheck::kRegionDeclined);
  // No selection at all is treated like "-Select Region-".
  edit.regionIndex = -1;
  EXPECT_EQ(CheckConfigEdit(edit, stored, hooks), ApplyCheck::kSelectRegion);
}

TEST(ApplyCheckTest, PasswordsAndAddressesThatPass) {
  const DeviceConfig stored = StoredBlock();
  // Edits that look doubtful but must pass. With the old password left empty, a new one needs only
  // a matching confirmation, and a confirmation without a new password is not compared. Blanks in
  // front of a number are accepted, so "192.168.  0.  1" reads as 192.168.0.1.
  const struct {
    const char* what;
    std::function<void(ConfigEdit&)> change;
  } cases[] = {
      {"empty old password is not checked",
       [](ConfigEdit& e) { e.newPassword = e.confirmPassword = "secret"; }},
      {"right old password", [](ConfigEdit& e) { e.oldPassword = "admin"; }},
      {"confirmation alone is ignored", [](ConfigEdit& e) { e.confirmPassword = "x"; }},
      {"blanks of the edit mask", [](ConfigEdit& e) { e.ipAddress = "192.168.  0.  1"; }},
      {"0.0.0.0 is an address", [](ConfigEdit& e) { e.gateway = "0.0.0.0"; }},
      {"automatic addressing skips the texts",
       [](ConfigEdit& e) {
         e.dhcp = true;
         e.ipAddress = e.subnetMask = e.gateway = "garbage";
       }},
      {"32 characters fit",
       [](ConfigEdit& e) { e.newPassword = e.confirmPassword = std::string(32, 'p'); }},
      {"a surveyed network name of 35 characters",
       [](ConfigEdit& e) { e.ssid = std::string(35, 's'); }},
  };
  for (const auto& c : cases) {
    ConfigEdit edit = ShownConfigEdit(stored);
    c.change(edit);
    // The hooks are empty on purpose: without checkSecurity the key check counts as passed, and
    // the region question does not arise because the region is unchanged.
    EXPECT_EQ(CheckConfigEdit(edit, stored, {}), ApplyCheck::kPassed) << c.what;
  }
}

TEST(ApplyCheckTest, SecurityStoreRunsOnlyAfterEveryCheckPassed) {
  const DeviceConfig stored = StoredBlock();
  int stores = 0;
  ApplyHooks hooks;
  // The hook receives the block being planned and writes into it directly, so its changes become
  // part of the plan.
  hooks.storeSecurity = [&](DeviceConfig& block) {
    ++stores;
    block.set_authType(kAuthSharedKey);
  };
  ConfigEdit edit = ShownConfigEdit(stored);
  // Three numbers are not an address, so the plan stops at kInvalidIp and the security hook must
  // not have run.
  edit.ipAddress = "1.2.3";
  EXPECT_EQ(PlanApply(edit, stored, hooks).check, ApplyCheck::kInvalidIp);
  EXPECT_EQ(stores, 0);

  edit.ipAddress = "10.0.0.1";
  const ApplyPlan plan = PlanApply(edit, stored, hooks);
  EXPECT_EQ(stores, 1);
  EXPECT_EQ(plan.block.authType(), kAuthSharedKey);
  // The crc has to match with the hook's change included, so it must be stamped after
  // storeSecurity has run.
  EXPECT_TRUE(ConfigCrcMatches(plan.block));
}

TEST(ApplyStoreTest, ShownValuesStoreNothing) {
  const DeviceConfig stored = StoredBlock();
  const ApplyPlan plan = PlanApply(ShownConfigEdit(stored), stored, {});
  EXPECT_EQ(plan.check, ApplyCheck::kPassed);
  EXPECT_FALSE(plan.changed);
  EXPECT_FALSE(plan.regionChanged);
  // Equality covers the crc too: StoredBlock already carries a matching one, and no field moves.
  EXPECT_EQ(plan.block, stored);
}

// Each store changes its own fields and the crc, and no other byte of the block.
TEST(ApplyStoreTest, StoresChangeOnlyTheirFieldsAndCrc) {
  const DeviceConfig stored = StoredBlock();
  // Each row pairs an edit with the same change made by hand on a copy of the stored block. An
  // expect with an empty body says that the edit must leave the block alone, as with a cleared
  // bridge name or no selected channel.
  const struct {
    const char* what;
    std::function<void(ConfigEdit&)> change;
    std::function<void(DeviceConfig&)> expect;
  } cases[] = {
      {"bridge name", [](ConfigEdit& e) { e.bridgeName = "Loft"; },
       [](DeviceConfig& c) { c.set_bridgeName("Loft"); }},
      {"empty bridge name keeps the stored one", [](ConfigEdit& e) { e.bridgeName.clear(); },
       [](DeviceConfig&) {}},
      {"network name ANY in any case", [](ConfigEdit& e) { e.ssid = "aNy"; },
       [](DeviceConfig& c) { c.set_ssid(""); }},
      {"network name as typed", [](ConfigEdit& e) { e.ssid = "Any Lab"; },
       [](DeviceConfig& c) { c.set_ssid("Any Lab"); }},
      {"region", [](ConfigEdit& e) { e.regionIndex = 11; },
       [](DeviceConfig& c) { c.set_region(11); }},
      {"new password", [](ConfigEdit& e) { e.newPassword = e.confirmPassword = "secret"; },
       [](DeviceConfig& c) { c.set_password("secret"); }},
      {"fixed address, both copies",
       [](ConfigEdit& e) {
         // The blank before the 3 is skipped in reading, so the stored bytes are 10, 1, 2, 3.
         e.ipAddress = "10.1.2. 3";
         e.subnetMask = "255.0.0.0";
         e.gateway = "10.0.0.1";
       },
       [](DeviceConfig& c) {
         c.set_ipAddress({10, 1, 2, 3});
         c.set_ipAddress2({10, 1, 2, 3});
         c.set_subnetMask({255, 0, 0, 0});
         c.set_subnetMask2({255, 0, 0, 0});
         c.set_gateway({10, 0, 0, 1});
         c.set_gateway2({10, 0, 0, 1});
       }},
      {"automatic addressing still stores what reads",
       [](ConfigEdit& e) {
         e.dhcp = true;
         e.ipAddress = "10.9.8.7";
         e.gateway = "none";
       },
       [](DeviceConfig& c) {
         c.set_dhcpEnabled(kDhcpOn);
         c.set_ipAddress({10, 9, 8, 7});
         c.set_ipAddress2({10, 9, 8, 7});
       }},
      {"ad hoc keeps the mode and stores the channel",
       [](ConfigEdit& e) {
         // Switching infrastructure off writes no mode. The expected block keeps
         // kNetworkModeInfrastructure, and only the channel moves from 6 to 11.
         e.infrastructure = false;
         e.channel = 11;
       },
       [](DeviceConfig& c) { c.set_channel(11); }},
      {"ad hoc without a channel selected",
       [](ConfigEdit& e) {
         e.infrastructure = false;
         // An empty optional means there is nothing to store, so channel 6 stays.
         e.channel.reset();
       },
       [](DeviceConfig&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigEdit edit = ShownConfigEdit(stored);
    c.change(edit);
    DeviceConfig expected = stored;
    c.expect(expected);
    // Stamped after the fields are set, or the crc bytes would not match the plan's. Where expect
    // did nothing, the stamp gives the crc already there, so expected equals stored and changed
    // has to be false.
    StampConfigCrc(expected);
    // The region row needs the agreeing hook, since its change would otherwise be declined and the
    // plan would stop at the check.
    const ApplyPlan plan = PlanApply(edit, stored, Agreeing());
    ASSERT_EQ(plan.check, ApplyCheck::kPassed);
    EXPECT_EQ(plan.block, expected);  // all 4096 bytes
    EXPECT_EQ(plan.changed, expected != stored);
    EXPECT_EQ(plan.regionChanged, expected.region() != stored.region());
  }
}

// The edits' limits are typing limits: a name the bridge holds goes back exactly as it came, also
// one longer than can be typed, or one that fills its whole room without an end marker.
TEST(ApplyStoreTest, StoredNamesOfAnyLengthGoBackUnchanged) {
  // Writes to the raw bytes over the field's full width, so that no end marker is left in it.
  const auto fill = [](DeviceConfig& c, layout::Field field, char with) {
    const MutableBytes room = c.bytes().subspan(field.offset, field.width);
    std::fill(room.begin(), room.end(), static_cast<std::uint8_t>(with));
  };
  const struct {
    const char* what;
    std::function<void(DeviceConfig&)> store;
  } cases[] = {
      {"bridge name of 40", [](DeviceConfig& c) { c.set_bridgeName(std::string(40, 'b')); }},
      {"bridge name filling its room",
       [&](DeviceConfig& c) { fill(c, layout::config::kBridgeName, 'b'); }},
      {"network name filling its room",
       [&](DeviceConfig& c) { fill(c, layout::config::kSsid, 's'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceConfig stored = StoredBlock();
    c.store(stored);
    StampConfigCrc(stored);
    ConfigEdit edit = ShownConfigEdit(stored);
    EXPECT_EQ(CheckConfigEdit(edit, stored, {}), ApplyCheck::kPassed);
    ApplyPlan plan = PlanApply(edit, stored, {});
    EXPECT_FALSE(plan.changed);
    EXPECT_EQ(plan.block, stored);

    // Another change goes through and leaves the name's bytes as they were.
    edit.gateway = "192.168.0.1";
    plan = PlanApply(edit, stored, {});
    ASSERT_EQ(plan.check, ApplyCheck::kPassed);
    // Starting from a copy of the stored block keeps every byte of the name field, so the
    // comparison would show a name that was cut or given an end marker on the way back.
    DeviceConfig expected = stored;
    expected.set_gateway({192, 168, 0, 1});
    expected.set_gateway2({192, 168, 0, 1});
    StampConfigCrc(expected);
    EXPECT_EQ(plan.block, expected);

    // A long name that is not the stored one was typed: it is too long.
    edit.bridgeName = std::string(33, 't');
    // What counts is whether the text equals the stored name, not how long that name is: with 40
    // characters stored, 33 different ones are still refused.
    EXPECT_EQ(CheckConfigEdit(edit, stored, {}), ApplyCheck::kTextTooLong);
  }
}

TEST(ApplyStoreTest, FixedMarksAndModeAreWritten) {
  DeviceConfig stored = StoredBlock();
  stored.set_ipSettingsMark(0);
  stored.set_ipSettings2Flag(0);
  stored.set_networkMode(0);  // shown as ad hoc; the hidden mode buttons leave it so
  StampConfigCrc(stored);

  // Nothing is edited here, yet both marks are brought to their fixed values. A plan can therefore
  // differ from the stored block without any input from the user.
  ApplyPlan plan = PlanApply(ShownConfigEdit(stored), stored, {});
  EXPECT_EQ(plan.block.ipSettingsMark(), 15);
  EXPECT_EQ(plan.block.ipSettings2Flag(), 1);
  EXPECT_EQ(plan.block.networkMode(), 0);

  ConfigEdit edit = ShownConfigEdit(stored);
  // The mode is written only in this direction: an edit that says infrastructure replaces the 0,
  // while the ad hoc edit above left it.
  edit.infrastructure = true;
  plan = PlanApply(edit, stored, {});
  EXPECT_EQ(plan.block.networkMode(), kNetworkModeInfrastructure);
}

TEST(ApplyStoreTest, ShownEditFollowsTheDisplay) {
  DeviceConfig c = StoredBlock();
  // An empty network name is shown as ANY, and a store turns ANY back into an empty name, so the
  // round trip leaves the field empty.
  c.set_ssid("");
  // Region 12 is shown as index 0, the entry that Apply refuses with kSelectRegion, so the user
  // has to choose a region before anything is stored.
  c.set_region(12);
  // A nonzero value is not enough to show dhcp as on: 2 is displayed as off.
  c.set_dhcpEnabled(2);
  c.set_channel(13);  // not offered by 0x07FF
  const ConfigEdit edit = ShownConfigEdit(c);
  EXPECT_EQ(edit.ssid, "ANY");
  EXPECT_EQ(edit.regionIndex, 0);
  EXPECT_FALSE(edit.dhcp);
  EXPECT_FALSE(edit.channel.has_value());
  EXPECT_EQ(edit.ipAddress, "192.168.0.1");
  // The stored password "admin" is not copied into the edit. Empty password texts mean that the
  // old one is not compared and the stored one is kept.
  EXPECT_TRUE(edit.newPassword.empty() && edit.oldPassword.empty());
}

}  // namespace
}  // namespace kx
