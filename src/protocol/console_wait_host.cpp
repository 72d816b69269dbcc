#include "protocol/console_wait_host.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "link/adapter.h"

namespace kx {

void ConsoleWaitHost::StartTimer(Millis interval) {
  deadline_ = clock_.Now() + interval;
  running_ = true;
}

bool ConsoleWaitHost::Pump(CAdapter& adapter, Millis limit) {
  Millis wait = std::max(limit, Millis(0));
  if (running_) {
    // Rounded up, so that a fraction of a millisecond left is slept rather than spun away.
    const Millis left = std::chrono::ceil<Millis>(deadline_ - clock_.Now());
    wait = std::clamp(left, Millis(0), wait);
  }
  wait = std::min(wait, Millis(std::numeric_limits<std::int32_t>::max()));
  // With no adapter open the adapter's wait still lets the time pass (the driver sleeps), so
  // this never returns early and the caller's loop cannot spin.
  return adapter.PumpReceive(static_cast<std::int32_t>(wait.count()));
}

void ConsoleWaitHost::ProcessEvents() {
  if (running_ && clock_.Now() >= deadline_) running_ = false;
}

}  // namespace kx
