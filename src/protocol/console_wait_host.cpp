#include "protocol/console_wait_host.h"

#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "link/adapter.h"

namespace kx {
namespace {

constexpr std::uint32_t kAdapterKey = 0;
constexpr std::uint32_t kAlarmKey = 1;

// Time left, rounded up to whole milliseconds, so that a fraction of a millisecond left is slept
// rather than spun away.
std::int32_t MillisecondsLeft(TimePoint now, TimePoint until) {
  const Millis left = std::chrono::ceil<Millis>(until - now);
  return static_cast<std::int32_t>(
      std::clamp<Millis::rep>(left.count(), 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

ConsoleWaitHost::ConsoleWaitHost(const Clock& clock) : clock_(clock) {
  alarmWatched_ = alarm_.ok() && waiter_.Watch(alarm_.descriptor(), kAlarmKey);
}

void ConsoleWaitHost::StartTimer(Millis interval) {
  deadline_ = clock_.Now() + interval;
  running_ = true;
}

bool ConsoleWaitHost::Watching(const Adapter& adapter, int descriptor) {
  if (&adapter == watchedAdapter_ && descriptor == watched_ &&
      adapter.Openings() == watchedOpening_) {
    return true;
  }
  // A closed descriptor has left the set by itself; one still open (another adapter's) is taken
  // out.
  if (watched_ >= 0) waiter_.Forget(watched_);
  watched_ = -1;
  watchedAdapter_ = nullptr;
  // Reported once per arrival: every report is followed by a hand-over, and the driver hands on
  // all that waits, so nothing is left that a report would have to repeat.
  if (!waiter_.Watch(descriptor, kAdapterKey, ReadyWait::Trigger::kArrival)) return false;
  watched_ = descriptor;
  watchedAdapter_ = &adapter;
  watchedOpening_ = adapter.Openings();
  return true;
}

bool ConsoleWaitHost::Pump(Adapter& adapter, Millis limit) {
  const TimePoint now = clock_.Now();
  TimePoint until =
      now + std::clamp(limit, Millis(0), Millis(std::numeric_limits<std::int32_t>::max()));
  if (running_) until = std::min(until, deadline_);
  const std::int32_t left = MillisecondsLeft(now, until);
  const int descriptor = adapter.Descriptor();
  // With no adapter open the adapter's wait still lets the time pass (the driver sleeps), so
  // this never returns early and the caller's loop cannot spin.
  if (descriptor < 0 || until <= now) return adapter.PumpReceive(left);
  // Waiting on the descriptor here and then handing over what has arrived spares the driver's
  // own look before it blocks: one system call less for every reply.
  std::uint32_t events = 0;
  if (alarmWatched_ && Watching(adapter, descriptor) && alarm_.RingBy(now, until)) {
    std::array<ReadyWait::Ready, 2> ready{};
    const int n = waiter_.Wait(ready, -1);
    if (n < 0) return adapter.PumpReceive(left);  // the driver waits instead
    for (int i = 0; i < n; ++i) {
      const ReadyWait::Ready& r = ready[static_cast<std::size_t>(i)];
      // An alarm that rings early ends this pump with nothing handed over; the caller's loop
      // asks again and the alarm is set for what is left.
      if (r.key == kAlarmKey) alarm_.Rang();
      if (r.key == kAdapterKey) events = r.events;
    }
  } else {
    pollfd watched{descriptor, POLLIN, 0};
    if (poll(&watched, 1, left) <= 0) return false;  // the time is up, or a signal came
    events = static_cast<std::uint16_t>(watched.revents);
  }
  if ((events & (EPOLLERR | EPOLLHUP | POLLNVAL)) != 0) {
    // A descriptor in error stays readable: the driver finds out and waits out the time itself.
    return adapter.PumpReceive(left);
  }
  if ((events & EPOLLIN) == 0) return false;
  return adapter.PumpReceive(0);
}

void ConsoleWaitHost::ProcessEvents() {
  if (running_ && clock_.Now() >= deadline_) running_ = false;
}

}  // namespace kx
