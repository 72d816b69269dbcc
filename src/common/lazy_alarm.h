// LazyAlarm: the deadline of a poll loop kept on a timer descriptor, armed only when it must ring
// sooner than it is set to.
//
// A poll with a timeout starts and cancels a kernel timer on every call, and a loop that waits
// for thousands of replies a second pays for that on every reply. A loop that polls the alarm's
// descriptor beside its own ones needs no timeout: a later deadline keeps the earlier alarm, which
// then rings early once, and the loop, seeing that its own deadline has not come, calls RingBy
// again. So a stream of 1000 ms waits arms the timer about once a second instead of once a wait.
//
//   if (alarm.RingBy(now, until)) {
//     pollfd fds[] = {{mine, POLLIN, 0}, {alarm.descriptor(), POLLIN, 0}};
//     poll(fds, 2, -1);
//     if (fds[1].revents != 0) alarm.Rang();
//   } else {
//     ... poll with a timeout ...
//   }
#pragma once

#include <optional>

#include "common/clock.h"
#include "common/file_io.h"

namespace kx {

class LazyAlarm {
 public:
  // Opens the timer; without one (ok() false) every RingBy is false.
  LazyAlarm();

  bool ok() const { return fd_.get() >= 0; }
  // Readable once the alarm has rung, until Rang or the next arming.
  int descriptor() const { return fd_.get(); }
  // Makes sure the alarm rings no later than `until` (and not before it when it has to be armed
  // now). `now` is the caller's reading of the clock `until` is on, which must run at the rate of
  // real time. False when `until` is not after `now` or the timer cannot be set: the caller then
  // waits with a timeout of its own.
  bool RingBy(TimePoint now, TimePoint until);
  // Takes the ring when poll found the descriptor readable; the alarm is then unset.
  void Rang();

 private:
  UniqueFd fd_;
  std::optional<TimePoint> at_;  // when the armed alarm rings
};

}  // namespace kx
