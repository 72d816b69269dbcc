// Frame builders and a recording frame handler shared by the link layer's unit tests.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "link/adapter.h"

namespace kx::testing_frames {

inline constexpr MacAddress kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An Ethernet II frame: destination, source, EtherType, then `size - 14` bytes of `fill`.
inline std::vector<std::uint8_t> Frame(const MacAddress& to, const MacAddress& from,
                                       std::uint16_t etherType, std::size_t size = 60,
                                       std::uint8_t fill = 0x42) {
  std::vector<std::uint8_t> frame(size < 14 ? 14 : size, fill);
  std::copy(to.begin(), to.end(), frame.begin());
  std::copy(from.begin(), from.end(), frame.begin() + 6);
  StoreBe16(frame.data() + 12, etherType);
  return frame;
}

// Keeps a copy of every frame handed to it.
class RecordingHandler final : public FrameHandler {
 public:
  void OnFrame(const std::uint8_t* frame, std::int32_t length) override {
    frames.emplace_back(frame, frame + length);
  }
  std::vector<std::vector<std::uint8_t>> frames;
};

}  // namespace kx::testing_frames
