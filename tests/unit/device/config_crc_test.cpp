#include "device/config_crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kx {
namespace {

Bytes AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Known answers. "123456789" is the check input of the Catalogue of parametrised CRC algorithms
// (reveng.sourceforge.io/crc-catalogue): CRC-32/JAMCRC (init 0xFFFFFFFF, reflected, no final
// XOR) has check 0x340BC6D9, which is exactly this routine started at 0xFFFFFFFF, and
// CRC-32/ISO-HDLC (the same with a final XOR) has check 0xCBF43926. The abc value with the
// configuration block's start 0x5A5A5A5A and the all-zero-block value were computed independently
// before the routine moved onto zlib, with a table built as RFC 1952 section 8 builds it.
TEST(ConfigCrc, KnownAnswers) {
  struct Case {
    std::uint32_t start;
    std::string_view data;
    std::uint32_t crc;
  };
  const std::vector<Case> cases = {
      {0x5A5A5A5A, "abc", 0x60A43ED8},
      {0xFFFFFFFF, "123456789", 0x340BC6D9},
      {0x00000000, std::string_view("\0", 1), 0x00000000},
      // Empty data returns the start value unchanged.
      {0x5A5A5A5A, "", 0x5A5A5A5A},
      {0x00000000, "", 0x00000000},
      {0xDEADBEEF, "", 0xDEADBEEF},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ConfigCrc(tc.start, AsBytes(tc.data)), tc.crc)
        << std::hex << tc.start << " '" << tc.data << "'";
  }
  EXPECT_EQ(ConfigCrc(0xFFFFFFFF, AsBytes("123456789")) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST(ConfigCrc, RunsOnAcrossSplitData) {
  const std::string_view text = "configuration block";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const std::uint32_t first = ConfigCrc(kConfigCrcStart, AsBytes(text.substr(0, cut)));
    EXPECT_EQ(ConfigCrc(first, AsBytes(text.substr(cut))),
              ConfigCrc(kConfigCrcStart, AsBytes(text)))
        << cut;
  }
}

TEST(ConfigCrcStamp, StoresCrcOfBytesBeforeItLittleEndian) {
  DeviceConfig config;  // all zero
  std::fill(config.bytes().begin() + 4084, config.bytes().end(), std::uint8_t{0xEE});
  EXPECT_EQ(StampConfigCrc(config), 0x4152EC2Bu);
  // 4084..4087: 2B EC 52 41 (least significant byte first); 4088..4095 untouched.
  const std::vector<std::uint8_t> tail(config.bytes().begin() + 4084, config.bytes().end());
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{0x2B, 0xEC, 0x52, 0x41, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                             0xEE, 0xEE, 0xEE}));
  EXPECT_TRUE(ConfigCrcMatches(config));
}

TEST(ConfigCrcStamp, CheckRejectsAnyChangeToCoveredBytesOrCrc) {
  DeviceConfig config;
  config.set_ssid("Lab");
  StampConfigCrc(config);
  ASSERT_TRUE(ConfigCrcMatches(config));
  for (const std::size_t at : {std::size_t{0}, std::size_t{1032}, std::size_t{4083},
                               std::size_t{4084}, std::size_t{4087}}) {
    DeviceConfig changed = config;
    changed.bytes()[at] ^= 0x01;
    EXPECT_FALSE(ConfigCrcMatches(changed)) << "byte " << at;
  }
  for (const std::size_t at : {std::size_t{4088}, std::size_t{4095}}) {
    DeviceConfig changed = config;
    changed.bytes()[at] ^= 0xFF;
    EXPECT_TRUE(ConfigCrcMatches(changed)) << "byte " << at << " is outside the crc";
  }
}

}  // namespace
}  // namespace kx
