// FrameQueue: received frames held by a driver that keeps them itself (the virtual segment's
// stations and the test fake) until its Pump hands them on. Each arriving frame is copied once
// into a held buffer; at most kMaxHeld frames wait (more are dropped, as a full receive ring
// drops them, and Arrive says so: the driver counts them as dropped frames).
//
// Buffers are recycled: after the first frames of a given size nothing is allocated per frame.
// A sink may call Arrive or Clear from inside Deliver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "link/packet_driver.h"

namespace kx {

class FrameQueue {
 public:
  static constexpr std::size_t kMaxHeld = 256;

  FrameQueue();

  // Copies the frame in. False when it was dropped because kMaxHeld frames are waiting.
  bool Arrive(Bytes frame);
  bool empty() const { return held_ == 0; }
  std::size_t held() const { return held_; }
  // Hands every held frame to `sink`, oldest first, including frames that arrive meanwhile; a
  // Clear from inside the sink ends it. Returns how many were handed on.
  std::size_t Deliver(FrameSink& sink);
  // Forgets every held frame (the interface was closed).
  void Clear();

 private:
  struct Held {
    std::uint32_t buffer = 0;  // index into buffers_
    std::uint32_t length = 0;
  };

  std::array<Held, kMaxHeld> ring_{};
  std::size_t head_ = 0;
  std::size_t held_ = 0;
  // Frame buffers; a buffer is either free, held, or being delivered (its sink call is running).
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::vector<std::uint32_t> freeBuffers_;
};

}  // namespace kx
