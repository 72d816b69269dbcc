/*
 * Puts itself between an inner driver and the caller's sink. Pump passes this object to the inner
 * driver as the sink, and OnFrame either counts a frame as lost or forwards it. handedOn_ then
 * tells Pump whether the caller saw anything or the wait must go on.
 */
#include "support/lossy_driver.h"

#include <algorithm>
#include <chrono>

#include "protocol/codec.h"

namespace kx {

OpenResult LossyDriver::Open(const std::string& name) {
  const OpenResult result = inner_.Open(name);
  open_ = result.ok();
  lost_ = 0;
  return result;
}

PumpResult LossyDriver::Pump(FrameSink& sink, std::int32_t milliseconds) {
  const TimePoint deadline = clock_.Now() + Millis(std::max(milliseconds, 0));
  // Saved and restored so that a Pump called from within the sink leaves the outer pump's sink and
  // count intact.
  FrameSink* const outer = sink_;
  const std::size_t outerHandedOn = handedOn_;
  sink_ = &sink;
  PumpResult result = PumpResult::kTimeout;
  for (;;) {
    handedOn_ = 0;
    // Rounded up: with 0.4 ms left, 0 would make the inner pump return without waiting out the
    // rest.
    const auto left = std::chrono::ceil<Millis>(deadline - clock_.Now()).count();
    result = inner_.Pump(*this, static_cast<std::int32_t>(std::max<Millis::rep>(left, 0)));
    if (result == PumpResult::kTimeout || handedOn_ != 0) break;
    // Every frame it had was lost: nothing came.
    result = PumpResult::kTimeout;
    if (clock_.Now() >= deadline) break;
  }
  sink_ = outer;
  handedOn_ = outerHandedOn;
  return result;
}

std::uint64_t LossyDriver::DroppedFrames() const {
  return open_ ? inner_.DroppedFrames() + lost_ : 0;
}

void LossyDriver::OnFrame(Bytes frame) {
  if (lose && lose(frame)) {
    ++lost_;
    ++lostTotal_;
    return;
  }
  ++handedOn_;
  if (sink_ != nullptr) sink_->OnFrame(frame);
}

bool IsDiscoveryAnswer(Bytes frame) {
  const std::optional<EthernetFrame> parts = ReadEthernetFrame(frame);
  MessageHeader header;
  return parts && ParseHeader(parts->message, header) && header.type == kTypeDiscoveryAnswer;
}

std::function<bool(Bytes)> LoseDiscoveryAnswers(int count) {
  // Shared because std::function can be copied: all copies draw on one count.
  auto left = std::make_shared<int>(count);
  return [left](Bytes frame) {
    if (*left <= 0 || !IsDiscoveryAnswer(frame)) return false;
    --*left;
    return true;
  };
}

}  // namespace kx
