// The simulated bridge's memory as device commands see it.
//
//   address      size                 what                       ReadMemory  WriteMemory
//   0x0001F000   4096                 configuration block        yes         yes (working copy)
//   0x00080000   uploadChunkSize      upload area for new images yes         yes
//   0x00100000   kImageMaxSize        firmware image (flash)     yes         no (ProgramImage)
//
// Everything else is refused. Reads of the image region return the image the bridge runs (what
// was programmed becomes visible after the next restart); bytes past the image's end read as
// erased flash (0xFF). One ReadMemory or WriteMemory moves at most command::kMaxPiece bytes.
//
// DeviceInfo (GetInfo) describes the map: imageAddress, imageMaxSize, word 8 = the upload area's
// size, uploadAddress, uploadChunkSize, configAddress, word 24 = the configuration block's size,
// upgradeRestartNeeded.
#pragma once

#include <cstdint>

namespace kx::sim {

inline constexpr std::uint32_t kConfigAddress = 0x0001F000;
inline constexpr std::uint32_t kConfigSize = 4096;
inline constexpr std::uint32_t kUploadAddress = 0x00080000;
inline constexpr std::uint32_t kImageAddress = 0x00100000;
inline constexpr std::uint32_t kImageMaxSize = 0x00100000;  // 1 MiB of flash for the image

// The largest upload area a simulated bridge offers; more than the utility's chunk buffer, so a
// bridge can announce a chunk size the utility must not follow.
inline constexpr std::uint32_t kMaxUploadChunk = 65536;
inline constexpr std::uint32_t kDefaultUploadChunk = 16384;

// Erased flash.
inline constexpr std::uint8_t kErasedByte = 0xFF;

}  // namespace kx::sim
