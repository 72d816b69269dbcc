/*
 * Derives WEP key texts from a passphrase and turns a key text into the bytes of a key record.
 * GenerateWepKeys picks a generator by key length, and both generators end in ToHex, so their
 * output is text that IsHexKeyText accepts for the same length. KeyTextToRecord works the other
 * way and leaves its verdict to IsHexKeyText.
 */
#include "security/wep_keys.h"

#include <optional>

#include "common/bytes.h"
#include "security/md5.h"

namespace kx {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string ToHex(Bytes bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    text.push_back(kHexDigits[b >> 4]);
    text.push_back(kHexDigits[b & 0x0F]);
  }
  return text;
}

WepKeyTexts Generate64(std::string_view passphrase) {
  // For "abcde" the fifth character folds back onto the first: 0x61 ^ 0x65 = 0x04, so the
  // little-endian seed is 0x64636204.
  std::array<std::uint8_t, 4> fold{};
  for (std::size_t i = 0; i < passphrase.size(); ++i) {
    fold[i % 4] ^= static_cast<std::uint8_t>(passphrase[i]);
  }
  std::uint32_t x = LoadLe32(fold.data());

  // One unbroken sequence of 20 bytes; Key1 takes bytes 0..4, Key2 5..9 and so on.
  std::array<std::uint8_t, 4 * kWep64KeyBytes> sequence{};
  for (std::uint8_t& b : sequence) {
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on.
    x = x * 214013u + 2531011u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  WepKeyTexts keys;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    keys[k] = ToHex(Bytes(sequence).subspan(k * kWep64KeyBytes, kWep64KeyBytes));
  }
  return keys;
}

WepKeyTexts Generate128(std::string_view passphrase) {
  std::array<std::uint8_t, 64> block{};
  for (std::size_t i = 0; i < block.size(); ++i) {
    // The passphrase must not be empty, or this divides by zero; GenerateWepKeys sees to that.
    // Characters after the 64th have no effect.
    block[i] = static_cast<std::uint8_t>(passphrase[i % passphrase.size()]);
  }
  const CMD5 md5;
  MD5Context context;
  md5.Init(context);
  md5.Update(context, block);
  Md5Digest digest{};
  md5.Final(digest, context);

  const std::string key = ToHex(Bytes(digest).first(kWep128KeyBytes));
  return {key, key, key, key};
}

}  // namespace

WepKeyTexts GenerateWepKeys(std::string_view passphrase, std::size_t keyBytes) {
  if (passphrase.empty()) return {};
  if (keyBytes == kWep64KeyBytes) return Generate64(passphrase);
  if (keyBytes == kWep128KeyBytes) return Generate128(passphrase);
  return {};
}

bool KeyTextToRecord(std::string_view text, std::size_t n,
                     std::span<std::uint8_t, kWepKeyRecordSize> record) {
  if (n != kWep64KeyBytes && n != kWep128KeyBytes) return false;
  record[0] = record[1] = record[2] = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint8_t value = 0;
    if (2 * k + 1 < text.size()) {
      const auto high = HexValue(text[2 * k]);
      const auto low = HexValue(text[2 * k + 1]);
      if (high && low) value = static_cast<std::uint8_t>((*high << 4) | *low);
    }
    record[3 + k] = value;
  }
  // With n = 13 the last index is 18, still inside the 20-byte record.
  record[3 + n] = record[4 + n] = record[5 + n] = 0;
  return IsHexKeyText(text, n);
}

bool IsHexKeyText(std::string_view text, std::size_t n) {
  // The parity test matters because 11 / 2 is also 5.
  if (text.size() % 2 != 0 || text.size() / 2 != n) return false;
  for (const char c : text) {
    if (!HexValue(c)) return false;
  }
  return true;
}

}  // namespace kx
