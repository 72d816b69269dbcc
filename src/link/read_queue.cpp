#include "link/read_queue.h"

#include <algorithm>

namespace kx {

ReadQueue::ReadQueue() {
  // Every buffer index that can ever exist: held frames plus routines running at once (nested
  // waits are rare and shallow). Reserving the index lists keeps them from allocating later.
  buffers_.reserve(kMaxHeld + kMaxPosted);
  freeBuffers_.reserve(kMaxHeld + kMaxPosted);
}

std::uint32_t ReadQueue::Post(Overlapped& overlapped, std::uint32_t capacity,
                              ReadCompletion& routine) {
  if (posted_ == kMaxPosted) return win32::kNoSystemResources;
  postedRing_[(postedHead_ + posted_) % kMaxPosted] = Posted{&overlapped, capacity, &routine};
  ++posted_;
  return win32::kSuccess;
}

std::uint32_t ReadQueue::Cancel(const Overlapped& overlapped) {
  for (std::size_t i = 0; i < posted_; ++i) {
    if (postedRing_[(postedHead_ + i) % kMaxPosted].overlapped != &overlapped) continue;
    // The oldest `held_` posted reads already have their frames.
    if (i < held_) return win32::kNotFound;
    for (std::size_t j = i; j + 1 < posted_; ++j) {
      postedRing_[(postedHead_ + j) % kMaxPosted] = postedRing_[(postedHead_ + j + 1) % kMaxPosted];
    }
    --posted_;
    return win32::kSuccess;
  }
  return win32::kNotFound;
}

bool ReadQueue::Arrive(Bytes frame) {
  if (held_ == kMaxHeld) return false;
  std::uint32_t index = 0;
  if (!freeBuffers_.empty()) {
    index = freeBuffers_.back();
    freeBuffers_.pop_back();
  } else {
    if (buffers_.size() == buffers_.capacity()) return false;  // every buffer is busy
    index = static_cast<std::uint32_t>(buffers_.size());
    buffers_.emplace_back();
  }
  auto& buffer = buffers_[index];
  buffer.assign(frame.begin(), frame.end());
  heldRing_[(heldHead_ + held_) % kMaxHeld] = Held{index, static_cast<std::uint32_t>(frame.size())};
  ++held_;
  return true;
}

std::size_t ReadQueue::RunCompletions() {
  std::size_t ran = 0;
  while (HasCompletion()) {
    const Posted read = postedRing_[postedHead_];
    postedHead_ = (postedHead_ + 1) % kMaxPosted;
    --posted_;
    const Held frame = heldRing_[heldHead_];
    heldHead_ = (heldHead_ + 1) % kMaxHeld;
    --held_;
    // The buffer stays out of the free list while the routine runs, so frames arriving meanwhile
    // (a peer answering at once) cannot overwrite it.
    const std::uint32_t length = std::min(frame.length, read.capacity);
    if (read.overlapped->event != nullptr) read.overlapped->event->Set();
    read.routine->OnReadCompleted(*read.overlapped, buffers_[frame.buffer].data(), length);
    freeBuffers_.push_back(frame.buffer);
    ++ran;
  }
  return ran;
}

void ReadQueue::Clear() {
  for (std::size_t i = 0; i < held_; ++i) {
    freeBuffers_.push_back(heldRing_[(heldHead_ + i) % kMaxHeld].buffer);
  }
  held_ = 0;
  heldHead_ = 0;
  posted_ = 0;
  postedHead_ = 0;
}

}  // namespace kx
