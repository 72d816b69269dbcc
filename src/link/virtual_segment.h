// VirtualSegment: an in-process Ethernet hub on a virtual clock, for tests and the simulator.
//
// Stations are numbered from 0 in the order they are added. Two kinds:
//   * adapter stations (AddAdapterStation): a VirtualAdapter, a PacketDriver presenting one
//     Ethernet interface named after the station, which a Adapter opens. While open it keeps
//     the frames addressed to it and broadcast frames that pass its filter program, and hands
//     them on inside its Pump. It holds at most FrameQueue::kMaxHeld frames between two pumps;
//     more are dropped and counted (DroppedFrames), as a full capture ring drops them.
//   * peers (AddPeer): raw stations run by code (a simulated bridge, a scripted responder). A
//     peer hears frames addressed to its MAC address, broadcast frames, or, when promiscuous,
//     every frame; its callback gets the bytes, valid during the call, and may Transmit or
//     schedule from inside.
// Transmit copies a frame once and, after its delay, hands it to every other station that hears
// it. A muted station neither hears nor sends. Every frame put on the segment is recorded in
// sent() (unless recording is off).
//
// Time: a small discrete-event loop. Events (deliveries and scheduled actions) run in time order,
// ties in the order they were scheduled; running one first moves the clock to its time. Nothing
// ever sleeps: RunFor/RunUntil move time while nobody waits, and an adapter station's wait runs
// the events up to its own deadline and returns as soon as it has handed frames on (or at the
// deadline, with the clock there).
//
// Lifetime: the segment owns its adapter stations; the references it returns live as long as it.
// One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "link/filter_program.h"
#include "link/frame_queue.h"
#include "link/packet_driver.h"

namespace kx {

class VirtualSegment;

class VirtualAdapter final : public PacketDriver {
 public:
  int id() const { return id_; }
  const std::string& name() const { return name_; }
  MacAddress mac() const;
  bool open() const { return open_; }
  // Frames heard but not yet handed on.
  std::size_t waitingFrames() const { return frames_.held(); }

  std::vector<InterfaceInfo> ListInterfaces() override;
  OpenResult Open(const std::string& name) override;
  void Close() override;
  bool SetFilter(Bytes program) override;
  bool Send(Bytes frame) override;
  int SelectableDescriptor() const override { return -1; }
  PumpResult Pump(FrameSink& sink, std::int32_t milliseconds) override;
  std::uint64_t DroppedFrames() const override { return open_ ? dropped_ : 0; }

 private:
  friend class VirtualSegment;
  VirtualAdapter(VirtualSegment& segment, int id, std::string name);
  // A frame on the segment reaches this station: kept when open and accepted.
  void Hear(Bytes frame);

  VirtualSegment& segment_;
  int id_;
  std::string name_;
  bool open_ = false;
  bool pumping_ = false;
  FilterProgram program_;
  FrameQueue frames_;
  std::uint64_t dropped_ = 0;  // since the open
};

class VirtualSegment {
 public:
  using PeerCallback = std::function<void(Bytes frame)>;

  struct SentFrame {
    TimePoint at;  // when it was put on the segment (before its delay)
    int from;
    std::vector<std::uint8_t> bytes;
  };

  explicit VirtualSegment(VirtualClock& clock);
  ~VirtualSegment();
  VirtualSegment(const VirtualSegment&) = delete;
  VirtualSegment& operator=(const VirtualSegment&) = delete;

  VirtualClock& clock() { return clock_; }

  // Adds an adapter station whose interface is named `name`.
  VirtualAdapter& AddAdapterStation(std::string name, MacAddress mac);
  // Adds a raw station; returns its station number.
  int AddPeer(MacAddress mac, bool promiscuous, PeerCallback onFrame);

  // Puts a copy of `frame` on the segment from `fromStation`; it reaches the stations that hear
  // it `delay` later. Frames shorter than a destination address reach nobody (they are still
  // recorded).
  void Transmit(int fromStation, Bytes frame, Millis delay = Millis(0));
  // Runs `action` at `when` (at once, in time order, if `when` has passed).
  void ScheduleAt(TimePoint when, std::function<void()> action);
  void ScheduleAfter(Millis delay, std::function<void()> action);
  // Runs every event due up to now + duration / up to `when`, then moves the clock there.
  void RunFor(Millis duration);
  void RunUntil(TimePoint when);
  // Runs the earliest event if it is due at or before `limit`; false when there is none.
  bool RunNextEvent(TimePoint limit);
  // Time of the earliest pending event; false when none is pending.
  bool NextEventTime(TimePoint& when) const;

  // A muted station neither hears nor sends (a peer switched off, a cable pulled).
  void SetMuted(int station, bool muted);
  // Gives a station a new address (a bridge that comes back with another MAC address).
  void SetMac(int station, MacAddress mac);
  MacAddress Mac(int station) const;
  int stationCount() const { return static_cast<int>(stations_.size()); }

  // The record of every frame put on the segment, oldest first.
  const std::vector<SentFrame>& sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }
  // Recording copies every frame once more; a long benchmark may turn it off.
  void SetRecording(bool on) { recording_ = on; }

 private:
  struct Station {
    MacAddress mac{};
    bool promiscuous = false;
    bool muted = false;
    PeerCallback onFrame;                     // peers
    std::unique_ptr<VirtualAdapter> adapter;  // adapter stations
  };
  struct Event {
    TimePoint at;
    std::uint64_t sequence = 0;
    int from = -1;  // a delivery: the sender, its buffer and length
    std::uint32_t buffer = 0;
    std::uint32_t length = 0;
    std::function<void()> action;  // otherwise: a scheduled action
  };
  static bool Later(const Event& a, const Event& b);
  void Push(Event event);
  void Deliver(int from, std::uint32_t buffer, std::uint32_t length);
  std::uint32_t TakeBuffer();

  VirtualClock& clock_;
  std::vector<std::unique_ptr<Station>> stations_;
  std::vector<Event> events_;  // a heap ordered by Later
  std::uint64_t nextSequence_ = 0;
  std::vector<std::vector<std::uint8_t>> buffers_;  // frame copies, recycled
  std::vector<std::uint32_t> freeBuffers_;
  std::vector<SentFrame> sent_;
  bool recording_ = true;
};

}  // namespace kx
