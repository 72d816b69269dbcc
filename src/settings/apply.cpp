/*
 * Moves settings between the bridge's configuration block and the values a user edits.
 * ShownConfigEdit fills an edit from a block; PlanApply checks an edit against the stored block
 * and, if it passes, writes it into a copy and reports what differs. Security settings take part
 * only through the hooks, one called during the check and one during the store. CheckBlockSettings
 * and CopyNameAndAddress work on whole blocks, without an edit.
 */
#include "settings/apply.h"

#include <algorithm>
#include <cctype>

#include "device/config_crc.h"
#include "settings/ip_text.h"
#include "settings/tables.h"

namespace kx {

namespace {

constexpr std::string_view kSelectRegionNotice =
    "Please select the correct region for your location.                                  ";
// The trailing blanks are part of the text: 51 visible characters and 34 spaces.
static_assert(kSelectRegionNotice.size() == 85);
// The longest name that can be typed leaves one byte of the field for the ending zero.
static_assert(kMaxNetworkName == layout::config::kSsid.width - 1);

// What every page writes beside the addresses, as the bridge expects them.
constexpr std::uint8_t kIpSettingsMarkValue = 15;
constexpr std::uint8_t kIpSettings2FlagValue = 1;

// The network name that stands for any network, compared in upper case.
constexpr std::string_view kAnyNetwork = "ANY";

// Index 0 is the prompt entry and a negative index means no selection, so neither counts as a
// region.
bool SelectsRegion(int index) {
  return index > 0 && static_cast<std::size_t>(index) < kRegionCount;
}

// The four-iterator std::equal also compares lengths: "any" and "Any" match, "ANYX" does not. The
// cast is needed because std::toupper is undefined for negative char values.
bool IsAnyNetwork(std::string_view text) {
  return std::equal(
      text.begin(), text.end(), kAnyNetwork.begin(), kAnyNetwork.end(),
      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// Parses `text` over the octets of `get`/`set`: a text that does not read leaves them alone.
template <typename Get, typename Set>
void StoreIp(std::string_view text, DeviceConfig& block, Get get, Set set) {
  // Starting from the stored octets lets the setter run unconditionally: after a failed parse it
  // writes the old address back.
  IpOctets octets = (block.*get)();
  ParseIpText(text, octets);
  (block.*set)(octets);
}

}  // namespace

ConfigEdit ShownConfigEdit(const DeviceConfig& config) {
  ConfigEdit edit;
  edit.bridgeName = config.bridgeName();
  // An empty stored name is shown as "ANY"; StoreConfigEdit turns that back into an empty name.
  edit.ssid = config.ssid().empty() ? std::string(kAnyNetwork) : config.ssid();
  // An unknown region becomes index 0, which CheckConfigEdit refuses, so the user has to choose
  // one before applying.
  edit.regionIndex = config.region() < kRegionCount ? config.region() : 0;
  edit.dhcp = config.dhcpEnabled() == kDhcpOn;
  edit.ipAddress = FormatIp(config.ipAddress());
  edit.subnetMask = FormatIp(config.subnetMask());
  edit.gateway = FormatIp(config.gateway());
  edit.infrastructure = config.networkMode() == kNetworkModeInfrastructure;
  // A channel the block does not offer leaves the edit without one, and StoreConfigEdit then keeps
  // the stored channel.
  if (config.offersChannel(config.channel())) edit.channel = config.channel();
  return edit;
}

// Returns the first setting that fails, in the order texts, region, WEP, or an empty result when
// all pass.
BlockSettingsCheck CheckBlockSettings(const DeviceConfig& block) {
  const auto text = [&](layout::Field field, std::size_t longest,
                        std::string_view name) -> BlockSettingsCheck {
    const Bytes room = block.bytes().subspan(field.offset, field.width);
    const auto end = std::find(room.begin(), room.end(), std::uint8_t{0});
    // A text needs a zero byte inside its own field, so a field of width w holds at most w - 1
    // characters.
    if (end == room.end()) return {name, "has no end within its room"};
    if (static_cast<std::size_t>(end - room.begin()) > longest) {
      return {name, "is longer than a login can send"};
    }
    return {};
  };
  // A bridge may hold names longer than can be typed (they are kept as they are); a password
  // longer than a login can send would lock the utility out.
  const std::size_t whole = layout::config::kBridgeName.width;
  for (const BlockSettingsCheck check :
       {text(layout::config::kBridgeName, whole, "Bridge Name"),
        text(layout::config::kPassword, kMaxEditText, "Password"),
        text(layout::config::kSsid, whole, "Network Name (SSID)")}) {
    if (!check.ok()) return check;
  }
  if (block.region() == 0 || block.region() >= kRegionCount) {
    return {"Region", "is not one of the regions the utility offers"};
  }
  // The type and default key are judged only while WEP is on; leftover values in a block with WEP
  // off do not fail it.
  if (block.wepOn()) {
    if (block.wepType() != kWepType64 && block.wepType() != kWepType128) {
      return {"Encryption", "is neither 64-bit nor 128-bit WEP"};
    }
    if (block.defaultKeyIndex() >= layout::config::kWepKeyCount) {
      return {"Default Key", "is not one of the four keys"};
    }
  }
  return {};
}

// Copies raw field bytes rather than going through getters and setters, so a name without an
// ending zero, or bytes after one, arrive unchanged. The CRC is not stamped here.
void CopyNameAndAddress(const DeviceConfig& from, DeviceConfig& to) {
  namespace c = layout::config;
  for (const layout::Field field :
       {c::kBridgeName, c::kIpAddress2, c::kSubnetMask2, c::kGateway2, c::kIpSettings2Flag,
        c::kIpSettingsMark, c::kDhcpEnabled, c::kIpAddress, c::kSubnetMask, c::kGateway}) {
    const Bytes source = from.bytes().subspan(field.offset, field.width);
    std::copy(source.begin(), source.end(), to.bytes().subspan(field.offset).begin());
  }
}

std::string_view ApplyNotice(ApplyCheck check) {
  switch (check) {
    case ApplyCheck::kSelectRegion:
      return kSelectRegionNotice;
    case ApplyCheck::kOldPasswordMismatch:
      return "Old Password Mismatch";
    case ApplyCheck::kPasswordMismatch:
      return "Password Mismatch!!";
    case ApplyCheck::kInvalidIp:
      return "Invalid IP Format!!";
    case ApplyCheck::kInvalidNetmask:
      return "Invalid NetMask Format!!";
    case ApplyCheck::kInvalidGateway:
      return "Invalid Gateway IP Format!!";
    case ApplyCheck::kInvalidKey:
      return "Invalid Key Format!!";
    // These outcomes have no notice here, so the caller gets an empty view and must not take that
    // alone to mean the check passed.
    case ApplyCheck::kPassed:
    case ApplyCheck::kTextTooLong:
    case ApplyCheck::kRegionDeclined:
      break;
  }
  return {};
}

// The first failure wins, so the order decides which notice appears. The region question comes
// before the password and address checks: a user may confirm it and still be stopped by a later
// one. The security hook runs last, once everything else has passed.
ApplyCheck CheckConfigEdit(const ConfigEdit& edit, const DeviceConfig& stored,
                           const ApplyHooks& hooks) {
  // The limits are what can be typed: a name the bridge already holds, shown whole and left as it
  // is, is no typed text and passes whatever its length.
  for (const std::string* text : {&edit.newPassword, &edit.confirmPassword, &edit.oldPassword}) {
    if (text->size() > kMaxEditText) return ApplyCheck::kTextTooLong;
  }
  if (edit.bridgeName.size() > kMaxEditText && edit.bridgeName != stored.bridgeName()) {
    return ApplyCheck::kTextTooLong;
  }
  if (edit.ssid.size() > kMaxNetworkName && edit.ssid != stored.ssid()) {
    return ApplyCheck::kTextTooLong;
  }
  // No selection reads like "-Select Region-": there is no region to store.
  if (!SelectsRegion(edit.regionIndex)) return ApplyCheck::kSelectRegion;
  // The region code is compared, not the index. A missing confirmation hook counts as a refusal,
  // whereas a missing security hook further down counts as a pass.
  if (RegionCodes[static_cast<std::size_t>(edit.regionIndex)] != stored.region()) {
    if (!hooks.confirmRegionChange || !hooks.confirmRegionChange()) {
      return ApplyCheck::kRegionDeclined;
    }
  }
  if (!edit.oldPassword.empty() && edit.oldPassword != stored.password()) {
    return ApplyCheck::kOldPasswordMismatch;
  }
  // An empty new password means the current one stays, so the confirmation is then ignored.
  if (!edit.newPassword.empty() && edit.confirmPassword != edit.newPassword) {
    return ApplyCheck::kPasswordMismatch;
  }
  // With DHCP on, the addresses may be unreadable; StoreIp then keeps the stored octets for them.
  if (!edit.dhcp) {
    if (!IsValidIpText(edit.ipAddress)) return ApplyCheck::kInvalidIp;
    if (!IsValidIpText(edit.subnetMask)) return ApplyCheck::kInvalidNetmask;
    if (!IsValidIpText(edit.gateway)) return ApplyCheck::kInvalidGateway;
  }
  if (hooks.checkSecurity && !hooks.checkSecurity()) return ApplyCheck::kInvalidKey;
  return ApplyCheck::kPassed;
}

// Expects an edit that CheckConfigEdit has passed and changes the block in place. The security
// hook goes first, so the writes after it win wherever both touch the same field.
void StoreConfigEdit(const ConfigEdit& edit, DeviceConfig& block, const ApplyHooks& hooks) {
  if (hooks.storeSecurity) hooks.storeSecurity(block);
  if (edit.infrastructure) block.set_networkMode(kNetworkModeInfrastructure);
  if (SelectsRegion(edit.regionIndex)) {
    block.set_region(
        static_cast<std::uint8_t>(RegionCodes[static_cast<std::size_t>(edit.regionIndex)]));
  }
  block.set_dhcpEnabled(edit.dhcp ? kDhcpOn : 0);
  block.set_ipSettingsMark(kIpSettingsMarkValue);
  if (!edit.newPassword.empty()) block.set_password(edit.newPassword);
  // The block holds each address twice, and both copies are written from the same text to keep
  // them in step.
  StoreIp(edit.ipAddress, block, &DeviceConfig::ipAddress, &DeviceConfig::set_ipAddress);
  StoreIp(edit.ipAddress, block, &DeviceConfig::ipAddress2, &DeviceConfig::set_ipAddress2);
  StoreIp(edit.subnetMask, block, &DeviceConfig::subnetMask, &DeviceConfig::set_subnetMask);
  StoreIp(edit.subnetMask, block, &DeviceConfig::subnetMask2, &DeviceConfig::set_subnetMask2);
  StoreIp(edit.gateway, block, &DeviceConfig::gateway, &DeviceConfig::set_gateway);
  StoreIp(edit.gateway, block, &DeviceConfig::gateway2, &DeviceConfig::set_gateway2);
  block.set_ipSettings2Flag(kIpSettings2FlagValue);
  // A name equal to the stored one is not written again: its bytes stay exactly as they were
  // (a name that fills its whole room has no end marker that a rewrite could keep).
  if (!edit.bridgeName.empty() && edit.bridgeName != block.bridgeName()) {
    block.set_bridgeName(edit.bridgeName);
  }
  // An empty network name is stored as empty, the same result as "ANY", while an empty bridge name
  // above leaves the stored one alone.
  if (IsAnyNetwork(edit.ssid)) {
    block.set_ssid({});
  } else if (edit.ssid != block.ssid()) {
    block.set_ssid(edit.ssid);
  }
  // The channel is written only outside infrastructure mode; a missing or out-of-range channel
  // leaves the stored one in place.
  if (!edit.infrastructure && edit.channel && *edit.channel >= kFirstChannel &&
      *edit.channel <= kLastChannel) {
    block.set_channel(static_cast<std::uint8_t>(*edit.channel));
  }
  // Must stay the last step: a write to the block after it would leave the CRC stale.
  StampConfigCrc(block);
}

// The stored block is never modified, so the caller can still compare with it or fall back on it.
// When the check fails, only the check result is filled in.
ApplyPlan PlanApply(const ConfigEdit& edit, const DeviceConfig& stored, const ApplyHooks& hooks) {
  ApplyPlan plan;
  plan.check = CheckConfigEdit(edit, stored, hooks);
  if (plan.check != ApplyCheck::kPassed) return plan;
  plan.block = stored;
  StoreConfigEdit(edit, plan.block, hooks);
  // Compares finished blocks, not what the user typed, so values StoreConfigEdit sets by itself,
  // such as the mark 15, can count as a change too.
  plan.changed = plan.block != stored;
  plan.regionChanged = plan.block.region() != stored.region();
  return plan;
}

}  // namespace kx
