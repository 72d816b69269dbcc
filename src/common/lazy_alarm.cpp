#include "common/lazy_alarm.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kx {

LazyAlarm::LazyAlarm() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

bool LazyAlarm::RingBy(TimePoint now, TimePoint until) {
  if (!ok() || until <= now) return false;
  // An alarm still to come that rings in time is kept: it wakes the loop early at worst.
  if (at_ && *at_ > now && *at_ <= until) return true;
  const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
  itimerspec ringIn{};
  ringIn.it_value.tv_sec = static_cast<time_t>(delay.count() / 1'000'000'000);
  ringIn.it_value.tv_nsec = static_cast<long>(delay.count() % 1'000'000'000);
  if (ringIn.it_value.tv_sec == 0 && ringIn.it_value.tv_nsec == 0) ringIn.it_value.tv_nsec = 1;
  // Arming also takes back a ring that nobody has read yet.
  if (timerfd_settime(fd_.get(), 0, &ringIn, nullptr) != 0) {
    at_.reset();
    return false;
  }
  at_ = until;
  return true;
}

void LazyAlarm::Rang() {
  std::uint64_t rings = 0;
  while (::read(fd_.get(), &rings, sizeof rings) < 0 && errno == EINTR) {
  }
  at_.reset();
}

}  // namespace kx
