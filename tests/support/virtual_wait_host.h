// VirtualWaitHost: a WaitHost on a VirtualClock for in-process tests.
//
// The one-shot timer is a virtual deadline. Tests post pending events (callables due at virtual
// times) that ProcessEvents runs exactly as a window message loop runs window events, so a test
// can start a nested request from inside a wait. Pump bounds the adapter's wait by the timer's
// deadline and the next pending event. Drivers on the virtual clock (FakePacketDriver,
// VirtualAdapter) move it while they wait; when two pumps in a row return without the clock
// having moved (a driver that keeps no time), the host moves it to that bound itself, so no wait
// can spin forever on a clock that stands still.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/clock.h"
#include "protocol/wait_host.h"

namespace kx {

class VirtualWaitHost final : public WaitHost {
 public:
  // The clock must outlive the host.
  explicit VirtualWaitHost(VirtualClock& clock) : clock_(clock) {}

  TimePoint Now() const override { return clock_.Now(); }
  void StartTimer(Millis interval) override;
  bool TimerRunning() const override { return running_; }
  bool Pump(Adapter& adapter, Millis limit) override;
  void ProcessEvents() override;

  // Posts `event` to run in the first ProcessEvents at or after virtual time now + delay. Events
  // due at the same time run in posting order; an event may post further events and may start
  // requests (which wait through this host again).
  void Post(Millis delay, std::function<void()> event);
  void PostAt(TimePoint when, std::function<void()> event);
  std::size_t PendingEvents() const { return events_.size(); }

  // How often the timer was started, and the deadline of the last start.
  int TimerStarts() const { return timerStarts_; }
  TimePoint Deadline() const { return deadline_; }

 private:
  struct Event {
    TimePoint when;
    std::uint64_t order;
    std::function<void()> run;
  };

  VirtualClock& clock_;
  TimePoint deadline_{};
  bool running_ = false;
  bool stalled_ = false;  // the last pump returned without the clock having moved
  int timerStarts_ = 0;
  std::uint64_t nextOrder_ = 0;
  std::vector<Event> events_;
};

}  // namespace kx
