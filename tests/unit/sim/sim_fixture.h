// A segment with simulated bridges and the utility's side, on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/clock.h"
#include "link/virtual_segment.h"
#include "sim/bridge_model.h"
#include "sim/device_command.h"
#include "support/sim/simulated_bridges.h"
#include "support/sim/utility_station.h"

namespace kx {

class SimTest : public ::testing::Test {
 protected:
  // Connects to bridge i with its password; fails the test (and returns 0) when refused.
  std::uint16_t Login(std::size_t i = 0) {
    std::uint16_t index = 0;
    const int result =
        utility.Connect(bridges.mac(i), bridges.bridge(i).settings().password, index);
    EXPECT_EQ(result, kResultOk);
    return index;
  }

  static std::uint8_t Op(sim::Opcode op) { return static_cast<std::uint8_t>(op); }

  // Messages of `type` that station `from` put on the segment.
  std::vector<std::vector<std::uint8_t>> SentBy(int from, std::uint16_t type) const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& f : segment.sent()) {
      if (f.from == from && f.bytes.size() >= 23 && LoadBe16(f.bytes.data() + 21) == type) {
        out.push_back(f.bytes);
      }
    }
    return out;
  }

  VirtualClock clock;
  VirtualSegment segment{clock};
  SimulatedBridges bridges{segment};
  UtilityStation utility{segment};
};

}  // namespace kx
