// WEP key texts: a typed key text goes into a key record without touching anything outside the
// rule's bytes or reading past the text; a passphrase of any bytes gives well-formed keys.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "security/wep_keys.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsUpperHex(const std::string& text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the key length, the rest is the text. The text is copied into a buffer
  // of its own size so that AddressSanitizer sees any read past its end.
  const std::size_t n = (data[0] & 1) != 0 ? kx::kWep128KeyBytes : kx::kWep64KeyBytes;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::array<std::uint8_t, kx::kWepKeyRecordSize> record;
  record.fill(0xEE);
  const bool whole = kx::KeyTextToRecord(text, n, record);
  Require(whole == kx::IsHexKeyText(text, n));
  for (std::size_t i = 0; i < 3; ++i)
    Require(record[i] == 0 && record[3 + n + i] == 0);
  for (std::size_t i = 6 + n; i < record.size(); ++i)
    Require(record[i] == 0xEE);

  if (whole) {
    // The record holds the key: its bytes written back as digits give the text.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string back;
    for (std::size_t k = 0; k < n; ++k) {
      back.push_back(kDigits[record[3 + k] >> 4]);
      back.push_back(kDigits[record[3 + k] & 0x0F]);
    }
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    Require(back == upper);
  }

  // The same bytes as a passphrase.
  const kx::WepKeyTexts keys = kx::GenerateWepKeys(text, n);
  for (const std::string& key : keys) {
    Require(key.size() == (text.empty() ? 0 : 2 * n));
    Require(IsUpperHex(key));
  }
  if (n == kx::kWep128KeyBytes) Require(keys[0] == keys[1] && keys[1] == keys[3]);
  return 0;
}
