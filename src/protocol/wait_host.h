// WaitHost: how the request engine waits for a reply while the program stays alive.
//
// The engine's wait (WaitForReply) runs:
//   host.StartTimer(t);
//   while (host.TimerRunning()) {
//     host.Pump(adapter, t);          // frames are handed to the engine in here
//     if (replyArrived) break;
//     host.ProcessEvents();           // window events, the timer's expiry, nested requests
//   }
// Nested waits: an event handled during a wait may start a request of another kind, whose own wait
// runs this same loop on the same host. The inner wait restarts the one timer; when it ends on
// the timer's expiry, the outer loop finds TimerRunning() false and ends too.
//
// Implementations: ConsoleWaitHost (epoll and a deadline; kx520ctl, and the clock of the window,
// which never waits: its EngineDriver runs every request from the event loop) and a test host on
// a VirtualClock whose pending events run test code (tests/support).
#pragma once

#include "common/clock.h"

namespace kx {

class Adapter;

class WaitHost {
 public:
  virtual ~WaitHost() = default;

  // The time on the host's clock: what the request engine's waits are measured on.
  virtual TimePoint Now() const = 0;
  // Sets the one-shot timer (PollingPkt) to `interval` and starts it; a running timer restarts.
  virtual void StartTimer(Millis interval) = 0;
  // True from StartTimer until the timer's expiry has been noticed by ProcessEvents (the timer
  // stops itself when it fires).
  virtual bool TimerRunning() const = 0;
  // Lets the adapter deliver received frames, blocking at most `limit` and never past the
  // timer's expiry or a pending event; no busy waiting. Returns what Adapter::PumpReceive
  // returned.
  virtual bool Pump(Adapter& adapter, Millis limit) = 0;
  // Handles every pending event: the timer's expiry (stopping it) and any other event, whose
  // handlers may start nested requests.
  virtual void ProcessEvents() = 0;
};

}  // namespace kx
