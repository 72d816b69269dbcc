#include "security/wep_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

using std::string_literals::operator""s;

// Expected keys worked out with an independent script (Python, hashlib.md5 for 128-bit).
//
// "A" at 64 bits, the first byte by hand: the fold is 41 00 00 00, so x = 0x41;
// x = 0x41 * 214013 + 2531011 = 0x00FAE200, bits 16..23 = 0xFA.
// A fold of four zero bytes: x = 0 * 214013 + 2531011 = 0x00269EC3, first byte 0x26.
// "A" at 128 bits: MD5 of 64 letters "A", first 13 of its 16 bytes.
TEST(GenerateWepKeys, KnownKeys) {
  const struct {
    std::string passphrase;
    std::size_t keyBytes;
    WepKeyTexts keys;
  } cases[] = {
      {"A", 5, {"FA3DC95886", "1AF2DC378C", "4FF4A950F4", "7132F48967"}},
      {"secret", 5, {"C93CA31ECA", "DC1124096F", "AF8C5062BF", "DD15219276"}},
      {"abcdabcd", 5, {"2627F68597", "15AD1DD294", "DDC4761939", "31F1ADB558"}},
      // Characters above 0x7F are taken as their byte values, never sign-extended.
      {"\xff", 5, {"67935AD6DF", "79F846EA87", "89A4DCCAB3", "8E2DED461F"}},
      {"A",
       13,
       {"D289A97565BC2D27AC8B8545A5", "D289A97565BC2D27AC8B8545A5", "D289A97565BC2D27AC8B8545A5",
        "D289A97565BC2D27AC8B8545A5"}},
      {"secret",
       13,
       {"1C064922046D6517DFEF3B7EF3", "1C064922046D6517DFEF3B7EF3", "1C064922046D6517DFEF3B7EF3",
        "1C064922046D6517DFEF3B7EF3"}},
      {"\xff",
       13,
       {"AABD2B2A451504E119A243D8E7", "AABD2B2A451504E119A243D8E7", "AABD2B2A451504E119A243D8E7",
        "AABD2B2A451504E119A243D8E7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passphrase + " / " + std::to_string(c.keyBytes));
    EXPECT_EQ(GenerateWepKeys(c.passphrase, c.keyBytes), c.keys);
  }
}

// The 64-bit generator only sees the four-byte fold of the passphrase.
TEST(GenerateWepKeys, SameFoldGivesSameKeys64) {
  const std::vector<std::vector<std::string>> groups = {
      // fold 00 00 00 00
      {"abcdabcd", "xxxxxxxx", "\0"s, "\0\0\0\0\0\0\0\0"s},
      // fold "A": a one-character passphrase is the low byte of the start number
      {"A", "A\0\0\0"s, "Axyzwxyzw"},
      // an odd number of copies folds like one copy
      {"wxyz", "wxyzwxyzwxyz"},
  };
  for (const auto& group : groups) {
    const WepKeyTexts first = GenerateWepKeys(group.front(), 5);
    for (const std::string& other : group) {
      SCOPED_TRACE(group.front() + " vs " + other);
      EXPECT_EQ(GenerateWepKeys(other, 5), first);
    }
  }
  EXPECT_NE(GenerateWepKeys("wxyz", 5), GenerateWepKeys("wxzy", 5));
}

// The 128-bit generator only sees the 64-byte block the passphrase repeats into.
TEST(GenerateWepKeys, SameBlockGivesSameKey128) {
  EXPECT_EQ(GenerateWepKeys("abc", 13), GenerateWepKeys("abcabcabc", 13));
  EXPECT_EQ(GenerateWepKeys("A", 13), GenerateWepKeys(std::string(64, 'A'), 13));
  EXPECT_NE(GenerateWepKeys("abc", 13), GenerateWepKeys("abcab", 13));

  const std::string first64(64, 'k');
  EXPECT_EQ(GenerateWepKeys(first64 + "tail", 13), GenerateWepKeys(first64 + "other tail", 13));
}

// A 128-character passphrase: all of it counts at 64 bits, only its first 64 characters at
// 128 bits.
TEST(GenerateWepKeys, LongPassphraseUse) {
  std::string base(128, 'p');
  for (std::size_t i = 0; i < base.size(); ++i)
    base[i] = static_cast<char>('!' + i % 90);

  // Position 126: characters at positions 3 mod 4 fold into the top byte of the start number,
  // which bits 16..23 of the sequence never depend on.
  std::string lastChanged = base;
  lastChanged[126] = '~';
  EXPECT_NE(GenerateWepKeys(lastChanged, 5), GenerateWepKeys(base, 5));
  EXPECT_EQ(GenerateWepKeys(lastChanged, 13), GenerateWepKeys(base, 13));

  std::string char64Changed = base;
  char64Changed[63] = '~';
  EXPECT_NE(GenerateWepKeys(char64Changed, 13), GenerateWepKeys(base, 13));
}

TEST(GenerateWepKeys, TextsAreUpperCaseHexOfTheKeyLength) {
  for (const std::size_t keyBytes : {kWep64KeyBytes, kWep128KeyBytes}) {
    for (int c = 1; c < 256; c += 7) {
      const std::string passphrase(3, static_cast<char>(c));
      for (const std::string& key : GenerateWepKeys(passphrase, keyBytes)) {
        SCOPED_TRACE(key);
        EXPECT_EQ(key.size(), 2 * keyBytes);
        EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      }
    }
  }
}

TEST(GenerateWepKeys, NothingToGenerateGivesFourEmptyTexts) {
  const WepKeyTexts none{};
  EXPECT_EQ(GenerateWepKeys("", 5), none);
  EXPECT_EQ(GenerateWepKeys("", 13), none);
  EXPECT_EQ(GenerateWepKeys("secret", 0), none);
  EXPECT_EQ(GenerateWepKeys("secret", 7), none);
}

// --- KeyTextToRecord ---------------------------------------------------------------------

using Record = std::array<std::uint8_t, kWepKeyRecordSize>;

Record Filled(std::uint8_t value) {
  Record r;
  r.fill(value);
  return r;
}

TEST(KeyTextToRecord, WholeKeysKeepTheTailOfTheRecord) {
  // A 64-bit key over a record that held a 128-bit key: bytes 3..7 the key, 8..10 zero,
  // 11..19 as they were.
  Record record = Filled(0xEE);
  EXPECT_TRUE(KeyTextToRecord("0123456789", 5, record));
  EXPECT_EQ(record, (Record{0, 0,    0,    0x01, 0x23, 0x45, 0x67, 0x89, 0,    0,
                            0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // A 128-bit key in lower case: bytes 3..15 the key, 16..18 zero, only byte 19 kept.
  record = Filled(0xEE);
  EXPECT_TRUE(KeyTextToRecord("00112233445566778899aabbCC", 13, record));
  EXPECT_EQ(record, (Record{0,    0,    0,    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                            0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0,    0,    0,    0xEE}));
}

// Texts other than exactly 2n digits: each key byte without a complete pair of hexadecimal
// digits is 0, and nothing past the text is read (the view is cut out of a longer buffer whose
// further digits would show up in the record if they were read).
TEST(KeyTextToRecord, OtherTextsWriteZeroForUnusablePairs) {
  const std::string buffer = "0123456789ABCDEF0123456789";
  const struct {
    std::string_view text;
    std::size_t n;
    std::vector<std::uint8_t> key;
  } cases[] = {
      {std::string_view(buffer).substr(0, 0), 5, {0, 0, 0, 0, 0}},
      {std::string_view(buffer).substr(0, 3), 5, {0x01, 0, 0, 0, 0}},
      {std::string_view(buffer).substr(0, 9), 5, {0x01, 0x23, 0x45, 0x67, 0}},
      {std::string_view(buffer).substr(0, 10),
       13,
       {0x01, 0x23, 0x45, 0x67, 0x89, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"12G456789A", 5, {0x12, 0, 0x56, 0x78, 0x9A}},
      {"12 3456789", 5, {0x12, 0, 0x45, 0x67, 0x89}},
      {"**********", 5, {0, 0, 0, 0, 0}},
      // Digits beyond the first 2n are not looked at.
      {"0123456789AB", 5, {0x01, 0x23, 0x45, 0x67, 0x89}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.n));
    Record record = Filled(0xEE);
    EXPECT_FALSE(KeyTextToRecord(c.text, c.n, record));
    Record expected = Filled(0xEE);
    expected[0] = expected[1] = expected[2] = 0;
    std::copy(c.key.begin(), c.key.end(), expected.begin() + 3);
    expected[3 + c.n] = expected[4 + c.n] = expected[5 + c.n] = 0;
    EXPECT_EQ(record, expected);
  }
}

TEST(KeyTextToRecord, KeyLengthOtherThan5Or13LeavesTheRecordAlone) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{6}, std::size_t{15}, std::size_t{100}}) {
    Record record = Filled(0xEE);
    EXPECT_FALSE(KeyTextToRecord(std::string(2 * n, 'A'), n, record));
    EXPECT_EQ(record, Filled(0xEE));
  }
}

TEST(IsHexKeyText, ExactlyTwoDigitsPerKeyByte) {
  EXPECT_TRUE(IsHexKeyText("0123456789", 5));
  EXPECT_TRUE(IsHexKeyText("abcdefABCDEF0123456789abcd", 13));
  EXPECT_FALSE(IsHexKeyText("012345678", 5));
  EXPECT_FALSE(IsHexKeyText("0123456789A", 5));
  EXPECT_FALSE(IsHexKeyText("012345678G", 5));
  EXPECT_FALSE(IsHexKeyText("**********", 5));
  EXPECT_FALSE(IsHexKeyText("0123456789", 13));
}

}  // namespace
}  // namespace kx
