// FrameTap: sees every frame a packet driver sends and hands on, for a capture file or a log.
//
// TappedDriver stands between a PacketDriver and its users: it forwards every call to the driver
// it wraps and shows the tap each frame that the driver sent (after it went out) and each frame
// that it handed on to a sink (before the sink sees it). A program that taps nothing does not wrap
// its drivers, so the receive path costs nothing extra then.
//
// Threading: one thread, like the driver it wraps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "link/packet_driver.h"

namespace kx {

enum class FrameDirection : std::uint8_t { kReceived, kSent };

class FrameTap {
 public:
  // `frame` is a whole Ethernet frame from its destination address on, valid only during the
  // call.
  virtual void OnFrame(Bytes frame, FrameDirection direction) = 0;

 protected:
  ~FrameTap() = default;
};

// Several taps as one, in the order they were added.
class FrameTaps final : public FrameTap {
 public:
  void Add(FrameTap& tap) { taps_.push_back(&tap); }
  bool empty() const { return taps_.empty(); }
  void OnFrame(Bytes frame, FrameDirection direction) override {
    for (FrameTap* tap : taps_)
      tap->OnFrame(frame, direction);
  }

 private:
  std::vector<FrameTap*> taps_;
};

class TappedDriver final : public PacketDriver, private FrameSink {
 public:
  // Both outlive this driver.
  TappedDriver(PacketDriver& inner, FrameTap& tap) : inner_(inner), tap_(tap) {}
  TappedDriver(const TappedDriver&) = delete;
  TappedDriver& operator=(const TappedDriver&) = delete;

  std::vector<InterfaceInfo> ListInterfaces() override { return inner_.ListInterfaces(); }
  OpenResult Open(const std::string& name) override { return inner_.Open(name); }
  void Close() override { inner_.Close(); }
  bool SetFilter(Bytes program) override { return inner_.SetFilter(program); }
  bool Send(Bytes frame) override {
    const bool sent = inner_.Send(frame);
    if (sent) tap_.OnFrame(frame, FrameDirection::kSent);
    return sent;
  }
  int SelectableDescriptor() const override { return inner_.SelectableDescriptor(); }
  PumpResult Pump(FrameSink& sink, std::int32_t milliseconds) override {
    FrameSink* const outer = sink_;
    sink_ = &sink;
    const PumpResult result = inner_.Pump(*this, milliseconds);
    sink_ = outer;
    return result;
  }
  std::uint64_t DroppedFrames() const override { return inner_.DroppedFrames(); }

 private:
  void OnFrame(Bytes frame) override {
    tap_.OnFrame(frame, FrameDirection::kReceived);
    if (sink_ != nullptr) sink_->OnFrame(frame);
  }

  PacketDriver& inner_;
  FrameTap& tap_;
  FrameSink* sink_ = nullptr;  // the sink of the running pump
};

}  // namespace kx
