// SIGINT and SIGTERM, read from a signalfd so that no signal handler and no global exist.
//
// The constructor blocks both signals for the process and opens the signalfd; construct it
// first in main, before QApplication starts any thread (threads inherit the blocked mask).
// WatchTerminationSignals arms a socket notifier on it once the application object exists. The
// destructor closes the descriptor and restores the previous mask.
#pragma once

#include <signal.h>

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kx::ui {

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // -1 when the signalfd could not be made; the signals then keep their default action.
  int descriptor() const { return fd_; }
  // Reads every pending signal; true when at least one SIGINT or SIGTERM was read.
  bool Drain();

 private:
  int fd_ = -1;
  sigset_t oldMask_{};
};

// Runs `onSignal` after each arrival of SIGINT or SIGTERM, from the event loop, as long as the
// returned notifier lives; nullptr (nothing watched) when `terminations` is not active. The
// notifier must be destroyed before the application object.
std::unique_ptr<QSocketNotifier> WatchTerminationSignals(TerminationSignals& terminations,
                                                         std::function<void()> onSignal);

}  // namespace kx::ui
