// Interruption by the user (SIGINT, SIGTERM) and the pauses it cuts short.
//
// kx520ctl blocks both signals and reads them from a signalfd, so no handler and no global flag
// exist; every place that waits for the user or for time (the password prompt, the pause between
// status reads, every wait of the request engine through InterruptibleWaitHost) asks the one
// Interrupt object instead.
#pragma once

#include "common/clock.h"
#include "common/termination_signals.h"
#include "protocol/wait_host.h"

namespace kx {

class Interrupt {
 public:
  virtual ~Interrupt() = default;
  // True once an interruption has arrived; stays true. Never blocks.
  virtual bool Requested() = 0;
  // Waits `duration`, or less when interrupted; false when interrupted.
  virtual bool Pause(Millis duration) = 0;
  // A descriptor that becomes readable on interruption (for poll), -1 when there is none.
  virtual int Descriptor() const = 0;

  // While shielded, an interruption no longer ends the request engine's waits early (Requested
  // still reports it): for work that must be finished once it has begun, such as putting back
  // what a write that did not commit left on a bridge.
  void ShieldWaits(bool on) { shielded_ = on; }
  bool WaitsShielded() const { return shielded_; }

 private:
  bool shielded_ = false;
};

// SIGINT and SIGTERM through TerminationSignals: construct it before any thread starts; the
// signals are blocked while it lives.
class SignalInterrupt final : public Interrupt {
 public:
  bool Requested() override;
  bool Pause(Millis duration) override;
  int Descriptor() const override { return signals_.descriptor(); }

 private:
  TerminationSignals signals_;
  bool requested_ = false;
};

// A WaitHost that ends every wait at once after an interruption, so that requests in progress
// fail quickly (as if nothing answered) and the command can stop. The interruption is noticed in
// ProcessEvents, that is within one Pump of the inner host. While the interrupt's waits are
// shielded, waits run their whole course again.
class InterruptibleWaitHost final : public WaitHost {
 public:
  // Both outlive this object.
  InterruptibleWaitHost(WaitHost& inner, Interrupt& interrupt)
      : inner_(inner), interrupt_(interrupt) {}

  TimePoint Now() const override { return inner_.Now(); }
  void StartTimer(Millis interval) override { inner_.StartTimer(interval); }
  bool TimerRunning() const override { return !CutShort() && inner_.TimerRunning(); }
  bool Pump(Adapter& adapter, Millis limit) override;
  void ProcessEvents() override;

 private:
  bool CutShort() const { return interrupted_ && !interrupt_.WaitsShielded(); }

  WaitHost& inner_;
  Interrupt& interrupt_;
  bool interrupted_ = false;
};

}  // namespace kx
