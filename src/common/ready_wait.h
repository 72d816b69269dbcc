// ReadyWait: waits until one of a few descriptors is ready, through one epoll set.
//
// A descriptor is registered once, not on every wait as poll does, and a wait without a time
// limit starts no kernel timer; the loops that wait for every reply (kx520ctl's host, the
// simulator) pair it with a LazyAlarm for their deadlines.
#pragma once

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
  // Watches `descriptor` for input (and error or hang-up), reported with `key`; a descriptor
  // already watched gets the new key. False when it cannot be watched.
  bool Watch(int descriptor, std::uint32_t key);
  // Stops watching `descriptor`. A descriptor already closed has left the set by itself.
  void Forget(int descriptor);
  // Waits at most `timeoutMs` (-1: until something is ready) and fills `ready` from its start;
  // returns how many were filled: 0 when the time ran out or a signal came, -1 on failure.
  int Wait(std::span<Ready> ready, int timeoutMs);

 private:
  UniqueFd set_;
};

}  // namespace kx
