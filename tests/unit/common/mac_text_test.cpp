/*
 * Formats six-byte MAC addresses as lower case text with dashes, with colons or as bare digits,
 * and parses such text back. ParseMac takes only the separated forms, while ParseMacOrDigits also
 * takes twelve digits without separators. Both parsers return an empty optional for text they
 * refuse, and two tests feed formatted text back into a parser.
 */
#include "common/mac_text.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(FormatMac, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(FormatMac(MacAddress{0x00, 0x0A, 0xBC, 0xDE, 0xF0, 0x01}), "00-0a-bc-de-f0-01");
  EXPECT_EQ(FormatMac(MacAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "ff-ff-ff-ff-ff-ff");
  EXPECT_EQ(FormatMacColons(MacAddress{0x02, 0x4B, 0x58, 0x35, 0x32, 0x0A}), "02:4b:58:35:32:0a");
  EXPECT_EQ(FormatMacDigits(MacAddress{0x02, 0x4B, 0x58, 0x35, 0x32, 0x0A}), "024b5835320a");
  EXPECT_EQ(ParseMacOrDigits(FormatMacDigits(MacAddress{0x02, 0x4B, 0x58, 0x35, 0x32, 0x0A})),
            (MacAddress{0x02, 0x4B, 0x58, 0x35, 0x32, 0x0A}));
  const std::uint8_t record[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  // The span has a fixed extent of six, so a MAC inside a longer record is formatted in place:
  // 0xDE and 0xF0 are left out.
  EXPECT_EQ(FormatMac(std::span<const std::uint8_t, 6>(record, 6)), "12-34-56-78-9a-bc");
}

TEST(ParseMac, DashesOrColonsInAnyCase) {
  const MacAddress expected{0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xEF};
  for (const char* text : {"00-1a-2b-c3-d4-ef", "00:1A:2B:C3:D4:EF", "00-1A-2b-C3-d4-Ef"}) {
    SCOPED_TRACE(text);
    const auto mac = ParseMac(text);
    // The assertion must come before the dereference below; it leaves the test when the optional
    // is empty.
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ(*mac, expected);
  }
  EXPECT_EQ(ParseMac(FormatMac(expected)), expected);
}

TEST(ParseMac, RefusesAnythingElse) {
  for (const char* text : {
           "",
           "00-1a-2b-c3-d4",        // five groups
           "00-1a-2b-c3-d4-ef-01",  // seven groups
           "00-1a-2b:c3-d4-ef",     // mixed separators
           "00.1a.2b.c3.d4.ef",     // other separator
           "0-01a-2b-c3-d4-ef",     // groups of other widths
           "00-1a-2b-c3-d4-eg",     // not hexadecimal
           " 00-1a-2b-c3-d4-ef",    // surrounding blanks
           "00-1a-2b-c3-d4-ef ",
           "001a2bc3d4ef",  // no separators
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseMac(text).has_value());
  }
}

TEST(ParseMacOrDigits, TakesTwelveBareDigitsAsWellAsWhatParseMacTakes) {
  const MacAddress expected{0x02, 0x4B, 0x58, 0x00, 0x00, 0x01};
  for (const char* text :
       {"024b58000001", "024B58000001", "02:4b:58:00:00:01", "02-4B-58-00-00-01"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseMacOrDigits(text), expected);
  }
  // In order: eleven digits, thirteen digits, a non-hexadecimal digit, mixed separators,
  // separators only in part, and a leading blank.
  for (const char* text : {"024b5800000", "024b580000011", "024b5800000g", "02:4b:58-00:00:01",
                           "024b58:00:00:01", " 024b58000001"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseMacOrDigits(text).has_value());
  }
}

}  // namespace
}  // namespace kx
