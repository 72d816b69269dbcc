#include "support/virtual_wait_host.h"

#include <algorithm>
#include <limits>

#include "link/adapter.h"

namespace kx {

void VirtualWaitHost::StartTimer(Millis interval) {
  deadline_ = clock_.Now() + interval;
  running_ = true;
  ++timerStarts_;
}

bool VirtualWaitHost::Pump(Adapter& adapter, Millis limit) {
  const TimePoint start = clock_.Now();
  TimePoint bound = start + std::max(limit, Millis(0));
  if (running_) bound = std::min(bound, deadline_);
  for (const Event& e : events_)
    bound = std::min(bound, e.when);
  bound = std::max(bound, start);
  const Millis wait = std::min(std::chrono::ceil<Millis>(bound - start),
                               Millis(std::numeric_limits<std::int32_t>::max()));
  const bool signalled = adapter.PumpReceive(static_cast<std::int32_t>(wait.count()));
  // A driver on the virtual clock moves it while it waits. A pump that returns without moving it
  // has either handed on frames that were already waiting (the next pump will wait properly) or
  // runs on a driver that keeps no time; two such pumps in a row move the clock here.
  if (signalled || clock_.Now() != start) {
    stalled_ = false;
  } else if (stalled_) {
    clock_.AdvanceTo(bound);
    stalled_ = false;
  } else {
    stalled_ = true;
  }
  return signalled;
}

void VirtualWaitHost::ProcessEvents() {
  // Window events first, the timer's expiry after them, as a message loop delivers its timer
  // message only when nothing else is queued. An event may nest a whole request, which runs this
  // function again; each event is taken out of the queue before it runs.
  for (;;) {
    const TimePoint now = clock_.Now();
    auto next = events_.end();
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->when > now) continue;
      if (next == events_.end() || it->when < next->when ||
          (it->when == next->when && it->order < next->order)) {
        next = it;
      }
    }
    if (next == events_.end()) break;
    std::function<void()> run = std::move(next->run);
    events_.erase(next);
    run();
  }
  if (running_ && clock_.Now() >= deadline_) running_ = false;
}

void VirtualWaitHost::Post(Millis delay, std::function<void()> event) {
  PostAt(clock_.Now() + delay, std::move(event));
}

void VirtualWaitHost::PostAt(TimePoint when, std::function<void()> event) {
  events_.push_back(Event{when, nextOrder_++, std::move(event)});
}

}  // namespace kx
