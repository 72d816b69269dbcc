// ConsoleWaitHost: the WaitHost of programs without windows (kx520ctl) and of tests on real time.
//
// The one-shot timer is a deadline on the injected clock. Pump waits for frames for at most the
// time left before the deadline, rounded up to whole milliseconds, so a wait never spins: on the
// adapter's descriptor when it has one, then lets the adapter hand over what arrived; otherwise
// inside the adapter (with no adapter open the driver simply lets the time pass).
// ProcessEvents has no window events to handle: it only notices the timer's expiry.
#pragma once

#include "common/clock.h"
#include "protocol/wait_host.h"

namespace kx {

class ConsoleWaitHost final : public WaitHost {
 public:
  // The clock must outlive the host; it is expected to run in real time (SteadyClock).
  explicit ConsoleWaitHost(const Clock& clock) : clock_(clock) {}

  void StartTimer(Millis interval) override;
  bool TimerRunning() const override { return running_; }
  bool Pump(CAdapter& adapter, Millis limit) override;
  void ProcessEvents() override;

 private:
  const Clock& clock_;
  TimePoint deadline_{};
  bool running_ = false;
};

}  // namespace kx
