/*
 * Simulates a shared Ethernet wire by turning transmissions and scheduled actions into events on a
 * heap and moving the virtual clock from one to the next. Transmit copies the frame into a pooled
 * buffer and queues it; RunNextEvent later takes it out and offers it to the other stations. Peers
 * get it in a callback at once, while an adapter filters it into its own queue until Pump hands it
 * to a sink. Pump itself runs events, so callbacks and sinks can re-enter the segment.
 */
#include "link/virtual_segment.h"

#include <algorithm>

namespace kx {
namespace {

constexpr std::size_t kAddressSize = 6;

bool Addressed(const MacAddress& mac, bool promiscuous, const std::uint8_t* destination) {
  return promiscuous || AddressedTo(mac, destination);
}

}  // namespace

// --- VirtualAdapter ---

VirtualAdapter::VirtualAdapter(VirtualSegment& segment, int id, std::string name)
    : segment_(segment), id_(id), name_(std::move(name)) {}

// Read from the segment each time, so SetMac also changes which frames an open adapter hears.
MacAddress VirtualAdapter::mac() const {
  return segment_.Mac(id_);
}

std::vector<InterfaceInfo> VirtualAdapter::ListInterfaces() {
  InterfaceInfo info;
  info.name = name_;
  info.address = mac();
  info.ethernet = true;
  info.up = true;
  info.carrier = true;
  return {info};
}

OpenResult VirtualAdapter::Open(const std::string& name) {
  OpenResult result;
  if (name != name_) {
    result.error = OpenError::kNoSuchDevice;
    return result;
  }
  if (open_) {
    result.error = OpenError::kOther;
    result.text = "an interface is open already";
    return result;
  }
  open_ = true;
  program_.Clear();
  frames_.Clear();
  dropped_ = 0;
  result.ethernet = true;
  result.hasAddress = true;
  result.address = mac();
  return result;
}

void VirtualAdapter::Close() {
  open_ = false;
  frames_.Clear();
}

bool VirtualAdapter::SetFilter(Bytes program) {
  return open_ && program_.Load(program);
}

bool VirtualAdapter::Send(Bytes frame) {
  if (!open_) return false;
  segment_.Transmit(id_, frame);
  return true;
}

void VirtualAdapter::Hear(Bytes frame) {
  if (!open_ || !AddressedTo(mac(), frame.data())) return;
  // The result is how many leading bytes to keep, with 0 refusing the frame: 60 for a 100-byte
  // frame queues the first 60.
  const std::uint32_t accepted = program_.Run(frame);
  if (accepted == 0) return;
  if (!frames_.Arrive(frame.first(accepted))) ++dropped_;
}

PumpResult VirtualAdapter::Pump(FrameSink& sink, std::int32_t milliseconds) {
  const TimePoint deadline = segment_.clock().Now() + Millis(std::max(milliseconds, 0));
  if (pumping_) {
    // From inside a sink: frames wait for the outer pump; the time passes all the same.
    segment_.RunUntil(deadline);
    return PumpResult::kTimeout;
  }
  pumping_ = true;
  PumpResult result = PumpResult::kTimeout;
  // Frames queued earlier are handed on before this call runs an event or moves the clock.
  if (frames_.Deliver(sink) != 0) {
    result = PumpResult::kWaiting;
  } else {
    // Events that bring this adapter no frame keep the loop going. With the clock at 100 ms and a
    // 50 ms wait, a frame due at 120 gives kArrived at 120; with none, the clock ends at 150.
    while (segment_.RunNextEvent(deadline)) {
      if (frames_.Deliver(sink) != 0) {
        result = PumpResult::kArrived;
        break;
      }
    }
    if (result == PumpResult::kTimeout) segment_.clock().AdvanceTo(deadline);
  }
  pumping_ = false;
  return result;
}

// --- VirtualSegment ---

VirtualSegment::VirtualSegment(VirtualClock& clock) : clock_(clock) {}

VirtualSegment::~VirtualSegment() = default;

VirtualAdapter& VirtualSegment::AddAdapterStation(std::string name, MacAddress mac) {
  auto station = std::make_unique<Station>();
  station->mac = mac;
  station->adapter.reset(new VirtualAdapter(*this, stationCount(), std::move(name)));
  VirtualAdapter& adapter = *station->adapter;
  stations_.push_back(std::move(station));
  return adapter;
}

int VirtualSegment::AddPeer(MacAddress mac, bool promiscuous, PeerCallback onFrame) {
  auto station = std::make_unique<Station>();
  station->mac = mac;
  station->promiscuous = promiscuous;
  station->onFrame = std::move(onFrame);
  stations_.push_back(std::move(station));
  return stationCount() - 1;
}

void VirtualSegment::SetMuted(int station, bool muted) {
  // An unknown station number makes at() throw; a negative one becomes a huge index and throws
  // too.
  stations_.at(static_cast<std::size_t>(station))->muted = muted;
}

void VirtualSegment::SetMac(int station, MacAddress mac) {
  stations_.at(static_cast<std::size_t>(station))->mac = mac;
}

MacAddress VirtualSegment::Mac(int station) const {
  return stations_.at(static_cast<std::size_t>(station))->mac;
}

// Standard heaps keep the greatest element in front, so ranking later events lower brings the
// earliest there. Events at 5, 3 and 3 with sequences 0, 1 and 2 run in the order 1, 2, 0.
bool VirtualSegment::Later(const Event& a, const Event& b) {
  if (a.at != b.at) return a.at > b.at;
  return a.sequence > b.sequence;
}

void VirtualSegment::Push(Event event) {
  event.sequence = nextSequence_++;
  events_.push_back(std::move(event));
  std::push_heap(events_.begin(), events_.end(), Later);
}

// Gives an index, not a reference, because a growing buffers_ moves its elements. The buffer is
// off the free list until Deliver puts it back.
std::uint32_t VirtualSegment::TakeBuffer() {
  if (!freeBuffers_.empty()) {
    const std::uint32_t index = freeBuffers_.back();
    freeBuffers_.pop_back();
    return index;
  }
  buffers_.emplace_back();
  return static_cast<std::uint32_t>(buffers_.size() - 1);
}

void VirtualSegment::Transmit(int fromStation, Bytes frame, Millis delay) {
  const Station& from = *stations_.at(static_cast<std::size_t>(fromStation));
  if (from.muted) return;
  if (recording_) {
    sent_.push_back(SentFrame{clock_.Now(), fromStation, {frame.begin(), frame.end()}});
  }
  // Deliver looks at the destination without checking the length, so a shorter frame has to stop
  // here.
  if (frame.size() < kAddressSize) return;
  const std::uint32_t buffer = TakeBuffer();
  buffers_[buffer].assign(frame.begin(), frame.end());
  Event event;
  event.at = clock_.Now() + std::max(delay, Millis(0));
  event.from = fromStation;
  event.buffer = buffer;
  event.length = static_cast<std::uint32_t>(frame.size());
  Push(std::move(event));
}

void VirtualSegment::ScheduleAt(TimePoint when, std::function<void()> action) {
  Event event;
  event.at = std::max(when, clock_.Now());
  event.action = std::move(action);
  Push(std::move(event));
}

void VirtualSegment::ScheduleAfter(Millis delay, std::function<void()> action) {
  ScheduleAt(clock_.Now() + delay, std::move(action));
}

bool VirtualSegment::NextEventTime(TimePoint& when) const {
  if (events_.empty()) return false;
  when = events_.front().at;
  return true;
}

bool VirtualSegment::RunNextEvent(TimePoint limit) {
  if (events_.empty() || events_.front().at > limit) return false;
  std::pop_heap(events_.begin(), events_.end(), Later);
  Event event = std::move(events_.back());
  // The event leaves the heap before it runs, since its action may push new events and reallocate
  // events_.
  events_.pop_back();
  clock_.AdvanceTo(event.at);
  if (event.action) {
    event.action();
  } else {
    Deliver(event.from, event.buffer, event.length);
  }
  return true;
}

void VirtualSegment::Deliver(int from, std::uint32_t buffer, std::uint32_t length) {
  // The bytes stay put while callbacks add stations or transmit: buffers_ may grow, but a
  // vector's storage moves with it, and this buffer is not free until the end.
  const Bytes frame(buffers_[buffer].data(), length);
  const std::size_t count = stations_.size();  // stations added meanwhile were not there yet
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<int>(i) == from) continue;
    Station& station = *stations_[i];
    // Muting is checked on arrival too, so a frame in flight misses a station muted since it was
    // sent; muting the sender by then does not stop it.
    if (station.muted) continue;
    if (station.adapter) {
      station.adapter->Hear(frame);
    } else if (station.onFrame && Addressed(station.mac, station.promiscuous, frame.data())) {
      station.onFrame(frame);
    }
  }
  freeBuffers_.push_back(buffer);
}

void VirtualSegment::RunFor(Millis duration) {
  RunUntil(clock_.Now() + duration);
}

void VirtualSegment::RunUntil(TimePoint when) {
  // Events added along the way run too if due by `when`, so an action that keeps rescheduling
  // itself with no delay would never let this loop end.
  while (RunNextEvent(when)) {
  }
  clock_.AdvanceTo(when);
}

}  // namespace kx
