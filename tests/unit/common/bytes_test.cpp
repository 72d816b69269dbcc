/*
 * Stores and loads fixed-width integers in both byte orders, reads and writes in sequence through
 * cursors over a buffer, and keeps text in fixed rooms. Each test uses local buffers, so order
 * between tests does not matter.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace kx {
namespace {

TEST(Bytes, EndianHelpersRoundTrip) {
  std::uint8_t b[4] = {};
  StoreBe16(b, 0xF558);
  EXPECT_EQ(b[0], 0xF5);
  EXPECT_EQ(b[1], 0x58);
  EXPECT_EQ(LoadBe16(b), 0xF558);
  StoreLe32(b, 0x60A43ED8);
  // The lowest byte comes first: 0x60A43ED8 lies in memory as D8 3E A4 60.
  EXPECT_EQ(b[0], 0xD8);
  EXPECT_EQ(b[3], 0x60);
  EXPECT_EQ(LoadLe32(b), 0x60A43ED8u);
  StoreBe32(b, 0x01020304);
  EXPECT_EQ(LoadBe32(b), 0x01020304u);
  StoreLe16(b, 0x0102);
  EXPECT_EQ(LoadLe16(b), 0x0102);
}

TEST(Bytes, ReaderFailsWithoutConsumingAtTheEnd) {
  const std::vector<std::uint8_t> data = {0x12, 0x34, 0x56};
  ByteReader r(data);
  std::uint16_t w = 0;
  ASSERT_TRUE(r.Be16(w));
  EXPECT_EQ(w, 0x1234);
  std::uint32_t d = 0;
  // One byte is left and four are needed; the refusal leaves that byte for U8 below.
  EXPECT_FALSE(r.Le32(d));
  EXPECT_EQ(r.remaining(), 1u);
  std::uint8_t b = 0;
  EXPECT_TRUE(r.U8(b));
  EXPECT_FALSE(r.U8(b));
  Bytes view;
  EXPECT_FALSE(r.Take(1, view));
}

TEST(Bytes, WriterWritesNothingWhenAFieldDoesNotFit) {
  std::vector<std::uint8_t> buf(3, 0xEE);
  ByteWriter w(buf);
  EXPECT_TRUE(w.Be16(0xABCD));
  EXPECT_FALSE(w.Be16(0x1111));
  EXPECT_EQ(buf[2], 0xEE);
  EXPECT_TRUE(w.U8(1));
  EXPECT_EQ(w.remaining(), 0u);
}

TEST(Bytes, TextsStayInsideTheirRoom) {
  std::vector<std::uint8_t> room(6, 'x');
  // Six bytes hold five characters and the NUL, so "abcdefgh" is cut to "abcde".
  WriteText(room, "abcdefgh");
  EXPECT_EQ(ReadText(room), "abcde");
  EXPECT_EQ(room[5], 0);
  WriteText(room, "ab");
  EXPECT_EQ(ReadText(room), "ab");
  EXPECT_EQ(room[3], 'd');  // bytes after the NUL are carried unchanged
  std::vector<std::uint8_t> full(4, 'z');
  EXPECT_EQ(ReadText(full), "zzzz");  // no NUL: never beyond the room
}

}  // namespace
}  // namespace kx
