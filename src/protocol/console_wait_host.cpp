#include "protocol/console_wait_host.h"

#include <poll.h>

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
  const auto milliseconds = static_cast<std::int32_t>(wait.count());
  // With no adapter open the adapter's wait still lets the time pass (the driver sleeps), so
  // this never returns early and the caller's loop cannot spin.
  const int descriptor = adapter.Descriptor();
  if (descriptor < 0 || milliseconds == 0) return adapter.PumpReceive(milliseconds);
  // Waiting on the descriptor here and then handing over what has arrived spares the driver's
  // own look before it blocks: one system call less for every reply.
  pollfd watched{descriptor, POLLIN, 0};
  const int ready = poll(&watched, 1, milliseconds);
  if (ready <= 0) return false;  // the time is up, or a signal came
  if ((watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    // A descriptor in error stays readable: the driver finds out and waits out the time itself.
    return adapter.PumpReceive(milliseconds);
  }
  return adapter.PumpReceive(0);
}

void ConsoleWaitHost::ProcessEvents() {
  if (running_ && clock_.Now() >= deadline_) running_ = false;
}

}  // namespace kx
