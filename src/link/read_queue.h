// ReadQueue: the read bookkeeping of a driver that keeps received frames itself (the virtual
// segment's stations and the test fake). Reads are posted in order; each arriving frame is copied
// once into a held buffer and completes the oldest posted read; the completion routines of
// completed reads run later, in arrival order, when the driver's alertable wait calls
// RunCompletions. Frames that find no posted read wait (at most kMaxHeld of them; more are
// dropped, as a full receive ring drops them).
//
// Buffers are recycled: after the first frames of a given size nothing is allocated per frame.
// Routines may post, cancel, or Clear from inside RunCompletions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "link/packet_driver.h"

namespace kx {

class ReadQueue {
 public:
  static constexpr std::size_t kMaxPosted = 256;
  static constexpr std::size_t kMaxHeld = 256;

  ReadQueue();

  // Returns 0 when the read is in flight, kNoSystemResources when kMaxPosted are already.
  std::uint32_t Post(Overlapped& overlapped, std::uint32_t capacity, ReadCompletion& routine);
  // Returns 0 when the read was waiting for a frame and is now gone; kNotFound when it is not
  // posted or a frame has already completed it.
  std::uint32_t Cancel(const Overlapped& overlapped);
  // Copies the frame in. False when it was dropped because kMaxHeld frames are waiting.
  bool Arrive(Bytes frame);
  // True when a completed read waits for its routine to run.
  bool HasCompletion() const { return held_ != 0 && posted_ != 0; }
  // Runs the routine of every completed read, oldest first, including reads completed by frames
  // that were waiting when a routine posted a new read. Returns how many ran.
  std::size_t RunCompletions();
  // Forgets every posted read and waiting frame (the adapter was closed).
  void Clear();

  std::size_t posted() const { return posted_; }
  std::size_t held() const { return held_; }

 private:
  struct Posted {
    Overlapped* overlapped = nullptr;
    std::uint32_t capacity = 0;
    ReadCompletion* routine = nullptr;
  };
  struct Held {
    std::uint32_t buffer = 0;  // index into buffers_
    std::uint32_t length = 0;
  };

  std::array<Posted, kMaxPosted> postedRing_{};
  std::size_t postedHead_ = 0;
  std::size_t posted_ = 0;
  std::array<Held, kMaxHeld> heldRing_{};
  std::size_t heldHead_ = 0;
  std::size_t held_ = 0;
  // Frame buffers; a buffer is either free, held, or being delivered (its routine is running).
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::vector<std::uint32_t> freeBuffers_;
};

}  // namespace kx
