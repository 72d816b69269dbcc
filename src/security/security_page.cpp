/*
 * Computes the page's next value for each user action and moves the page to and from the
 * configuration block. A step takes the old page by const reference, edits a copy and returns it
 * with a flag for the Apply button, so the caller's page stays as it was. ShowSecurityPage fills
 * the key fields with the mask; the steps change them; CheckSecurityPage and StoreSecurityFields
 * then share KeepsStoredKey, so both agree on which records stay untouched. The passphrase steps
 * go through SetPassphrase, which keeps the four keys in line with the text.
 */
#include "security/security_page.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/bytes.h"
#include "device/record_layout.h"
#include "security/wep_keys.h"

namespace kx {
namespace {

bool IsHexDigit(char c) {
  return HexValue(c).has_value();
}

bool WepOnMode(WepMode mode) {
  return mode == WepMode::kWep64 || mode == WepMode::kWep128;
}

// The passphrase's change rule: runs whenever its text changes, also when the program sets it.
void PassphraseChanged(SecurityPageState& page) {
  // An empty passphrase gives empty key fields, not keys generated from an empty text.
  if (page.passphrase.empty()) {
    page.keys = {};
    return;
  }
  // The key length comes from the mode, so callers that change wepMode must set it before they get
  // here.
  page.keys = GenerateWepKeys(page.passphrase, KeyBytesOf(page.wepMode));
}

// Runs the change rule even when the text stays the same: setting "" on an already empty
// passphrase still empties the four keys, which ClickWepMode relies on.
void SetPassphrase(SecurityPageState& page, std::string_view text) {
  page.passphrase.assign(text.substr(0, kPassphraseMaxLength));
  PassphraseChanged(page);
}

SecurityPageStep Unchanged(const SecurityPageState& page) {
  return {page, false};
}
SecurityPageStep Changed(SecurityPageState page) {
  return {std::move(page), true};
}

// Asks whether one more character fits, hence the strict comparison: with a limit of 10, a text of
// 9 has room and a text of 10 has none. A limit of 0 means no limit.
bool RoomFor(const SecurityPageState& page, const std::string& text) {
  return page.keyMaxLength == 0 || text.size() < page.keyMaxLength;
}

// A key field that leaves its record as the bridge sent it.
bool KeepsStoredKey(const std::string& text) {
  return text.empty() || text == kKeyMask;
}

// The key length in bytes that the bridge's key records hold for a WEP type; 0 for none.
std::size_t KeyBytesOfType(std::uint8_t wepType) {
  // Unlike KeyBytesOf, an unknown type gives 0 here, which makes CheckSecurityPage skip its
  // comparison of key lengths.
  if (wepType == kWepType64) return kWep64KeyBytes;
  if (wepType == kWepType128) return kWep128KeyBytes;
  return 0;
}

}  // namespace

std::size_t KeyBytesOf(WepMode mode) {
  // kNone and kDisable also give 13, so code that needs a mode with WEP on tests WepOnMode first.
  return mode == WepMode::kWep64 ? kWep64KeyBytes : kWep128KeyBytes;
}

ControlState ControlStateOf(const SecurityPageState& page, SecurityControl control) {
  const auto radio = [](bool enabled) { return ControlState{enabled, ControlPaint::kNone, 0}; };
  const auto field = [](bool open, std::size_t maxLength) {
    return ControlState{open, open ? ControlPaint::kWindow : ControlPaint::kMenu, maxLength};
  };
  switch (control) {
    case SecurityControl::kWepOffRadio:
    case SecurityControl::kWep64Radio:
    case SecurityControl::kWep128Radio:
      return radio(true);
    case SecurityControl::kAuthenticationBox:
      return field(page.authOpen, 0);
    case SecurityControl::kPassphraseRadio:
    case SecurityControl::kManualRadio:
      return radio(page.keyFormatEnabled);
    case SecurityControl::kPassphraseEdit:
      return field(page.passphraseOpen, kPassphraseMaxLength);
    case SecurityControl::kDefaultKeyRadio1:
    case SecurityControl::kDefaultKeyRadio2:
    case SecurityControl::kDefaultKeyRadio3:
    case SecurityControl::kDefaultKeyRadio4:
      return radio(page.keyRadiosEnabled);
    case SecurityControl::kKeyEdit1:
    case SecurityControl::kKeyEdit2:
    case SecurityControl::kKeyEdit3:
    case SecurityControl::kKeyEdit4:
      return field(page.keysOpen, page.keyMaxLength);
  }
  // Reached only for a value that is none of the enumerators; the switch covers all of those.
  return {};
}

SecurityPageStep ClickWepMode(const SecurityPageState& before, WepMode mode) {
  // Clicking the mode already set must stop here, because going on would empty the passphrase and
  // its keys.
  if (mode == WepMode::kNone || mode == before.wepMode) return Unchanged(before);
  SecurityPageState page = before;
  page.wepMode = mode;
  // Only the state of the controls and the authentication choice change; key format, typing limit
  // and texts stay in the page.
  if (mode == WepMode::kDisable) {
    page.keyFormatEnabled = false;
    page.keyRadiosEnabled = false;
    page.passphraseOpen = false;
    page.keysOpen = false;
    page.auth = AuthChoice::kAuto;
    page.authOpen = false;
    return Changed(std::move(page));
  }

  page.keyFormatEnabled = true;
  // kNone takes the other branch, so a page without a chosen format behaves as if the passphrase
  // were selected.
  if (page.keyFormat == KeyFormat::kManual) {
    page.passphraseOpen = false;
    page.keysOpen = true;
  } else {
    page.passphraseOpen = true;
    SetPassphrase(page, "");
    page.keysOpen = false;
  }
  page.keyRadiosEnabled = true;
  page.keyMaxLength = mode == WepMode::kWep64 ? kKey64MaxLength : kKey128MaxLength;
  page.authOpen = true;
  if (mode == WepMode::kWep64) {
    // This matters for manual entry, since the passphrase branch has just emptied the keys. A
    // 26-digit key keeps its first 10 digits; without the cut it would exceed the new limit and
    // fail the length check.
    for (std::string& key : page.keys) {
      if (key.size() > kKey64MaxLength) key.resize(kKey64MaxLength);
    }
  }
  return Changed(std::move(page));
}

SecurityPageStep ClickKeyFormat(const SecurityPageState& before, KeyFormat format) {
  if (format == KeyFormat::kNone || format == before.keyFormat || !before.keyFormatEnabled) {
    return Unchanged(before);
  }
  SecurityPageState page = before;
  page.keyFormat = format;
  page.keyRadiosEnabled = true;
  page.passphraseOpen = format == KeyFormat::kPassphrase;
  page.keysOpen = format == KeyFormat::kManual;
  // Both formats start from empty fields. With WEP on and a default key checked, CheckSecurityPage
  // then reports kDefaultKeyEmpty until that key is filled.
  page.keys = {};
  SetPassphrase(page, "");
  return Changed(std::move(page));
}

SecurityPageStep SelectAuth(const SecurityPageState& before, AuthChoice choice) {
  // Picking the item already selected still counts as a change and enables Apply, unlike a click
  // on a checked radio.
  if (!before.authOpen) return Unchanged(before);
  SecurityPageState page = before;
  page.auth = choice;
  return Changed(std::move(page));
}

SecurityPageStep ClickDefaultKey(const SecurityPageState& before, std::size_t index) {
  // An empty defaultKey compares unequal to any index, so the first click on a page with no key
  // checked goes through.
  if (index >= kKeyFieldCount || !before.keyRadiosEnabled || before.defaultKey == index) {
    return Unchanged(before);
  }
  SecurityPageState page = before;
  page.defaultKey = index;
  return Changed(std::move(page));
}

SecurityPageStep ChangePassphrase(const SecurityPageState& before, std::string_view text) {
  // The cut comes before the comparison: a 130-character text whose first 128 characters equal the
  // current passphrase is then no change, and the keys are not generated again.
  text = text.substr(0, kPassphraseMaxLength);
  if (!before.passphraseOpen || text == before.passphrase) return Unchanged(before);
  SecurityPageState page = before;
  SetPassphrase(page, text);
  return Changed(std::move(page));
}

SecurityPageStep ChangeKeyText(const SecurityPageState& before, std::size_t index,
                               std::string_view text) {
  // Neither the typing limit nor the hexadecimal filter is applied here; the caller has to do both
  // beforehand, as PasteKey does.
  if (index >= kKeyFieldCount || !before.keysOpen || text == before.keys[index]) {
    return Unchanged(before);
  }
  SecurityPageState page = before;
  page.keys[index].assign(text);
  return Changed(std::move(page));
}

KeyPressVerdict FilterKeyPress(std::string_view fieldText, char c) {
  // Enter gives {false, true}, which leaves the mask standing. Any other character gives {true,
  // true}, so typing "x" over the mask leaves "x" in the field, and only CheckSecurityPage rejects
  // it.
  if (fieldText == kKeyMask) return {c != kEnterKey, true};
  return {false, IsHexDigit(c) || c == kBackspaceKey};
}

PastedKeyText FilterPastedKeyText(std::string_view fieldText, std::string_view pasted) {
  PastedKeyText result;
  std::copy_if(pasted.begin(), pasted.end(), std::back_inserter(result.insert), IsHexDigit);
  // Pasting "xyz" over the mask keeps no digit, so the mask stays and the stored key with it.
  result.clearFirst = !result.insert.empty() && fieldText == kKeyMask;
  return result;
}

SecurityPageStep PressKey(const SecurityPageState& before, std::size_t index, char c) {
  if (index >= kKeyFieldCount || !before.keysOpen) return Unchanged(before);
  SecurityPageState page = before;
  std::string& text = page.keys[index];
  const KeyPressVerdict verdict = FilterKeyPress(text, c);
  if (verdict.clearFirst) text.clear();
  if (verdict.accept) {
    // As an unsigned value, a byte from 0x80 up passes the 0x20 test; as a signed char it would be
    // negative and be taken for a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (c == kBackspaceKey) {
      // Backspace on the mask finds the text already cleared, and pop_back on an empty string is
      // undefined.
      if (!text.empty()) text.pop_back();
    } else if (byte >= 0x20 && byte != 0x7F && RoomFor(page, text)) {
      text.push_back(c);
    }
    // Any other control character changes no text.
  }
  // The key press rule enables Apply whatever becomes of the character.
  return Changed(std::move(page));
}

SecurityPageStep TypeKeyText(const SecurityPageState& before, std::size_t index,
                             std::string_view text) {
  SecurityPageStep step{before, false};
  // Each character is judged against the text its predecessor left. Typing "1g2" over the mask
  // gives "12": "1" clears the mask, "g" is then dropped and "2" is appended.
  for (const char c : text) {
    SecurityPageStep next = PressKey(step.page, index, c);
    step.page = std::move(next.page);
    step.enablesApply = step.enablesApply || next.enablesApply;
  }
  return step;
}

SecurityPageStep PasteKey(const SecurityPageState& before, std::size_t index,
                          std::string_view pasted) {
  if (index >= kKeyFieldCount || !before.keysOpen) return Unchanged(before);
  const PastedKeyText paste = FilterPastedKeyText(before.keys[index], pasted);
  std::string text = paste.clearFirst ? std::string() : before.keys[index];
  for (const char c : paste.insert) {
    // A paste that is too long is cut, not refused: "ABCD" into a field of 8 digits with limit 10
    // adds "AB".
    if (!RoomFor(before, text)) break;
    text.push_back(c);
  }
  // ChangeKeyText compares the texts, so a paste that adds nothing does not enable Apply, whereas
  // a dropped key press does.
  return ChangeKeyText(before, index, text);
}

SecurityPageState ShowSecurityPage(const DeviceConfig& config, KeyFormat marker,
                                   const SecurityPageState& before) {
  // Starting from the old page keeps what the block does not settle: the typing limit while WEP is
  // off, and the default key when the block's index is out of range.
  SecurityPageState page = before;

  switch (config.authType()) {
    case kAuthOpenSystem:
      page.auth = AuthChoice::kOpenSystem;
      break;
    case kAuthSharedKey:
      page.auth = AuthChoice::kSharedKey;
      break;
    default:
      page.auth = AuthChoice::kAuto;
      break;
  }

  const bool on = config.wepOn();
  if (on) {
    page.wepMode = config.wepType() == kWepType64 ? WepMode::kWep64 : WepMode::kWep128;
    page.keyMaxLength = page.wepMode == WepMode::kWep64 ? kKey64MaxLength : kKey128MaxLength;
  } else {
    page.wepMode = WepMode::kDisable;
  }
  page.authOpen = on;
  page.keyFormatEnabled = on;
  page.keyRadiosEnabled = on;

  if (marker == KeyFormat::kPassphrase) {
    page.keyFormat = KeyFormat::kPassphrase;
    // Assigned directly, not through SetPassphrase, because the mask is no passphrase to generate
    // keys from.
    page.passphrase.assign(kKeyMask);
    page.passphraseOpen = on;
    page.keysOpen = false;
  } else {
    page.keyFormat = KeyFormat::kManual;
    page.passphrase.clear();
    page.passphraseOpen = false;
    page.keysOpen = on;
  }

  page.keys.fill(std::string(kKeyMask));
  if (config.defaultKeyIndex() < kKeyFieldCount) page.defaultKey = config.defaultKeyIndex();
  // Depends on the type alone: a block of type 1 with wepEnabled 0 still gives 5.
  page.storedKeyBytes = KeyBytesOfType(config.wepType());
  return page;
}

std::string_view EncryptionText(const DeviceConfig& config) {
  if (!config.wepOn()) return kEncryptionDisableText;
  return config.wepType() == kWepType64 ? kEncryptionWep64Text : kEncryptionWep128Text;
}

SecurityCheckResult CheckSecurityPage(const SecurityPageState& page) {
  if (!WepOnMode(page.wepMode)) return {};
  const std::size_t n = KeyBytesOf(page.wepMode);
  // A text is whole when it has two digits per key byte: 10 for n = 5, 26 for n = 13.
  const auto wholeKey = [n](const std::string& text) {
    return text.size() == 2 * n && std::all_of(text.begin(), text.end(), IsHexDigit);
  };
  // The default key is checked first and may not be empty. If key 2 is the default and empty while
  // key 0 is too short, the result names key 2.
  if (page.defaultKey && *page.defaultKey < kKeyFieldCount) {
    const std::size_t index = *page.defaultKey;
    const std::string& text = page.keys[index];
    if (text.empty()) return {SecurityCheck::kDefaultKeyEmpty, index};
    if (text != kKeyMask && !wholeKey(text)) {
      // Length takes precedence: in 64-bit mode "12345678Z" fails for its length, "12345678ZZ" for
      // its digits.
      return {text.size() != 2 * n ? SecurityCheck::kDefaultKeyLength
                                   : SecurityCheck::kDefaultKeyNotHex,
              index};
    }
  }
  for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
    const std::string& text = page.keys[i];
    if (KeepsStoredKey(text) || wholeKey(text)) continue;
    return {text.size() != 2 * n ? SecurityCheck::kKeyLength : SecurityCheck::kKeyNotHex, i};
  }
  if (page.storedKeyBytes != 0 && page.storedKeyBytes != n) {
    SecurityCheckResult kept{SecurityCheck::kKeptKeyLength, kKeyFieldCount, 0};
    // Counting down leaves the lowest kept index in kept.key. With keys 1 and 3 kept, keptKeys is
    // 2 + 8 = 10 and key ends as 1. The test before the decrement ends the loop without the
    // unsigned index wrapping.
    for (std::size_t i = kKeyFieldCount; i-- > 0;) {
      if (!KeepsStoredKey(page.keys[i])) continue;
      kept.key = i;
      kept.keptKeys = static_cast<std::uint8_t>(kept.keptKeys | (1U << i));
    }
    if (kept.keptKeys != 0) return kept;
  }
  return {};
}

std::string_view SecurityCheckMessage(SecurityCheck verdict) {
  return verdict == SecurityCheck::kOk ? std::string_view() : kInvalidKeyFormatText;
}

void StoreSecurityFields(const SecurityPageState& page, DeviceConfig& config) {
  if (page.auth) {
    switch (*page.auth) {
      case AuthChoice::kAuto:
        config.set_authType(kAuthAuto);
        break;
      case AuthChoice::kOpenSystem:
        config.set_authType(kAuthOpenSystem);
        break;
      case AuthChoice::kSharedKey:
        config.set_authType(kAuthSharedKey);
        break;
    }
  }

  switch (page.wepMode) {
    case WepMode::kNone:
      break;
    case WepMode::kDisable:
      config.set_wepType(kWepTypeNone);
      config.set_wepEnabled(0);
      break;
    case WepMode::kWep64:
      config.set_wepType(kWepType64);
      config.set_wepEnabled(1);
      break;
    case WepMode::kWep128:
      config.set_wepType(kWepType128);
      config.set_wepEnabled(1);
      break;
  }

  // With WEP off the key records stay as they are, even if the fields still hold typed keys.
  if (WepOnMode(page.wepMode)) {
    const std::size_t n = KeyBytesOf(page.wepMode);
    for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
      if (KeepsStoredKey(page.keys[i])) continue;
      // This is a view into the block, so the conversion below changes config in place.
      const MutableBytes record = config.wepKeyBytes(i);
      // The check let only whole keys through; anything shorter would be written as far as its
      // digit pairs go, the rest as 0.
      KeyTextToRecord(page.keys[i], n, record.first<layout::wep_key::kSize>());
    }
  }

  if (page.defaultKey && *page.defaultKey < kKeyFieldCount) {
    config.set_defaultKeyIndex(static_cast<std::uint8_t>(*page.defaultKey));
  }
}

KeyFormat MarkerFormatOf(const SecurityPageState& page) {
  // kNone is stored as manual, matching how ShowSecurityPage reads a kNone marker.
  return page.keyFormat == KeyFormat::kPassphrase ? KeyFormat::kPassphrase : KeyFormat::kManual;
}

MarkerWriteResult StoreSecurityPage(const SecurityPageState& page, DeviceConfig& config,
                                    const WepMarkerPlace& marker) {
  // The fields go first, so a marker that cannot be written does not hold back the settings.
  StoreSecurityFields(page, config);
  return WriteWepMarker(MarkerFormatOf(page), marker);
}

}  // namespace kx
