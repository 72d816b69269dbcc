// ConsoleWaitHost: the WaitHost of programs without windows (kx520ctl) and of tests on real time.
//
// The one-shot timer is a deadline on the injected clock. Pump waits for frames for at most the
// time left before the deadline: on the adapter's descriptor when it has one (kept registered in
// a ReadyWait, beside a LazyAlarm for the deadline, so that a wait for a reply neither registers
// the descriptor nor starts a kernel timer of its own), then lets the adapter hand over what
// arrived; otherwise inside the adapter for the time left rounded up to whole milliseconds, so a
// wait never spins (with no adapter open the driver simply lets the time pass).
// ProcessEvents has no window events to handle: it only notices the timer's expiry.
#pragma once

#include <cstdint>

#include "common/clock.h"
#include "common/lazy_alarm.h"
#include "common/ready_wait.h"
#include "protocol/wait_host.h"

namespace kx {

class ConsoleWaitHost final : public WaitHost {
 public:
  // The clock must outlive the host; it is expected to run in real time (SteadyClock).
  explicit ConsoleWaitHost(const Clock& clock);

  TimePoint Now() const override { return clock_.Now(); }
  void StartTimer(Millis interval) override;
  bool TimerRunning() const override { return running_; }
  bool Pump(Adapter& adapter, Millis limit) override;
  void ProcessEvents() override;

 private:
  const Clock& clock_;
  TimePoint deadline_{};
  bool running_ = false;
  // True when `descriptor`, the open descriptor of `adapter`, is registered in waiter_.
  bool Watching(const Adapter& adapter, int descriptor);

  LazyAlarm alarm_;
  ReadyWait waiter_;
  bool alarmWatched_ = false;
  const Adapter* watchedAdapter_ = nullptr;
  int watched_ = -1;
  std::uint32_t watchedOpening_ = 0;
};

}  // namespace kx
