// LossyDriver: a PacketDriver over another that loses received frames the way a full capture
// ring loses them: the frames `lose` picks never reach the sink, and DroppedFrames counts them
// (with the inner driver's own) from the open on. A pump whose frames were all lost waits on,
// as if they had never come, until its time (on `clock`) is up. Everything else goes to the
// inner driver.
//
//   LossyDriver lossy(station, clock);
//   lossy.lose = LoseDiscoveryAnswers(3);  // the next three discovery answers heard are lost
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/packet_driver.h"

namespace kx {

class LossyDriver final : public PacketDriver, private FrameSink {
 public:
  // The inner driver and the clock it waits on outlive this one.
  LossyDriver(PacketDriver& inner, const Clock& clock) : inner_(inner), clock_(clock) {}
  LossyDriver(const LossyDriver&) = delete;
  LossyDriver& operator=(const LossyDriver&) = delete;

  // Picks the frames to lose, as they are pumped; nothing is lost while it is empty.
  std::function<bool(Bytes frame)> lose;
  // Frames lost so far, opens or not.
  std::uint64_t lostFrames() const { return lostTotal_; }

  std::vector<InterfaceInfo> ListInterfaces() override { return inner_.ListInterfaces(); }
  OpenResult Open(const std::string& name) override;
  void Close() override {
    inner_.Close();
    open_ = false;
  }
  bool SetFilter(Bytes program) override { return inner_.SetFilter(program); }
  bool Send(Bytes frame) override { return inner_.Send(frame); }
  int SelectableDescriptor() const override { return inner_.SelectableDescriptor(); }
  PumpResult Pump(FrameSink& sink, std::int32_t milliseconds) override;
  std::uint64_t DroppedFrames() const override;

 private:
  void OnFrame(Bytes frame) override;

  PacketDriver& inner_;
  const Clock& clock_;
  FrameSink* sink_ = nullptr;  // the sink of the running pump
  std::size_t handedOn_ = 0;   // frames it handed on
  bool open_ = false;
  std::uint64_t lost_ = 0;  // since the open
  std::uint64_t lostTotal_ = 0;
};

// True when `frame` carries a discovery answer.
bool IsDiscoveryAnswer(Bytes frame);

// A `lose` that loses the next `count` discovery answers and nothing else.
std::function<bool(Bytes)> LoseDiscoveryAnswers(int count);

}  // namespace kx
