// Addresses the app layer's tests give the utility and the simulated bridges.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace kx::app_test {

// The utility's own station.
inline constexpr MacAddress kUtilityMac{0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5e};

// A locally administered address: 02-a-00-00-00-last.
inline MacAddress Mac(std::uint8_t a, std::uint8_t last) {
  return {0x02, a, 0x00, 0x00, 0x00, last};
}

}  // namespace kx::app_test
