// FakePacketDriver: a scriptable PacketDriver for unit tests of Adapter and the layers above.
//
// Script: the interfaces (names, Ethernet or not, station addresses, up and carrier), the
// failure of each open attempt, and frames that arrive now or after a delay; optionally a
// descriptor to offer as the selectable one. It records what the adapter did: open names, the
// filter program, frames sent, closes and pumps.
//
// Frames follow the driver's rules: an open interface keeps the frames addressed to it and
// broadcast frames that pass the installed filter program, until Pump hands them on; beyond
// FrameQueue::kMaxHeld waiting frames they are dropped and counted (DroppedFrames). The wait
// runs on a VirtualClock: it moves the clock to the next scheduled arrival or to its deadline,
// never sleeping.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/filter_program.h"
#include "link/frame_queue.h"
#include "link/packet_driver.h"

namespace kx {

struct FakeAdapterEntry {
  std::string name;      // interface name
  bool ethernet = true;  // false: listed, but not an Ethernet link
  bool up = true;
  bool carrier = true;
  // The error of each failing open attempt, in order; once they are used up opens succeed,
  // unless alwaysFailWith is set.
  std::vector<OpenError> openErrors;
  std::optional<OpenError> alwaysFailWith;
  std::optional<MacAddress> address = MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  int openAttempts = 0;  // filled in: Open calls that named this interface
};

class FakePacketDriver final : public PacketDriver {
 public:
  explicit FakePacketDriver(VirtualClock& clock);

  // --- script ---
  FakeAdapterEntry& AddAdapter(FakeAdapterEntry entry);  // the reference stays valid
  FakeAdapterEntry& adapter(std::size_t index) { return adapters_.at(index); }
  // A frame arrives now / `delay` from now (during a wait).
  void Arrive(Bytes frame);
  void ArriveAfter(Millis delay, Bytes frame);
  // Offers `descriptor` (owned by the caller) as the selectable descriptor while an interface is
  // open; `beforePump`, when given, runs at the start of every pump (to drain the descriptor and
  // let frames it announced arrive).
  void SetDescriptor(int descriptor, std::function<void()> beforePump = {});

  // --- observations ---
  const std::vector<std::string>& openNames() const { return openNames_; }
  const std::vector<std::uint8_t>& program() const { return program_; }
  const std::vector<std::vector<std::uint8_t>>& sentFrames() const { return sent_; }
  std::size_t waitingFrames() const { return frames_.held(); }
  int closeCalls() const { return closeCalls_; }
  int pumps() const { return pumps_; }
  bool open() const { return openIndex_.has_value(); }

  // --- PacketDriver ---
  std::vector<InterfaceInfo> ListInterfaces() override;
  OpenResult Open(const std::string& name) override;
  void Close() override;
  bool SetFilter(Bytes program) override;
  bool Send(Bytes frame) override;
  int SelectableDescriptor() const override { return open() ? descriptor_ : -1; }
  PumpResult Pump(FrameSink& sink, std::int32_t milliseconds) override;
  std::uint64_t DroppedFrames() const override { return open() ? dropped_ : 0; }

 private:
  struct Scheduled {
    TimePoint at;
    std::vector<std::uint8_t> frame;
  };
  void Hear(Bytes frame);

  VirtualClock& clock_;
  std::deque<FakeAdapterEntry> adapters_;
  std::optional<std::size_t> openIndex_;
  FilterProgram filter_;
  FrameQueue frames_;
  std::uint64_t dropped_ = 0;         // since the open
  std::vector<Scheduled> scheduled_;  // kept in time order
  int descriptor_ = -1;
  std::function<void()> beforePump_;
  bool pumping_ = false;

  std::vector<std::string> openNames_;
  std::vector<std::uint8_t> program_;
  std::vector<std::vector<std::uint8_t>> sent_;
  int closeCalls_ = 0;
  int pumps_ = 0;
};

}  // namespace kx
