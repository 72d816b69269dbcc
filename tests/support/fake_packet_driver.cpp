/*
 * Plays a network interface from a script held in memory. A frame comes in through Arrive or from
 * the time-ordered schedule that Pump works through, passes the address check and filter program
 * in Hear, and waits in frames_ until Pump delivers it to the sink. A successful Open resets the
 * filter, queue and drop count, and frames heard while nothing is open are discarded. Within this
 * class only Pump moves the shared clock.
 */
#include "support/fake_packet_driver.h"

#include <algorithm>

namespace kx {

FakePacketDriver::FakePacketDriver(VirtualClock& clock) : clock_(clock) {}

FakeAdapterEntry& FakePacketDriver::AddAdapter(FakeAdapterEntry entry) {
  adapters_.push_back(std::move(entry));
  return adapters_.back();
}

void FakePacketDriver::Arrive(Bytes frame) {
  Hear(frame);
}

void FakePacketDriver::ArriveAfter(Millis delay, Bytes frame) {
  Scheduled item{clock_.Now() + delay, {frame.begin(), frame.end()}};
  // upper_bound places the item after those with the same time, so frames due together arrive in
  // the order they were scheduled.
  const auto at = std::upper_bound(scheduled_.begin(), scheduled_.end(), item.at,
                                   [](const TimePoint& t, const Scheduled& s) { return t < s.at; });
  scheduled_.insert(at, std::move(item));
}

void FakePacketDriver::SetDescriptor(int descriptor, std::function<void()> beforePump) {
  descriptor_ = descriptor;
  beforePump_ = std::move(beforePump);
}

std::vector<InterfaceInfo> FakePacketDriver::ListInterfaces() {
  std::vector<InterfaceInfo> list;
  for (const FakeAdapterEntry& entry : adapters_) {
    InterfaceInfo info;
    info.name = entry.name;
    info.address = entry.address.value_or(MacAddress{});
    info.ethernet = entry.ethernet;
    info.up = entry.up;
    info.carrier = entry.carrier;
    list.push_back(std::move(info));
  }
  return list;
}

OpenResult FakePacketDriver::Open(const std::string& name) {
  openNames_.push_back(name);
  OpenResult result;
  if (open()) {
    result.error = OpenError::kOther;
    result.text = "an interface is open already";
    return result;
  }
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    FakeAdapterEntry& entry = adapters_[i];
    if (entry.name != name) continue;
    // The count before this call serves as a zero-based index: with two openErrors, attempts 0 and
    // 1 fail and attempt 2 goes on to alwaysFailWith or success.
    const auto attempt = static_cast<std::size_t>(entry.openAttempts++);
    if (attempt < entry.openErrors.size()) {
      result.error = entry.openErrors[attempt];
      return result;
    }
    if (entry.alwaysFailWith) {
      result.error = *entry.alwaysFailWith;
      return result;
    }
    openIndex_ = i;
    filter_.Clear();
    frames_.Clear();
    dropped_ = 0;
    result.ethernet = entry.ethernet;
    result.hasAddress = entry.address.has_value();
    result.address = entry.address.value_or(MacAddress{});
    return result;
  }
  result.error = OpenError::kNoSuchDevice;
  return result;
}

// The schedule survives a close, so its frames can still be heard after a later open.
void FakePacketDriver::Close() {
  if (!open()) return;
  ++closeCalls_;
  openIndex_.reset();
  frames_.Clear();
}

bool FakePacketDriver::SetFilter(Bytes program) {
  program_.assign(program.begin(), program.end());
  return open() && filter_.Load(program);
}

bool FakePacketDriver::Send(Bytes frame) {
  if (!open()) return false;
  sent_.emplace_back(frame.begin(), frame.end());
  return true;
}

void FakePacketDriver::Hear(Bytes frame) {
  if (!open() || frame.size() < 6) return;
  const MacAddress station = adapters_[*openIndex_].address.value_or(MacAddress{});
  if (!AddressedTo(station, frame.data())) return;
  // The result is a length: 0 rejects the frame, any other value is how many leading bytes are
  // queued.
  const std::uint32_t accepted = filter_.Run(frame);
  if (accepted != 0 && !frames_.Arrive(frame.first(accepted))) ++dropped_;
}

PumpResult FakePacketDriver::Pump(FrameSink& sink, std::int32_t milliseconds) {
  ++pumps_;
  // Runs before the first delivery, so frames it makes arrive are handed on by this same pump.
  if (beforePump_) beforePump_();
  const TimePoint deadline = clock_.Now() + Millis(std::max(milliseconds, 0));
  // While a delivery is running, a Pump called from the sink only queues due frames and moves the
  // clock; it delivers nothing itself.
  if (!pumping_) {
    pumping_ = true;
    const std::size_t waiting = frames_.Deliver(sink);
    pumping_ = false;
    if (waiting != 0) return PumpResult::kWaiting;
  }
  while (!scheduled_.empty() && scheduled_.front().at <= deadline) {
    const Scheduled item = std::move(scheduled_.front());
    scheduled_.erase(scheduled_.begin());
    clock_.AdvanceTo(item.at);
    Hear(item.frame);
    // A rejected frame does not end the wait. In a 50 ms pump with a rejected frame at 10 and an
    // accepted one at 30, the pump returns kArrived at 30.
    if (!pumping_ && !frames_.empty()) {
      pumping_ = true;
      frames_.Deliver(sink);
      pumping_ = false;
      return PumpResult::kArrived;
    }
  }
  clock_.AdvanceTo(deadline);
  return PumpResult::kTimeout;
}

}  // namespace kx
