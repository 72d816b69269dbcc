// Apply: the checks and the store of the Configuration page's values, as plain functions that the
// window and kx520ctl share.
//
// The page reads its controls into a ConfigEdit; CheckConfigEdit runs the checks in their fixed
// order and names the first that fails; StoreConfigEdit writes the values into a copy of the
// configuration block. The block loaded at login is never changed in place: it stays the
// reference an Apply compares with, so an Apply that changes nothing sends nothing, and a write
// that fails leaves it describing what the bridge still has stored. The Security page takes part
// through ApplyHooks, a check and a store of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/records.h"

namespace kx {

// The longest text the page's edits take (bridge name, passwords, a typed network name). It limits
// what is typed: a bridge name or network name the bridge already holds is shown and written back
// whole, however long.
inline constexpr std::size_t kMaxEditText = 32;
// The longest network name: a name picked from a site survey may be longer than one typed.
inline constexpr std::size_t kMaxNetworkName = 35;

// The Configuration page's values as Apply reads them.
struct ConfigEdit {
  std::string bridgeName;  // EditName; empty keeps the stored name
  std::string ssid;        // networkNameBox as typed; "ANY" in any mix of cases means any network
  // The selected item of cbCountry (item i shows RegionNames[i]); -1 when none is selected.
  int regionIndex = -1;
  bool dhcp = false;  // rbDHCPEnable checked; false: rbDHCPDisable checked
  // ipAddressEdit, subnetMaskEdit, gatewayEdit as the masked edits hold them (blanks included).
  std::string ipAddress;
  std::string subnetMask;
  std::string gateway;
  std::string oldPassword;      // meOldPassword; empty skips the old-password check
  std::string newPassword;      // meNewPass; empty keeps the stored password
  std::string confirmPassword;  // meConfirmPass
  bool infrastructure = true;   // rbInfra checked; false: rbAdHoc checked
  // The channel of the selected cbChannel item (OfferedChannels[selected index]); nullopt when
  // none is selected.
  std::optional<int> channel;
};

// What the page shows for a block right after it was displayed: the values an Apply reads when
// the user changed nothing. The region of an unknown code (12 and above) shows item 0; the channel
// is the stored one when the block offers it.
ConfigEdit ShownConfigEdit(const DeviceConfig& config);

// The checks, in the order they run. Each failure but kRegionDeclined and kTextTooLong has its
// message (ApplyNotice).
enum class ApplyCheck {
  kPassed,
  // A text longer than its edit takes (only kx520ctl can give one); a bridge name or network name
  // equal to the stored one is never too long.
  kTextTooLong,
  kSelectRegion,         // the region list shows "-Select Region-" (or nothing)
  kRegionDeclined,       // another region was chosen and the warning was answered No
  kOldPasswordMismatch,  // an old password was given and differs from the stored one
  kPasswordMismatch,     // a new password was given and its confirmation differs
  kInvalidIp,            // fixed address only: ipAddressEdit does not read as an address
  kInvalidNetmask,       // fixed address only: subnetMaskEdit
  kInvalidGateway,       // fixed address only: gatewayEdit
  kInvalidKey,           // the Security page's check failed
};

// The message of a failed check, exactly as the window shows it; empty for kPassed,
// kRegionDeclined and kTextTooLong (the command-line tool words that one itself).
std::string_view ApplyNotice(ApplyCheck check);

// The steps of Apply that belong to others. Empty members: see each.
struct ApplyHooks {
  // Asked once, after the region check, when the chosen region differs from the stored one;
  // false ends Apply with kRegionDeclined. Empty: the change is declined (a region never changes
  // without someone agreeing to it).
  std::function<bool()> confirmRegionChange;
  // The Security page's check; false gives kInvalidKey. Empty: passes.
  std::function<bool()> checkSecurity;
  // The Security page's store into the block that will be written. Empty: nothing.
  std::function<void(DeviceConfig&)> storeSecurity;
};

// Runs the checks in order against the stored block and stops at the first failure.
ApplyCheck CheckConfigEdit(const ConfigEdit& edit, const DeviceConfig& stored,
                           const ApplyHooks& hooks);

// Writes the values of an edit that passed CheckConfigEdit into `block`, then stamps its crc.
// Changes only: the Security page's fields (through hooks.storeSecurity), networkMode (1 when
// infrastructure is chosen; with ad hoc chosen it keeps its value, as no value for ad hoc mode is
// known), region, dhcpEnabled, ipSettingsMark (15), password (when a new one is given), ipAddress
// and ipAddress2, subnetMask and subnetMask2, gateway and gateway2 (each from its text whichever
// address mode is chosen; a text that does not read as four numbers leaves the field as it is),
// ipSettings2Flag (1), bridgeName (when given and not the stored one), ssid (empty for "ANY";
// otherwise when not the stored one), channel (ad hoc only, when the selection is a channel 1..14)
// and crc.
void StoreConfigEdit(const ConfigEdit& edit, DeviceConfig& block, const ApplyHooks& hooks);

// An Apply's checks and store, without sending anything.
struct ApplyPlan {
  ApplyCheck check = ApplyCheck::kPassed;
  // When the checks passed: the block to write, with its crc stamped.
  DeviceConfig block;
  // The block differs from the stored one: it has to be written and committed.
  bool changed = false;
  // The region differs from the stored one (and the change was confirmed).
  bool regionChanged = false;
};

// What is wrong with the settings of a whole block that comes from outside (a backup to be
// restored): the first setting the bridge or the utility could not work with. Texts must end
// within their room, and the password be no longer than a login sends (32); the region must be
// one the page lists; with WEP on, the WEP type must be 64 or 128 bits and the default key one of
// the four. `field` is empty when the block passes.
struct BlockSettingsCheck {
  std::string_view field;    // the setting as the pages name it, e.g. "Password"
  std::string_view problem;  // what is wrong with it, e.g. "has no end within its room"
  bool ok() const { return field.empty(); }
};
BlockSettingsCheck CheckBlockSettings(const DeviceConfig& block);

// Copies what makes a bridge known on its network, its bridge name and every IP address setting,
// from `from` into `to` (a backup restored onto another bridge keeps the target's).
void CopyNameAndAddress(const DeviceConfig& from, DeviceConfig& to);

// CheckConfigEdit, then StoreConfigEdit into a copy of `stored`. The Security page's store runs
// only when every check passed.
ApplyPlan PlanApply(const ConfigEdit& edit, const DeviceConfig& stored, const ApplyHooks& hooks);

}  // namespace kx
