#include "settings/ip_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kx {
namespace {

TEST(StripSpaces, RemovesOnlyTheSpaceCharacter) {
  EXPECT_EQ(StripSpaces("192.168.  0.  1"), "192.168.0.1");
  EXPECT_EQ(StripSpaces(" a b\tc\n "), "ab\tc\n");
  EXPECT_EQ(StripSpaces("   "), "");
}

// Each text read the "%d.%d.%d.%d" way: whether it is a valid address, and what ParseIpText
// stores (nullopt: four numbers cannot be read, the octets stay as they were).
TEST(IpText, CheckAndParse) {
  const struct {
    std::string text;
    bool valid;
    std::optional<IpOctets> parsed;
  } cases[] = {
      {"0.0.0.0", true, IpOctets{0, 0, 0, 0}},
      {"192.168.1.254", true, IpOctets{192, 168, 1, 254}},
      {"255.255.255.0", true, IpOctets{255, 255, 255, 0}},
      {"255.255.255.255", false, IpOctets{255, 255, 255, 255}},
      // Blanks left by the edit mask are removed first.
      {"192.168.  0.  1", true, IpOctets{192, 168, 0, 1}},
      {"  1 . 2 . 3 . 4  ", true, IpOctets{1, 2, 3, 4}},
      {"   .   .   .   ", false, std::nullopt},
      // Out of range: invalid, but the low 8 bits are still stored.
      {"256.1.1.1", false, IpOctets{0, 1, 1, 1}},
      {"1.2.3.999", false, IpOctets{1, 2, 3, 231}},
      {"-1.2.3.4", false, IpOctets{255, 2, 3, 4}},
      {"2147483647.1.1.1", false, IpOctets{255, 1, 1, 1}},
      {"-2147483648.1.1.1", false, IpOctets{0, 1, 1, 1}},
      // Beyond the range of int: unreadable.
      {"2147483648.1.1.1", false, std::nullopt},
      {"1.1.1.99999999999999999999", false, std::nullopt},
      // Signs and leading white space as "%d" reads them; decimal even with leading zeros.
      {"+1.+2.+3.+4", true, IpOctets{1, 2, 3, 4}},
      {"-0.0.0.0", true, IpOctets{0, 0, 0, 0}},
      {"1.\t2.\n3.4", true, IpOctets{1, 2, 3, 4}},
      {"010.020.030.040", true, IpOctets{10, 20, 30, 40}},
      {"+-1.2.3.4", false, std::nullopt},
      {"+.1.2.3", false, std::nullopt},
      // Anything after the fourth number is ignored.
      {"1.2.3.4junk", true, IpOctets{1, 2, 3, 4}},
      {"1.2.3.4.5", true, IpOctets{1, 2, 3, 4}},
      {"1.2.3.0x10", true, IpOctets{1, 2, 3, 0}},
      // Fewer than four numbers, or a dot not right after a number.
      {"1.2.3", false, std::nullopt},
      {"1.2.3.", false, std::nullopt},
      {"1..2.3.4", false, std::nullopt},
      {"1\t.2.3.4", false, std::nullopt},
      {"1,2,3,4", false, std::nullopt},
      {"a.b.c.d", false, std::nullopt},
      {"", false, std::nullopt},
  };
  const IpOctets untouched{9, 9, 9, 9};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidIpText(c.text), c.valid);
    IpOctets octets = untouched;
    EXPECT_EQ(ParseIpText(c.text, octets), c.parsed.has_value());
    EXPECT_EQ(octets, c.parsed.value_or(untouched));
  }
}

TEST(FormatIp, UnsignedDecimalOctets) {
  EXPECT_EQ(FormatIp(IpOctets{192, 168, 0, 1}), "192.168.0.1");
  EXPECT_EQ(FormatIp(IpOctets{255, 0, 10, 100}), "255.0.10.100");
}

}  // namespace
}  // namespace kx
