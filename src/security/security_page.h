// The Security page as a plain value, and everything the page does, as functions over it.
//
// The page edits the bridge's WEP settings in the working configuration block: WEP off, 64-bit or
// 128-bit, the authentication type, four keys (typed in hexadecimal or generated from a
// passphrase) and the default key. The window mirrors a SecurityPageState into its controls and
// turns each user action into one of the step functions below; kx520ctl drives the same
// functions, so both behave alike.
//
// The stored keys are never shown: after ShowSecurityPage each key field holds kKeyMask
// ("**********", security/security_texts.h), and a field still holding it when Apply runs leaves
// that key record as the bridge sent it. So does a field left empty (a change of key format
// empties all four): a key is never replaced by zeros nobody typed. A kept record holds a key of
// the bridge's WEP type, so Apply refuses to keep one under a WEP mode of another key length.
//
// The steps never leave a key text longer than the key fields' typing limit (unless a caller hands
// ChangeKeyText a longer one), so a window whose fields cut their text to the limit shows it whole.
//
// Handlers of the page run nested in one another: emptying the passphrase runs the passphrase's
// change rule at once, which empties the keys. The step functions return the page after all such
// nested rules have run. A click on a radio button that is already checked runs no rule (the
// button only reports a click when it becomes checked), and a control that is disabled or grey
// takes no user action: such steps return the page unchanged with enablesApply false.
//
// Apply: CheckSecurityPage runs after the Configuration page's checks; when it fails Apply shows
// kInvalidKeyFormatText and stores nothing. Once every check passed, StoreSecurityPage writes the
// page into the configuration block and rewrites the marker file (security/wep_marker.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "device/records.h"
#include "security/security_texts.h"
#include "security/wep_keys.h"
#include "security/wep_marker.h"

namespace kx {

// The Encryption group: which radio is checked; kNone only before the page was first shown.
enum class WepMode : std::uint8_t { kNone, kDisable, kWep64, kWep128 };

// Item index of the authentication list authenticationBox (kAuthItemTexts).
enum class AuthChoice : std::uint8_t { kAuto = 0, kOpenSystem = 1, kSharedKey = 2 };

inline constexpr std::size_t kKeyFieldCount = std::tuple_size_v<WepKeyTexts>;
inline constexpr std::size_t kPassphraseMaxLength = 128;
inline constexpr std::size_t kKey64MaxLength = 10;
inline constexpr std::size_t kKey128MaxLength = 26;

struct SecurityPageState {
  // What the controls hold.
  WepMode wepMode = WepMode::kNone;
  std::optional<AuthChoice> auth;  // empty: no item selected
  KeyFormat keyFormat = KeyFormat::kNone;
  std::string passphrase;                 // passphraseEdit, at most 128 characters
  WepKeyTexts keys;                       // keyEdit1..keyEdit4
  std::optional<std::size_t> defaultKey;  // the checked Key radio, 0..3; empty: none

  // How the controls look. The three WEP radios are always enabled. A text field or the list is
  // open (enabled, window colour) or grey (disabled, menu colour); radios are only enabled or
  // disabled. The four Key radios, and the four key fields, always share one state.
  bool authOpen = true;          // authenticationBox
  bool keyFormatEnabled = true;  // rbPassphrase, rbManual
  bool passphraseOpen = true;    // passphraseEdit
  bool keyRadiosEnabled = true;  // defaultKeyRadio1..defaultKeyRadio4
  bool keysOpen = true;          // keyEdit1..keyEdit4
  std::size_t keyMaxLength = 0;  // typing limit of the key fields: 10, 26, or 0 (none yet)

  // What the bridge holds: the length in bytes (5 or 13) of the keys in its key records, from the
  // block's WEP type (1 or 2) at the last ShowSecurityPage; 0 when the type gives none.
  std::size_t storedKeyBytes = 0;

  bool operator==(const SecurityPageState&) const = default;
};

// The page's controls, by the names the window gives them.
enum class SecurityControl : std::uint8_t {
  kWepOffRadio,
  kWep64Radio,
  kWep128Radio,
  kAuthenticationBox,
  kPassphraseRadio,
  kManualRadio,
  kPassphraseEdit,
  kDefaultKeyRadio1,
  kDefaultKeyRadio2,
  kDefaultKeyRadio3,
  kDefaultKeyRadio4,
  kKeyEdit1,
  kKeyEdit2,
  kKeyEdit3,
  kKeyEdit4,
};

enum class ControlPaint : std::uint8_t {
  kNone,    // a radio button: no colour of its own
  kWindow,  // an open text field or list
  kMenu,    // a grey text field or list
};

struct ControlState {
  bool enabled = true;
  ControlPaint paint = ControlPaint::kNone;
  std::size_t maxLength = 0;  // text fields: the typing limit, 0 for none; others 0
  bool operator==(const ControlState&) const = default;
};

// How one control looks in the page.
ControlState ControlStateOf(const SecurityPageState& page, SecurityControl control);

// The result of one user action.
struct SecurityPageStep {
  SecurityPageState page;
  // A handler of the page ran: the window enables Apply when the Security page is the selected
  // page (a handler run while another page shows leaves Apply as it is).
  bool enablesApply = false;
};

// Key length in bytes of a mode: 5 for 64-bit, 13 otherwise (as the page generates and checks).
std::size_t KeyBytesOf(WepMode mode);

// --- User actions -------------------------------------------------------------------------------

// A click on "Disable", "WEP 64bit" or "WEP 128bit" (kNone: nothing happens).
//   Disable: Key Format and Key radios disabled, passphrase and key fields grey, authenticationBox
//   set to
//     "Auto" and grey; the texts stay.
//   64 or 128 with "Manual Entry" checked: passphrase grey, key fields open, key texts kept.
//   64 or 128 otherwise: passphrase open and emptied (so the keys are emptied), key fields grey.
//   64 and 128 then: Key Format and Key radios enabled, authenticationBox open, typing limit 10 or
//   26;
//     64 also cuts every key text to its first 10 characters (the mask has 10 and survives).
SecurityPageStep ClickWepMode(const SecurityPageState& page, WepMode mode);

// A click on "Create with Passphrase" or "Manual Entry" (kNone: nothing happens). Enables the Key
// radios; Passphrase opens the passphrase and greys the keys, Manual the other way round; then
// empties the four keys and the passphrase.
SecurityPageStep ClickKeyFormat(const SecurityPageState& page, KeyFormat format);

// The user picks an item of authenticationBox.
SecurityPageStep SelectAuth(const SecurityPageState& page, AuthChoice choice);

// A click on Key radio index (0..3); any other index does nothing.
SecurityPageStep ClickDefaultKey(const SecurityPageState& page, std::size_t index);

// The passphrase field's text becomes text (typed, deleted or pasted; cut to 128 characters).
// Empty: the four keys are emptied. Otherwise the four keys are generated from it, 64-bit when
// "WEP 64bit" is checked and 128-bit in every other case. A text equal to the current one
// changes nothing. The mask in the passphrase field is ordinary text.
SecurityPageStep ChangePassphrase(const SecurityPageState& page, std::string_view text);

// Key field index (0..3) now holds text, after the window let an edit through the key filter
// (FilterKeyPress, FilterPastedKeyText). Only enables Apply besides.
SecurityPageStep ChangeKeyText(const SecurityPageState& page, std::size_t index,
                               std::string_view text);

inline constexpr char kEnterKey = 13;
inline constexpr char kBackspaceKey = 8;

// What the key fields' filter does with one typed character.
struct KeyPressVerdict {
  bool clearFirst = false;  // empty the field before the character is handled
  bool accept = false;      // the field handles the character as usual; false: it is dropped
  bool operator==(const KeyPressVerdict&) const = default;
};

// The key filter. A field showing exactly the mask is emptied by any character but Enter, and
// that character then goes through unfiltered. Otherwise only "0"-"9", "A"-"F", "a"-"f" (lower
// case stays lower case) and Backspace are accepted; every other character, control characters
// and so the copy and paste shortcuts included, is dropped.
KeyPressVerdict FilterKeyPress(std::string_view fieldText, char c);

struct PastedKeyText {
  bool clearFirst = false;  // the field showed the mask: the paste replaces it
  std::string insert;       // what goes in at the cursor
  bool operator==(const PastedKeyText&) const = default;
};

// A paste into a key field (by any route: menu, shortcut, middle button, also a paste shortcut
// that FilterKeyPress let through because the field showed the mask) keeps only the hexadecimal
// digits of the pasted text, case kept. When something is kept and the field shows the mask, the
// mask goes first. Nothing kept: the paste changes nothing.
PastedKeyText FilterPastedKeyText(std::string_view fieldText, std::string_view pasted);

// Typing one character at the end of key field index (0..3), as the window does with the filter,
// Backspace and the typing limit. A grey field takes no key press.
SecurityPageStep PressKey(const SecurityPageState& page, std::size_t index, char c);

// PressKey for each character of text in turn.
SecurityPageStep TypeKeyText(const SecurityPageState& page, std::size_t index,
                             std::string_view text);

// A paste at the end of key field index (0..3), with FilterPastedKeyText and the typing limit.
SecurityPageStep PasteKey(const SecurityPageState& page, std::size_t index,
                          std::string_view pasted);

// --- Show, check, store -------------------------------------------------------------------------

// The page for a configuration block and the marker's key format (kNone reads as Manual):
//   authenticationBox: authType 0 "Open System", 1 "Shared Key", any other value "Auto".
//   WEP on (wepEnabled and wepType both nonzero): "WEP 64bit" for wepType 1, "WEP 128bit" for any
//     other; authenticationBox open, Key Format and Key radios enabled, key fields open with limit
//     10 or 26. WEP off: "Disable"; authenticationBox (keeping its item), the Key Format and Key
//     radios, and the key fields disabled or grey; the typing limit stays as in before.
//   Passphrase marker: "Create with Passphrase", passphrase text the mask, passphrase open and
//     keys grey when WEP is on. Manual: "Manual Entry", empty passphrase, passphrase grey, keys
//     open when WEP is on. With WEP off the passphrase is grey either way.
//   All four keys show the mask. The Key radio defaultKeyIndex (0..3) is checked; any other
//     value keeps before's default key. storedKeyBytes: 5 for wepType 1, 13 for wepType 2, else 0.
// before is the page as it was (a fresh SecurityPageState at program start).
SecurityPageState ShowSecurityPage(const DeviceConfig& config, KeyFormat marker,
                                   const SecurityPageState& before = {});

// The Status page's encryption text for a configuration block: "WEP64", "WEP128" or "Disable".
std::string_view EncryptionText(const DeviceConfig& config);

enum class SecurityCheck : std::uint8_t {
  kOk,
  kDefaultKeyEmpty,   // the default key's field is empty
  kDefaultKeyLength,  // not the mask and not exactly 10 (64-bit) or 26 (128-bit) characters
  kDefaultKeyNotHex,  // the right length but holds a character other than a hexadecimal digit
  // Another key's field holds a text that is neither the mask, empty, nor a whole key: the part
  // of the key it does not give would be zeros.
  kKeyLength,
  kKeyNotHex,
  // Keys whose fields show the mask or are empty would keep the bridge's keys, which are of the
  // other length (storedKeyBytes): they must be entered for the mode chosen.
  kKeptKeyLength,
};

struct SecurityCheckResult {
  SecurityCheck verdict = SecurityCheck::kOk;
  std::size_t key = 0;  // the index of the (first) key that failed
  // kKeptKeyLength: bit i set for each key i that would keep the bridge's key.
  std::uint8_t keptKeys = 0;
  bool ok() const { return verdict == SecurityCheck::kOk; }
  bool operator==(const SecurityCheckResult&) const = default;
};

// Apply's check of the page, only with "WEP 64bit" or "WEP 128bit" checked (with "Disable" it
// always passes), n = 5 or 13 bytes:
//   1. the default key's field (when a Key radio is checked) must be the mask or exactly 2n
//      hexadecimal digits;
//   2. every other key's field must be the mask, empty, or exactly 2n hexadecimal digits;
//   3. when the bridge's keys are of another length than n (storedKeyBytes), no field may be the
//      mask or empty: every key has to be entered for the new length.
SecurityCheckResult CheckSecurityPage(const SecurityPageState& page);

// The message Apply shows for a verdict: kInvalidKeyFormatText for every failure, empty for kOk.
// The screens add the cause on a line of its own.
std::string_view SecurityCheckMessage(SecurityCheck verdict);

// Writes the page into the configuration block; touches authType, wepType, wepEnabled,
// defaultKeyIndex and the four key records, nothing else:
//   authType 0xFF for "Auto", 0 for "Open System", 1 for "Shared Key"; no item selected: kept.
//   "Disable": wepType 0, wepEnabled 0. "WEP 64bit": 1, 1. "WEP 128bit": 2, 1. None: kept.
//   Unless "Disable" is checked (or no mode is), every key field that is neither the mask nor
//     empty goes through KeyTextToRecord with n = 5 (64-bit) or 13 (128-bit) into its record;
//     bytes 6 + n to 19 of the record keep what they held. Fields showing the mask or left empty
//     keep their records.
//   defaultKeyIndex: the checked Key radio; none checked: kept.
// Call it only after CheckSecurityPage passed.
void StoreSecurityFields(const SecurityPageState& page, DeviceConfig& config);

// The key format the marker file remembers for the page: kPassphrase when "Create with
// Passphrase" is checked, kManual otherwise.
KeyFormat MarkerFormatOf(const SecurityPageState& page);

// Apply's store of the page: StoreSecurityFields, then the marker at `marker` is written anew
// with MarkerFormatOf (whatever the WEP mode). The fields are stored whatever the marker's
// outcome, which is returned for the caller to report (see WriteWepMarker).
[[nodiscard]] MarkerWriteResult StoreSecurityPage(const SecurityPageState& page,
                                                  DeviceConfig& config,
                                                  const WepMarkerPlace& marker);

}  // namespace kx
