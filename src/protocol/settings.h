// ProtocolSettings: the request engine's frame bound, retry count and wait time.
//
// The system has one instance, owned by the RequestEngine; the encoder reads the frame bound from
// it through MessageLimit() and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

// Largest protocol message in bytes, checksum included (the payload of a full Ethernet frame).
inline constexpr std::int32_t kMaxFrameSize = 1500;

// The settings every program (window, kx520ctl, test stations) sets once at start-up.
inline constexpr std::int32_t kStartupFrameSize = kMaxFrameSize;
inline constexpr std::uint8_t kStartupRetries = 3;
inline constexpr std::uint16_t kStartupWaitMs = 1000;

struct ProtocolSettings {
  // Upper bound of one message in bytes, checksum included. Never above kMaxFrameSize.
  std::int32_t maximumFrameSize = kMaxFrameSize;
  // Extra attempts after the first send of a request.
  std::uint8_t retryCount = 0;
  // Milliseconds of one wait for a reply.
  std::uint16_t waitTime = 100;

  // The frame bound M as a byte count: maximumFrameSize kept within 0..kMaxFrameSize, so that a
  // message never outgrows the engine's buffers whatever the record holds.
  std::size_t MessageLimit() const {
    if (maximumFrameSize <= 0) return 0;
    if (maximumFrameSize > kMaxFrameSize) return static_cast<std::size_t>(kMaxFrameSize);
    return static_cast<std::size_t>(maximumFrameSize);
  }
};

}  // namespace kx
