#include "link/filter_program.h"

#include <gtest/gtest.h>

#include <vector>

namespace kx {
namespace {

std::vector<std::uint8_t> FrameOf(std::uint16_t etherType, std::size_t size) {
  std::vector<std::uint8_t> frame(size, 0x5A);
  if (size >= 14) StoreBe16(frame.data() + 12, etherType);
  return frame;
}

TEST(FilterProgramTest, ManagementProgramBytes) {
  const std::vector<std::uint8_t> expected = {
      // ldh [12]: opcode 0x0028, jt 0, jf 0, k 12
      0x28, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
      // jeq #0xAAAA: opcode 0x0015, jt 0, jf 1, k 0x0000AAAA
      0x15, 0x00, 0x00, 0x01, 0xAA, 0xAA, 0x00, 0x00,
      // ret #0xFFFFFFFF: accept the whole frame
      0x06, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
      // ret #0: reject
      0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const auto program = ManagementFilterProgram();
  EXPECT_EQ(std::vector<std::uint8_t>(program.begin(), program.end()), expected);
}

TEST(FilterProgramTest, ManagementProgramPassesOnlyItsEtherTypeWhole) {
  FilterProgram filter;
  ASSERT_TRUE(filter.Load(ManagementFilterProgram()));
  struct Case {
    std::uint16_t etherType;
    std::size_t size;
    std::uint32_t accepted;
  };
  const Case cases[] = {
      {0xAAAA, 60, 60}, {0xAAAA, 1514, 1514}, {0xAAAA, 14, 14}, {0x0800, 60, 0},
      {0x86DD, 60, 0},  {0xAAAB, 60, 0},      {0xAAAA, 13, 0},  // too short to hold an EtherType:
                                                                // the load fails, the frame is
                                                                // rejected
  };
  for (const auto& c : cases) {
    const auto frame = FrameOf(c.etherType, c.size);
    EXPECT_EQ(filter.Run(frame), c.accepted)
        << std::hex << c.etherType << " size " << std::dec << c.size;
  }
}

TEST(FilterProgramTest, RejectsMalformedProgramsAndKeepsThePreviousOne) {
  FilterProgram filter;
  ASSERT_TRUE(filter.Load(ManagementFilterProgram()));
  const auto good = ManagementFilterProgram();
  std::vector<std::uint8_t> jumpOut(good.begin(), good.end());
  jumpOut[11] = 9;  // jump-if-false past the end of the program
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      std::vector<std::uint8_t>(good.begin(), good.begin() + 12),  // not whole instructions
      jumpOut,
      std::vector<std::uint8_t>(good.begin(), good.begin() + 8),  // ends without a return
  };
  for (const auto& program : bad)
    EXPECT_FALSE(filter.Load(program));
  EXPECT_EQ(filter.Run(FrameOf(0x0800, 60)), 0u);
  EXPECT_EQ(filter.Run(FrameOf(0xAAAA, 60)), 60u);
}

TEST(FilterProgramTest, EmptyProgramAcceptsEverything) {
  const FilterProgram filter;
  EXPECT_EQ(filter.Run(FrameOf(0x0800, 42)), 42u);
}

}  // namespace
}  // namespace kx
