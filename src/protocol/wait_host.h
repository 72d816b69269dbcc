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
// Implementations: ConsoleWaitHost (epoll and a deadline; kx520ctl), the Qt host TUInterface
// (event loop with a socket notifier on CAdapter::Descriptor(); the window stays responsive), and
// a test host on a VirtualClock whose pending events run test code (tests/support). A host whose
// Pump blocks in a window event loop may handle window events inside Pump as well; the engine
// only needs frames to reach it inside Pump and the expiry to show in TimerRunning() by the time
// the loop asks again.
#pragma once

#include "common/clock.h"

namespace kx {

class CAdapter;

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
  // timer's expiry or a pending event; no busy waiting. Returns what CAdapter::PumpReceive
  // returned.
  virtual bool Pump(CAdapter& adapter, Millis limit) = 0;
  // Handles every pending event: the timer's expiry (stopping it) and any other event, whose
  // handlers may start nested requests.
  virtual void ProcessEvents() = 0;
};

}  // namespace kx
