// The EtherType of the management protocol's frames, for the link's filter and the codec alike.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr std::uint16_t kManagementEtherType = 0xAAAA;

}  // namespace kx
