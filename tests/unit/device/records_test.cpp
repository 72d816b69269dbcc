/*
 * Checks that typed accessors over fixed-size byte records read and write exactly the bytes the
 * bridge expects. The usual path is to load a record with a known pattern, call setters, then
 * compare raw bytes and read the values back through the getters. Patterns are mostly non-zero or
 * random so that a stray write, or padding that was cleared by mistake, shows up as a difference.
 * Index and size limits are tested by asking for one too many and requiring the record to stay
 * unchanged. Each test builds its own records, so their order does not matter.
 */
#include "device/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "device/config_crc.h"

// Offsets in these tests are written out as literals on purpose: they are the layout the bridge
// firmware uses, checked independently of the named constants the records are built on.

namespace kx {
namespace {

using ::testing::ElementsAreArray;

// A uniform non-zero fill makes any byte a setter touches stand out, provided the value written
// differs from the fill.
template <std::size_t N>
std::array<std::uint8_t, N> Filled(std::uint8_t v) {
  std::array<std::uint8_t, N> a{};
  a.fill(v);
  return a;
}

// A fixed seed repeats the same bytes from run to run. Standard libraries may map the generator's
// output differently, so tests compare with the image itself and not with literal random values.
template <std::size_t N>
std::array<std::uint8_t, N> Random(std::uint32_t seed) {
  std::mt19937 gen(seed);
  // The distribution is over int because the standard does not allow uint8_t as its result type;
  // the range 0..255 makes the cast lossless.
  std::uniform_int_distribution<int> byte(0, 255);
  std::array<std::uint8_t, N> a{};
  for (auto& b : a)
    b = static_cast<std::uint8_t>(byte(gen));
  return a;
}

// Offsets at which two byte images differ.
template <std::size_t N>
std::vector<std::size_t> Differences(std::span<const std::uint8_t, N> a,
                                     std::span<const std::uint8_t, N> b) {
  // Only changed values are found: a write that stores the byte already there goes unseen, so the
  // starting pattern matters.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) out.push_back(i);
  }
  return out;
}

// Returns a copy, which stays valid if the record changes and can be compared with EXPECT_EQ,
// unlike a span. offset + n must lie within `raw`, since subspan does not have to check it.
std::vector<std::uint8_t> Slice(Bytes raw, std::size_t offset, std::size_t n) {
  const Bytes s = raw.subspan(offset, n);
  return {s.begin(), s.end()};
}

// ---- DeviceConfig ------------------------------------------------------------------------------

struct ConfigFieldCase {
  const char* name;
  std::function<void(DeviceConfig&)> set;
  // Counted from the start of the 4096-byte block.
  std::size_t offset;
  // Its size is also taken as the full extent the setter may touch, so a text row must include the
  // closing NUL.
  std::vector<std::uint8_t> expected;  // bytes at offset after set
  std::function<bool(const DeviceConfig&)> reads_back;
};

// One row per plain field, in rising offset order. The WEP key slots have tests of their own
// because they are reached by index. A new setter needs a row here to have its offset and extent
// checked.
std::vector<ConfigFieldCase> ConfigFieldCases() {
  return {
      {"macAddress",
       [](DeviceConfig& c) {
         c.set_macAddress({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
       },
       0,
       {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
       [](const DeviceConfig& c) {
         return c.macAddress() == MacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
       }},
      {"channelMask",
       [](DeviceConfig& c) { c.set_channelMask(0x07FF); },
       6,
       {0xFF, 0x07},
       [](const DeviceConfig& c) { return c.channelMask() == 0x07FF; }},
      {"ipAddress2",
       [](DeviceConfig& c) {
         // The block holds two sets of IP settings: this one at bytes 8..19 and another at
         // 1156..1167. Octets are stored in the order they are written, with no byte swapping.
         c.set_ipAddress2({192, 168, 0, 1});
       },
       8,
       {192, 168, 0, 1},
       [](const DeviceConfig& c) {
         return c.ipAddress2() == IpOctets{192, 168, 0, 1};
       }},
      {"subnetMask2",
       [](DeviceConfig& c) {
         c.set_subnetMask2({255, 255, 255, 0});
       },
       12,
       {255, 255, 255, 0},
       [](const DeviceConfig& c) {
         return c.subnetMask2() == IpOctets{255, 255, 255, 0};
       }},
      {"gateway2",
       [](DeviceConfig& c) {
         c.set_gateway2({192, 168, 0, 254});
       },
       16,
       {192, 168, 0, 254},
       [](const DeviceConfig& c) {
         return c.gateway2() == IpOctets{192, 168, 0, 254};
       }},
      {"domainCode",
       [](DeviceConfig& c) { c.set_domainCode(0x30); },
       20,
       {0x30},
       [](const DeviceConfig& c) { return c.domainCode() == 0x30; }},
      {"ipSettings2Flag",
       [](DeviceConfig& c) { c.set_ipSettings2Flag(1); },
       21,
       {1},
       [](const DeviceConfig& c) { return c.ipSettings2Flag() == 1; }},
      {"bridgeName",
       [](DeviceConfig& c) { c.set_bridgeName("Hall"); },
       472,
       {'H', 'a', 'l', 'l', 0},
       [](const DeviceConfig& c) { return c.bridgeName() == "Hall"; }},
      {"password",
       [](DeviceConfig& c) { c.set_password("pw"); },
       552,
       {'p', 'w', 0},
       [](const DeviceConfig& c) { return c.password() == "pw"; }},
      {"ssid",
       [](DeviceConfig& c) { c.set_ssid("net"); },
       1032,
       {'n', 'e', 't', 0},
       [](const DeviceConfig& c) { return c.ssid() == "net"; }},
      {"channel",
       [](DeviceConfig& c) { c.set_channel(11); },
       1068,
       {11},
       [](const DeviceConfig& c) { return c.channel() == 11; }},
      {"wepType",
       [](DeviceConfig& c) { c.set_wepType(kWepType128); },
       1069,
       {2},
       [](const DeviceConfig& c) { return c.wepType() == 2; }},
      {"wepEnabled",
       [](DeviceConfig& c) { c.set_wepEnabled(1); },
       1070,
       {1},
       [](const DeviceConfig& c) { return c.wepEnabled() == 1; }},
      {"defaultKeyIndex",
       [](DeviceConfig& c) { c.set_defaultKeyIndex(3); },
       1071,
       {3},
       [](const DeviceConfig& c) { return c.defaultKeyIndex() == 3; }},
      {"ipSettingsMark",
       [](DeviceConfig& c) { c.set_ipSettingsMark(15); },
       1152,
       {15},
       [](const DeviceConfig& c) { return c.ipSettingsMark() == 15; }},
      {"dhcpEnabled",
       [](DeviceConfig& c) { c.set_dhcpEnabled(kDhcpOn); },
       1153,
       {1},
       [](const DeviceConfig& c) { return c.dhcpEnabled() == 1; }},
      {"region",
       [](DeviceConfig& c) { c.set_region(11); },
       1154,
       {11},
       [](const DeviceConfig& c) { return c.region() == 11; }},
      {"ipAddress",
       [](DeviceConfig& c) {
         c.set_ipAddress({10, 0, 0, 2});
       },
       1156,
       {10, 0, 0, 2},
       [](const DeviceConfig& c) {
         return c.ipAddress() == IpOctets{10, 0, 0, 2};
       }},
      {"subnetMask",
       [](DeviceConfig& c) {
         c.set_subnetMask({255, 0, 0, 0});
       },
       1160,
       {255, 0, 0, 0},
       [](const DeviceConfig& c) {
         return c.subnetMask() == IpOctets{255, 0, 0, 0};
       }},
      {"gateway",
       [](DeviceConfig& c) {
         c.set_gateway({10, 0, 0, 1});
       },
       1164,
       {10, 0, 0, 1},
       [](const DeviceConfig& c) {
         return c.gateway() == IpOctets{10, 0, 0, 1};
       }},
      {"networkMode",
       [](DeviceConfig& c) { c.set_networkMode(kNetworkModeInfrastructure); },
       1364,
       {1},
       [](const DeviceConfig& c) { return c.networkMode() == 1; }},
      {"authType",
       [](DeviceConfig& c) { c.set_authType(kAuthAuto); },
       1365,
       {0xFF},
       [](const DeviceConfig& c) { return c.authType() == 0xFF; }},
      {"crc",
       [](DeviceConfig& c) { c.set_crc(0x60A43ED8); },
       4084,
       {0xD8, 0x3E, 0xA4, 0x60},
       [](const DeviceConfig& c) { return c.crc() == 0x60A43ED8; }},
  };
}

TEST(DeviceConfigFields, EachSetterWritesOnlyItsBytesAtItsOffset) {
  for (const auto& tc : ConfigFieldCases()) {
    SCOPED_TRACE(tc.name);
    // None of the expected values contains 0xEE, so each byte a setter should write really changes
    // and cannot pass by accident.
    DeviceConfig config(Filled<4096>(0xEE));
    const DeviceConfig before = config;
    tc.set(config);
    EXPECT_THAT(Slice(config.bytes(), tc.offset, tc.expected.size()),
                ElementsAreArray(tc.expected));
    // Looks for strays over the whole block. For "Hall" only bytes 472..476 may differ; clearing
    // the rest of the name's room would fail here.
    for (const std::size_t i : Differences<4096>(before.bytes(), config.bytes())) {
      EXPECT_TRUE(i >= tc.offset && i < tc.offset + tc.expected.size()) << "byte " << i;
    }
    EXPECT_TRUE(tc.reads_back(config));
  }
}

// Apply changes a block read from the bridge, and CommitConfig stamps its crc. The block sent back
// must differ from the one read only inside the fields written; every other byte, including the
// rest of each text's room after its NUL, is the bridge's.
TEST(DeviceConfigFields, WriteBackDiffersOnlyInWrittenFieldsAndCrc) {
  // Random content stands in for a block read from a bridge, with data in the bytes the utility
  // does not interpret.
  const DeviceConfig read(Random<4096>(520));
  DeviceConfig config = read;
  config.set_bridgeName("Office");                     // 472..478
  config.set_password("secret");                       // 552..558
  config.set_ssid("HomeNet");                          // 1032..1039
  config.set_channel(6);                               // 1068
  config.set_ipSettingsMark(15);                       // 1152
  config.set_dhcpEnabled(0);                           // 1153
  config.set_region(5);                                // 1154
  config.set_ipAddress({192, 168, 1, 20});             // 1156..1159
  config.set_subnetMask({255, 255, 255, 0});           // 1160..1163
  config.set_gateway({192, 168, 1, 1});                // 1164..1167
  // The second set is copied from the first, so these three calls must follow the setters of
  // ipAddress, subnetMask and gateway. Earlier, they would copy the random values just read.
  config.set_ipAddress2(config.ipAddress());           // 8..11
  config.set_subnetMask2(config.subnetMask());         // 12..15
  config.set_gateway2(config.gateway());               // 16..19
  config.set_ipSettings2Flag(1);                       // 21
  config.set_networkMode(kNetworkModeInfrastructure);  // 1364
  config.set_authType(kAuthOpenSystem);                // 1365
  config.set_wepType(kWepType64);                      // 1069
  config.set_wepEnabled(1);                            // 1070
  config.set_defaultKeyIndex(0);                       // 1071
  // The slot is read, changed and written back whole. Starting from the existing record keeps its
  // tail: a 5-byte key uses 3 + 5 + 3 = 11 bytes, 1092..1102, and 1103..1111 stay as read.
  WepKeyRecord key = config.wepKey(1);
  ASSERT_TRUE(key.set_key(std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  ASSERT_TRUE(config.set_wepKey(1, key));  // 1092..1102
  // Must come last: the crc covers bytes 0..4083, so a setter called afterwards would leave it
  // stale.
  StampConfigCrc(config);                  // 4084..4087

  // Half-open ranges, so 472..478 above becomes {472, 479}. Neighbouring fields are merged, but
  // bytes 20 (domainCode) and 1155 are left out on purpose: nothing here writes them, so they must
  // not change.
  const std::vector<std::pair<std::size_t, std::size_t>> written = {
      {8, 20},      {21, 22},     {472, 479},   {552, 559},   {1032, 1040}, {1068, 1072},
      {1092, 1103}, {1152, 1155}, {1156, 1168}, {1364, 1366}, {4084, 4088},
  };
  for (const std::size_t i : Differences<4096>(read.bytes(), config.bytes())) {
    bool inside = false;
    for (const auto& [from, to] : written)
      inside = inside || (i >= from && i < to);
    EXPECT_TRUE(inside) << "byte " << i << " changed outside the written fields";
  }
  // The ranges the utility never interprets, spelled out once more.
  for (const auto& [from, to] : std::vector<std::pair<std::size_t, std::size_t>>{
           {22, 472}, {1168, 1364}, {1366, 4084}, {4088, 4096}}) {
    // Compares these ranges directly, so a mistake in the `written` table cannot hide a change in
    // them.
    EXPECT_EQ(Slice(config.bytes(), from, to - from), Slice(read.bytes(), from, to - from))
        << from << ".." << to - 1;
  }
  EXPECT_EQ(config.ssid(), "HomeNet");
  EXPECT_TRUE(ConfigCrcMatches(config));
}

struct TextRoomCase {
  const char* name;
  std::size_t offset;
  // Size of the field in bytes, including the one needed for the NUL.
  std::size_t room;
  std::function<void(DeviceConfig&, std::string_view)> set;
  std::function<std::string(const DeviceConfig&)> get;
};

// The three rooms lie end to end: 472 + 80 = 552, 552 + 480 = 1032, and 1032 + 36 = 1068, where
// the channel is. Reading or writing one byte too far would therefore hit another field. The steps
// for each text build on what the step before left in the room.
TEST(DeviceConfigFields, TextsStayInsideTheirRooms) {
  const std::vector<TextRoomCase> cases = {
      {"bridgeName", 472, 80, [](DeviceConfig& c, std::string_view t) { c.set_bridgeName(t); },
       [](const DeviceConfig& c) { return c.bridgeName(); }},
      {"password", 552, 480, [](DeviceConfig& c, std::string_view t) { c.set_password(t); },
       [](const DeviceConfig& c) { return c.password(); }},
      {"ssid", 1032, 36, [](DeviceConfig& c, std::string_view t) { c.set_ssid(t); },
       [](const DeviceConfig& c) { return c.ssid(); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    DeviceConfig config(Filled<4096>('#'));

    // A room with no NUL reads to its end and not into the next field.
    EXPECT_EQ(tc.get(config), std::string(tc.room, '#'));

    // The longest text that fits is room - 1 characters, stored with its NUL.
    const std::string longest(tc.room - 1, 'a');
    tc.set(config, longest);
    EXPECT_EQ(tc.get(config), longest);
    // The NUL takes the last byte of the room, 551 for bridgeName.
    EXPECT_EQ(config.bytes()[tc.offset + tc.room - 1], 0);

    // A longer text is cut; the byte after the room is not touched.
    tc.set(config, std::string(tc.room + 10, 'b'));
    EXPECT_EQ(tc.get(config), std::string(tc.room - 1, 'b'));
    EXPECT_EQ(config.bytes()[tc.offset + tc.room], '#');

    // A shorter text leaves the rest of the room as it was.
    tc.set(config, "xy");
    EXPECT_EQ(tc.get(config), "xy");
    EXPECT_EQ(config.bytes()[tc.offset + 2], 0);
    // Bytes 0..2 now hold 'x', 'y' and NUL; the 'b' after them is left from the cut text.
    EXPECT_EQ(config.bytes()[tc.offset + 3], 'b');
  }
}

TEST(DeviceConfigFields, LongestSurveyNetworkNameFitsTheConfigSsid) {
  SurveyEntry entry(Filled<60>('n'));  // a 36-byte room with no NUL: 36 characters
  // Forty characters are cut to 35 so that the NUL fits in the 36-byte room.
  entry.set_ssid(std::string(40, 'n'));
  const std::string name = entry.ssid();
  ASSERT_EQ(name.size(), 35u);
  DeviceConfig config;
  // Both rooms are 36 bytes, so a name shortened for the survey entry must fit here without a
  // second cut.
  config.set_ssid(name);
  EXPECT_EQ(config.ssid(), name);
}

TEST(DeviceConfigFields, ChannelMaskOffersChannelsOneToFourteen) {
  struct Case {
    std::uint16_t mask;
    std::vector<int> offered;
  };
  // Channel n is bit n - 1: 0x07FF sets bits 0..10 and offers 1..11, and 0x2001 sets bits 0 and 13
  // and offers 1 and 14.
  const std::vector<Case> cases = {
      {0x07FF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {0x3FFF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {0xC000, {}},  // bits 14 and 15 offer nothing
      {0x2001, {1, 14}},
      {0x0000, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.mask);
    DeviceConfig config;
    config.set_channelMask(tc.mask);
    std::vector<int> offered;
    // Runs past both ends on purpose. Channels 15 and 16 would map to bits 14 and 15, 0 and -1 to
    // negative bit numbers, and 17 to a bit the 16-bit mask does not have.
    for (int ch = -1; ch <= 17; ++ch) {
      if (config.offersChannel(ch)) offered.push_back(ch);
    }
    EXPECT_EQ(offered, tc.offered);
  }
}

TEST(DeviceConfigFields, WepCountsAsOnOnlyWhenEnabledAndTyped) {
  struct Case {
    std::uint8_t enabled, type;
    bool on;
  };
  // Both bytes must be non-zero, and any non-zero value counts: 7 with 9 is on although neither is
  // a value the setters are normally given.
  for (const Case tc : {Case{0, 0, false}, Case{1, 0, false}, Case{0, 2, false}, Case{1, 1, true},
                        Case{1, 2, true}, Case{7, 9, true}}) {
    DeviceConfig config;
    config.set_wepEnabled(tc.enabled);
    config.set_wepType(tc.type);
    // The braces widen the bytes to int; streamed as uint8_t they would print as characters.
    EXPECT_EQ(config.wepOn(), tc.on) << int{tc.enabled} << "/" << int{tc.type};
  }
}

TEST(DeviceConfigFields, WepKeySlotsAreTwentyBytesFrom1072) {
  // Random bytes make the four slots differ, so reading the wrong slot fails.
  DeviceConfig config(Random<4096>(7));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_THAT(config.wepKey(i).bytes(),
                ElementsAreArray(Slice(config.bytes(), 1072 + 20 * i, 20)));
    const MutableBytes slot = config.wepKeyBytes(i);
    ASSERT_EQ(slot.size(), 20u);
    // Equal addresses prove that the span is a view into the block and not a copy: writing through
    // it changes the configuration.
    EXPECT_EQ(slot.data(), config.bytes().data() + 1072 + 20 * i);
  }
  const DeviceConfig before = config;
  // Index 4 is one past the last slot. The getter gives an all-zero record, the view is empty, and
  // the setter refuses without touching the block.
  EXPECT_EQ(config.wepKey(4), WepKeyRecord{});
  EXPECT_TRUE(config.wepKeyBytes(4).empty());
  EXPECT_FALSE(config.set_wepKey(4, WepKeyRecord(Filled<20>(1))));
  EXPECT_EQ(config, before);
}

// ---- WepKeyRecord ------------------------------------------------------------------------------

TEST(WepKeyRecord, KeyIsPaddedWithThreeZerosEachSideAndTheTailKept) {
  const std::vector<std::uint8_t> k64 = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
  WepKeyRecord r(Filled<20>(0x55));
  ASSERT_TRUE(r.set_key(k64));
  // Bytes 0..2 are zero, the key is in 3..7, zeros follow in 8..10, and 11..19 keep the old 0x55.
  EXPECT_THAT(r.bytes(),
              ElementsAreArray({0x00, 0x00, 0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x00, 0x00,
                                0x00, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
  EXPECT_THAT(r.key(5), ElementsAreArray(k64));

  std::vector<std::uint8_t> k128(13);
  // Consecutive values 0x10..0x1C show a key that is shifted or out of order, which equal bytes
  // would hide.
  for (std::size_t i = 0; i < k128.size(); ++i)
    k128[i] = static_cast<std::uint8_t>(0x10 + i);
  // Starts again from a fresh fill; otherwise the zeros and key bytes of the 5-byte key could be
  // taken for the work of this call.
  r = WepKeyRecord(Filled<20>(0x55));
  ASSERT_TRUE(r.set_key(k128));
  EXPECT_EQ(Slice(r.bytes(), 0, 3), std::vector<std::uint8_t>(3, 0));
  EXPECT_EQ(Slice(r.bytes(), 3, 13), k128);
  EXPECT_EQ(Slice(r.bytes(), 16, 3), std::vector<std::uint8_t>(3, 0));
  EXPECT_EQ(r.bytes()[19], 0x55);  // only byte 19 is left over for a 13-byte key

  // 14 bytes is the most that fits with its padding; the key view never leaves the record.
  EXPECT_TRUE(r.set_key(std::vector<std::uint8_t>(14, 0xAB)));
  // Asking for 100 bytes gives 14, since the view is limited to 20 - 3 - 3.
  EXPECT_EQ(r.key(100).size(), 14u);
  const WepKeyRecord before = r;
  // Fifteen bytes would need 3 + 15 + 3 = 21. The key is refused whole, not cut, and the record
  // stays as it was.
  EXPECT_FALSE(r.set_key(std::vector<std::uint8_t>(15, 0xCD)));
  EXPECT_EQ(r, before);
}

// ---- DeviceInfo, DeviceStatus, LinkStatus ------------------------------------------------------

TEST(DeviceInfo, WordsAreLittleEndian) {
  // 00 00 01 00  image at 0x00010000      00 00 10 00  max size 0x00100000
  // AA AA AA AA  not read                  00 00 20 00  upload at 0x00200000
  // 00 40 00 00  chunk 0x4000              00 F0 00 00  config at 0x0000F000
  // BB BB BB BB  not read                  01 00 00 00  restart needed
  const std::array<std::uint8_t, 32> raw = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0x20, 0x00,
                                            0x00, 0x40, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00,
                                            0xBB, 0xBB, 0xBB, 0xBB, 0x01, 0x00, 0x00, 0x00};
  const DeviceInfo info(raw);
  // Least significant byte first: 00 00 01 00 reads as 0x00010000. A big-endian read would give
  // 0x00000100.
  EXPECT_EQ(info.imageAddress(), 0x00010000u);
  EXPECT_EQ(info.imageMaxSize(), 0x00100000u);
  EXPECT_EQ(info.uploadAddress(), 0x00200000u);
  EXPECT_EQ(info.uploadChunkSize(), 0x4000u);
  EXPECT_EQ(info.configAddress(), 0x0000F000u);
  EXPECT_EQ(info.upgradeRestartNeeded(), 1u);

  DeviceInfo rebuilt(Filled<32>(0xAA));
  // The setters do not cover bytes 8..11 and 24..27, so the gaps are filled by hand with the
  // values in `raw`. Equality at the end then shows that the setters wrote the other words
  // correctly and left the gaps alone.
  rebuilt.bytes()[24] = rebuilt.bytes()[25] = rebuilt.bytes()[26] = rebuilt.bytes()[27] = 0xBB;
  rebuilt.set_imageAddress(info.imageAddress());
  rebuilt.set_imageMaxSize(info.imageMaxSize());
  rebuilt.set_uploadAddress(info.uploadAddress());
  rebuilt.set_uploadChunkSize(info.uploadChunkSize());
  rebuilt.set_configAddress(info.configAddress());
  rebuilt.set_upgradeRestartNeeded(info.upgradeRestartNeeded());
  EXPECT_EQ(rebuilt, info);
}

TEST(DeviceStatus, FirmwareTextsAtEightTwentyFourAndForty) {
  DeviceStatus status(Filled<424>('~'));
  // The counts include the NUL: 10 characters and 1 here, 8 and 1 for the time below. Without it
  // the read would run on into the '~' fill.
  std::copy_n("2024-05-01", 11, status.bytes().begin() + 8);
  std::copy_n("12:30:00", 9, status.bytes().begin() + 24);
  // A version that fills its 16-byte room: read stops at the room's end, not in the vendor.
  std::copy_n("1.2.3.4.5.6.7.8.", 16, status.bytes().begin() + 40);
  EXPECT_EQ(status.firmwareDate(), "2024-05-01");
  EXPECT_EQ(status.firmwareTime(), "12:30:00");
  EXPECT_EQ(status.firmwareVersion(), "1.2.3.4.5.6.7.8.");
  // The fill has no NUL, so these texts read to the end of their rooms, and the lengths account
  // for the rest of the record: 56 + 80 + 288 = 424.
  EXPECT_EQ(status.firmwareVendor(), std::string(80, '~'));
  EXPECT_EQ(status.firmwareProduct(), std::string(288, '~'));
}

TEST(LinkStatus, FieldsAndSignedCounters) {
  std::array<std::uint8_t, 64> raw = Filled<64>(0x77);
  raw[0] = 100;
  raw[1] = 6;
  std::copy_n("Office", 7, raw.begin() + 2);
  const MacAddress bssid = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::copy(bssid.begin(), bssid.end(), raw.begin() + 36);
  raw[43] = 87;
  // The counters are signed 32-bit little-endian values. All ones and the lone top bit would come
  // out as large positive numbers if read as unsigned.
  const std::uint8_t rx[] = {0xFF, 0xFF, 0xFF, 0xFF};  // -1
  const std::uint8_t tx[] = {0x00, 0x00, 0x00, 0x80};  // INT32_MIN
  std::copy(std::begin(rx), std::end(rx), raw.begin() + 44);
  std::copy(std::begin(tx), std::end(tx), raw.begin() + 48);
  const std::uint8_t ip[] = {192, 168, 0, 50};
  std::copy(std::begin(ip), std::end(ip), raw.begin() + 52);

  const LinkStatus link(raw);
  EXPECT_EQ(link.channel(), 6);
  EXPECT_EQ(link.ssid(), "Office");
  EXPECT_EQ(link.bssid(), bssid);
  EXPECT_EQ(link.signal(), 87);
  EXPECT_EQ(link.rxCount(), -1);
  EXPECT_EQ(link.txCount(), INT32_MIN);
  EXPECT_EQ(link.ipAddress(), (IpOctets{192, 168, 0, 50}));

  // Starting from the same 0x77 fill makes bytes without a setter, such as 42 between bssid and
  // signal, equal from the start. A setter that spills into one breaks the final comparison.
  LinkStatus rebuilt(Filled<64>(0x77));
  rebuilt.set_state(link.state());
  rebuilt.set_channel(link.channel());
  rebuilt.set_ssid(link.ssid());
  rebuilt.set_bssid(link.bssid());
  rebuilt.set_signal(link.signal());
  rebuilt.set_rxCount(link.rxCount());
  rebuilt.set_txCount(link.txCount());
  rebuilt.set_ipAddress(link.ipAddress());
  EXPECT_EQ(rebuilt, link);
}

TEST(LinkStatus, StatesHundredAndHundredOneAreLinked) {
  struct Case {
    std::uint8_t state;
    bool linked, signal;
  };
  // State 101 counts as linked yet has no signal to show, so the two questions need separate
  // answers. 99 and 102 pin both edges of the range.
  for (const Case tc : {Case{100, true, true}, Case{101, true, false}, Case{0, false, false},
                        Case{99, false, false}, Case{102, false, false}}) {
    LinkStatus link;
    link.set_state(tc.state);
    EXPECT_EQ(link.linked(), tc.linked) << int{tc.state};
    EXPECT_EQ(link.signalAvailable(), tc.signal) << int{tc.state};
  }
}

// ---- SurveyList and SurveyEntry ----------------------------------------------------------------

TEST(SurveyEntry, FieldsAtTheirOffsets) {
  std::array<std::uint8_t, 60> raw = Filled<60>(0x33);
  const MacAddress bssid = {0x00, 0x0C, 0x41, 0x01, 0x02, 0x03};
  std::copy(bssid.begin(), bssid.end(), raw.begin());
  std::copy_n("Cafe", 5, raw.begin() + 6);
  // The ssid room runs from 6 to 41, so the capability word follows directly, low byte first.
  raw[42] = 0x11;  // capability 0x0411, little-endian
  raw[43] = 0x04;
  raw[44] = 13;
  raw[50] = 64;
  const SurveyEntry e(raw);
  EXPECT_EQ(e.bssid(), bssid);
  EXPECT_FALSE(e.empty());
  EXPECT_EQ(e.ssid(), "Cafe");
  EXPECT_EQ(e.capability(), 0x0411);
  EXPECT_EQ(e.channel(), 13);
  EXPECT_EQ(e.signal(), 64);

  SurveyEntry rebuilt(Filled<60>(0x33));
  rebuilt.set_bssid(e.bssid());
  rebuilt.set_ssid(e.ssid());
  rebuilt.set_capability(e.capability());
  rebuilt.set_channel(e.channel());
  rebuilt.set_signal(e.signal());
  EXPECT_EQ(rebuilt, e);
}

// 0x0016 is 0x0010 + 0x0004 + 0x0002, and each bit is tried alone. 0xFFE9 is its exact complement,
// so it proves that no other bit counts.
TEST(SurveyEntry, EncryptedWhenAnyOfBits0x0016IsSet) {
  struct Case {
    std::uint16_t capability;
    bool encrypted;
  };
  for (const Case tc :
       {Case{0x0002, true}, Case{0x0001, false}, Case{0x0004, true}, Case{0x0010, true},
        Case{0x0008, false}, Case{0xFFE9, false}, Case{0x0000, false}}) {
    SurveyEntry e;
    e.set_capability(tc.capability);
    EXPECT_EQ(e.encrypted(), tc.encrypted) << std::hex << tc.capability;
  }
}

TEST(SurveyEntry, EmptyOnlyWhenTheWholeBssidIsZero) {
  // The rest of the entry stays 0x5A, so the result has to come from the bssid alone. Setting only
  // the last byte and then only the first catches a test that looks at part of the address.
  SurveyEntry e(Filled<60>(0x5A));
  e.set_bssid({0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(e.empty());
  e.set_bssid({0, 0, 0, 0, 0, 1});
  EXPECT_FALSE(e.empty());
  e.set_bssid({1, 0, 0, 0, 0, 0});
  EXPECT_FALSE(e.empty());
}

TEST(SurveyList, AtMostSixteenEntriesAreUsed) {
  struct Case {
    std::uint32_t count;
    std::size_t used;
  };
  for (const Case tc :
       {Case{0, 0}, Case{1, 1}, Case{16, 16}, Case{17, 16}, Case{20, 16}, Case{0xFFFFFFFF, 16}}) {
    SurveyList list;
    list.set_count(tc.count);
    // count() returns the stored number as it is, even 0xFFFFFFFF; only entriesUsed() is capped.
    // Loops over entries need the capped one.
    EXPECT_EQ(list.count(), tc.count);
    EXPECT_EQ(list.entriesUsed(), tc.used) << tc.count;
  }
  // 964 bytes is the 4-byte count and 16 entries of 60. Passing raw bytes checks the cap for a
  // list that arrives from outside, not only one built with set_count.
  std::array<std::uint8_t, 964> raw{};
  raw[0] = 20;  // count 20, little-endian
  EXPECT_EQ(SurveyList(raw).entriesUsed(), 16u);
}

TEST(SurveyList, EntriesAreSixtyByteSlotsFromOffsetFour) {
  const SurveyList list(Random<964>(16));
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_THAT(list.entry(i).bytes(), ElementsAreArray(Slice(list.bytes(), 4 + 60 * i, 60)))
        << "entry " << i;
  }
  // Past the last slot the getter returns an entry with a zero bssid, which callers can treat as
  // empty.
  EXPECT_TRUE(list.entry(16).empty());

  SurveyList copy = list;
  const SurveyEntry last(Filled<60>(0xC3));
  ASSERT_TRUE(copy.set_entry(15, last));
  // Slot 15 starts at 4 + 60 * 15 = 904 and ends with the record at 963, so nothing may be written
  // before it and no room is left after it.
  EXPECT_EQ(Slice(copy.bytes(), 904, 60), std::vector<std::uint8_t>(60, 0xC3));
  EXPECT_EQ(Slice(copy.bytes(), 0, 904), Slice(list.bytes(), 0, 904));
  const SurveyList before = copy;
  EXPECT_FALSE(copy.set_entry(16, last));
  EXPECT_EQ(copy, before);
}

// ---- whole records -----------------------------------------------------------------------------

TEST(ByteRecord, AssignTakesExactlyTheRecordSize) {
  DeviceInfo info(Filled<32>(9));
  const DeviceInfo before = info;
  // Parentheses mean count and value: 31, 33 and 32 bytes. One too few and one too many are both
  // refused, with no partial copy or padding, before the exact size is taken.
  const std::vector<std::uint8_t> short_raw(31, 1), long_raw(33, 1), exact(32, 2);
  EXPECT_FALSE(info.Assign(short_raw));
  EXPECT_FALSE(info.Assign(long_raw));
  EXPECT_EQ(info, before);
  EXPECT_TRUE(info.Assign(exact));
  EXPECT_THAT(info.bytes(), ElementsAreArray(exact));
}

}  // namespace
}  // namespace kx
