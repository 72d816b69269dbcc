// The Security page over any configuration block and any marker contents: a display followed by
// any user actions and a store changes no byte of the block outside the page's own fields, a
// display stored back untouched keeps every key record and the default key index, a key field left
// at the mask or empty keeps its record, and a page that passed its check keeps no record under a
// WEP type of another key length.
//
// Input: a length byte L, L bytes of marker contents, 4096 bytes of configuration block (missing
// bytes are zero), then user actions, each a kind byte and its arguments:
//   kind % 9 == 0  click a WEP mode (kind / 9 % 4)       kind % 9 == 5  key press: index, char
//   kind % 9 == 1  click a key format (kind / 9 % 3)     kind % 9 == 6  paste: index, len, bytes
//   kind % 9 == 2  pick an authentication (kind / 9 % 3) kind % 9 == 7  key text: index, len, bytes
//   kind % 9 == 3  click a Key radio (kind / 9 % 5)      kind % 9 == 8  display again
//   kind % 9 == 4  passphrase text: len, bytes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/record_layout.h"
#include "device/records.h"
#include "security/security_page.h"
#include "security/wep_keys.h"
#include "security/wep_marker.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool OwnedByThePage(std::size_t offset) {
  namespace c = kx::layout::config;
  return offset == c::kWepType.offset || offset == c::kWepEnabled.offset ||
         offset == c::kDefaultKeyIndex.offset || offset == c::kAuthType.offset ||
         (offset >= c::kWepKeys.offset && offset < c::kWepKeys.offset + c::kWepKeys.width);
}

void RequireOnlyOwnedChanged(const kx::DeviceConfig& before, const kx::DeviceConfig& after) {
  for (std::size_t i = 0; i < kx::DeviceConfig::kSize; ++i) {
    if (!OwnedByThePage(i)) Require(before.bytes()[i] == after.bytes()[i]);
  }
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string_view Text(std::size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    const std::string_view text(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  Input in(data, size);
  const std::string marker(in.Text(in.Byte()));
  const std::string_view raw = in.Text(DeviceConfig::kSize);
  DeviceConfig config;
  std::copy(raw.begin(), raw.end(), config.bytes().begin());
  const KeyFormat format = ParseWepMarker(marker);

  // Shown and stored untouched: only normalised values of the mode and authentication change.
  SecurityPageState page = ShowSecurityPage(config, format);
  Require(CheckSecurityPage(page).ok());
  DeviceConfig stored = config;
  StoreSecurityFields(page, stored);
  RequireOnlyOwnedChanged(config, stored);
  for (std::size_t i = 0; i < kKeyFieldCount; ++i)
    Require(stored.wepKey(i) == config.wepKey(i));
  Require(stored.defaultKeyIndex() == config.defaultKeyIndex());
  Require(stored.wepOn() == config.wepOn());
  Require(MarkerFormatOf(page) == format);

  while (!in.empty()) {
    const std::uint8_t kind = in.Byte();
    const auto arg = static_cast<std::size_t>(kind / 9);
    SecurityPageStep step{page, false};
    switch (kind % 9) {
      case 0:
        step = ClickWepMode(page, static_cast<WepMode>(arg % 4));
        break;
      case 1:
        step = ClickKeyFormat(page, static_cast<KeyFormat>(arg % 3));
        break;
      case 2:
        step = SelectAuth(page, static_cast<AuthChoice>(arg % 3));
        break;
      case 3:
        step = ClickDefaultKey(page, arg % 5);
        break;
      case 4:
        step = ChangePassphrase(page, in.Text(in.Byte()));
        break;
      case 5: {
        const std::size_t index = in.Byte() % 5;
        step = PressKey(page, index, static_cast<char>(in.Byte()));
        break;
      }
      case 6: {
        const std::size_t index = in.Byte() % 5;
        step = PasteKey(page, index, in.Text(in.Byte()));
        break;
      }
      case 7: {
        const std::size_t index = in.Byte() % 5;
        step = ChangeKeyText(page, index, in.Text(in.Byte()));
        break;
      }
      default:
        step.page = ShowSecurityPage(config, format, page);
        break;
    }
    if (!step.enablesApply && kind % 9 != 8) Require(step.page == page);
    page = step.page;
    Require(page.passphrase.size() <= kPassphraseMaxLength);
    if (page.wepMode == WepMode::kWep64) Require(page.keyMaxLength == kKey64MaxLength);
    if (page.wepMode == WepMode::kWep128) Require(page.keyMaxLength == kKey128MaxLength);
  }

  const SecurityCheckResult check = CheckSecurityPage(page);
  const bool wepOn = page.wepMode == WepMode::kWep64 || page.wepMode == WepMode::kWep128;
  if (check.ok() && page.defaultKey && wepOn) {
    const std::string& key = page.keys[*page.defaultKey];
    Require(key == kKeyMask || IsHexKeyText(key, KeyBytesOf(page.wepMode)));
  }
  const auto kept = [](const std::string& key) { return key.empty() || key == kKeyMask; };
  if (check.ok() && wepOn) {
    const std::size_t n = KeyBytesOf(page.wepMode);
    for (const std::string& key : page.keys) {
      Require(kept(key) || IsHexKeyText(key, n));
      if (page.storedKeyBytes != 0 && page.storedKeyBytes != n) Require(!kept(key));
    }
  }
  stored = config;
  StoreSecurityFields(page, stored);
  RequireOnlyOwnedChanged(config, stored);
  if (page.wepMode != WepMode::kWep64 && page.wepMode != WepMode::kWep128) {
    for (std::size_t i = 0; i < kKeyFieldCount; ++i)
      Require(stored.wepKey(i) == config.wepKey(i));
  }
  for (std::size_t i = 0; i < kKeyFieldCount; ++i) {
    if (kept(page.keys[i])) Require(stored.wepKey(i) == config.wepKey(i));
  }
  return 0;
}
