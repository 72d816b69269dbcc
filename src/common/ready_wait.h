// ReadyWait: waits until one of a few descriptors is ready, through one epoll set.
//
// A descriptor is registered once, not on every wait as poll does, and a wait without a time
// limit starts no kernel timer; the loops that wait for every reply (kx520ctl's host, the
// simulator) pair it with a LazyAlarm for their deadlines.
//
// A descriptor watched for arrivals (Trigger::kArrival) is reported once for whatever arrived
// since it was last reported, not again on every wait while it stays readable: the kernel then
// need not look at it once more at the start of the next wait. Whoever watches one so must take
// everything that waits on it before waiting again, or what is left is not reported until
// something else arrives.
#pragma once

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <span>

#include "common/file_io.h"

namespace kx {

class ReadyWait {
 public:
  // What a wait found ready: the key a descriptor was watched with, and its epoll events.
  struct Ready {
    std::uint32_t key = 0;
    std::uint32_t events = 0;
  };

  // Opens the set; without one (ok() false) Watch fails and the caller waits with poll.
  ReadyWait();

  bool ok() const { return set_.get() >= 0; }
  enum class Trigger {
    kReadable,  // reported on every wait while it is readable
    kArrival,   // reported once for what arrived since the last report (see above)
  };

  // Watches `descriptor` for input (and error or hang-up), reported with `key`; a descriptor
  // already watched gets the new key and trigger. False when it cannot be watched.
  bool Watch(int descriptor, std::uint32_t key, Trigger trigger = Trigger::kReadable);
  // Stops watching `descriptor`. A descriptor already closed has left the set by itself.
  void Forget(int descriptor);
  // Waits at most `timeoutMs` (-1: until something is ready) and fills `ready` from its start;
  // returns how many were filled: 0 when the time ran out or a signal came, -1 on failure.
  int Wait(std::span<Ready> ready, int timeoutMs);

 private:
  static constexpr std::size_t kMostAtOnce = 8;
  UniqueFd set_;
};

// Defined here so that it folds into the loop that waits: one call level less to return through
// after the wake-up.
inline int ReadyWait::Wait(std::span<Ready> ready, int timeoutMs) {
  if (!ok()) return -1;
  std::array<epoll_event, kMostAtOnce> events{};
  const int room = static_cast<int>(std::min(ready.size(), events.size()));
  const int n = epoll_wait(set_.get(), events.data(), room, timeoutMs);
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    ready[static_cast<std::size_t>(i)] = {events[static_cast<std::size_t>(i)].data.u32,
                                          events[static_cast<std::size_t>(i)].events};
  }
  return n;
}

}  // namespace kx
