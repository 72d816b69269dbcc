#include "link/frame_queue.h"

namespace kx {
namespace {

// Held frames plus the ones being handed on at once (nested deliveries are rare and shallow).
constexpr std::size_t kMaxBuffers = 2 * FrameQueue::kMaxHeld;

}  // namespace

FrameQueue::FrameQueue() {
  // Reserving the index lists keeps them from allocating later.
  buffers_.reserve(kMaxBuffers);
  freeBuffers_.reserve(kMaxBuffers);
}

bool FrameQueue::Arrive(Bytes frame) {
  if (held_ == kMaxHeld) return false;
  std::uint32_t index = 0;
  if (!freeBuffers_.empty()) {
    index = freeBuffers_.back();
    freeBuffers_.pop_back();
  } else {
    if (buffers_.size() == kMaxBuffers) return false;  // every buffer is busy
    index = static_cast<std::uint32_t>(buffers_.size());
    buffers_.emplace_back();
  }
  buffers_[index].assign(frame.begin(), frame.end());
  ring_[(head_ + held_) % kMaxHeld] = Held{index, static_cast<std::uint32_t>(frame.size())};
  ++held_;
  return true;
}

std::size_t FrameQueue::Deliver(FrameSink& sink) {
  std::size_t delivered = 0;
  while (held_ != 0) {
    const Held frame = ring_[head_];
    head_ = (head_ + 1) % kMaxHeld;
    --held_;
    // The buffer stays out of the free list while the sink runs, so frames arriving meanwhile
    // (a peer answering at once) cannot overwrite it.
    sink.OnFrame(Bytes(buffers_[frame.buffer].data(), frame.length));
    freeBuffers_.push_back(frame.buffer);
    ++delivered;
  }
  return delivered;
}

void FrameQueue::Clear() {
  for (std::size_t i = 0; i < held_; ++i) {
    freeBuffers_.push_back(ring_[(head_ + i) % kMaxHeld].buffer);
  }
  held_ = 0;
  head_ = 0;
}

}  // namespace kx
