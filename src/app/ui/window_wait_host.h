// WindowWaitHost: the hidden object that owns the request engine's one-shot wait timer
// and lets the window live on while a request waits (the GUI WaitHost).
//
// A wait never spins. Pump blocks in Qt's event loop until the adapter's descriptor is readable
// (a socket notifier armed only while Pump blocks, so frames already waiting wake it at once),
// the wait timer fires, the pump limit runs out, or any other event arrives; every window event
// that wakes it is handled right there, so the window repaints and reacts during every wait. Then
// it lets the adapter hand over what has arrived (PumpReceive(0)). With no adapter open the wait
// still blocks until the timer, and so does a wait whose descriptor is in error (an interface
// that went away). A driver without a descriptor (the in-process test drivers, which keep
// virtual time) waits inside PumpReceive instead.
//
// Create it before the Core (the engine keeps a reference to it) and destroy it after. It needs
// a QCoreApplication.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "protocol/wait_host.h"

class QSocketNotifier;

namespace kx::ui {

class WindowWaitHost final : public QObject, public WaitHost {
  Q_OBJECT

 public:
  explicit WindowWaitHost(QObject* parent = nullptr);
  ~WindowWaitHost() override;

  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void StartTimer(Millis interval) override;
  bool TimerRunning() const override { return running_; }
  bool Pump(CAdapter& adapter, Millis limit) override;
  void ProcessEvents() override;

  // The handler of the wait timer: stops it, so each start fires it once.
  void onWaitTimeout();

 private:
  QTimer* waitTimer_;  // "waitTimer", the request engine's one-shot wait timer
  // Points the notifier at `descriptor` (none for -1), left disarmed.
  void Watch(int descriptor);

  QTimer* pumpLimit_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool running_ = false;
  bool notified_ = false;      // the notifier woke the last blocking Pump
  int failedDescriptor_ = -1;  // found in error during the current wait; not watched
};

}  // namespace kx::ui
