// Time as the system sees it. Every wait, timer and schedule reads an injected Clock, so tests
// run the protocol's 1000 ms waits on a VirtualClock in microseconds of real time.
#pragma once

#include <chrono>

namespace kx {

using Millis = std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

// The monotonic clock of the machine.
class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that only moves when told to. Starts at an arbitrary fixed point.
class VirtualClock final : public Clock {
 public:
  TimePoint Now() const override { return now_; }
  void Advance(std::chrono::nanoseconds d) { now_ += d; }
  // Moves to t when t lies ahead; never moves backwards.
  void AdvanceTo(TimePoint t) {
    if (t > now_) now_ = t;
  }

 private:
  TimePoint now_{std::chrono::hours(1)};
};

}  // namespace kx
