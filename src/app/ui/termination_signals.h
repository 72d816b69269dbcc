// SIGINT and SIGTERM in the window's event loop.
//
// main constructs the TerminationSignals first (before QApplication starts any thread) and
// WatchTerminationSignals arms a socket notifier on it once the application object exists.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "common/termination_signals.h"

namespace kx::ui {

// Runs `onSignal` after each arrival of SIGINT or SIGTERM, from the event loop, as long as the
// returned notifier lives; nullptr (nothing watched) when `terminations` is not active. The
// notifier must be destroyed before the application object.
std::unique_ptr<QSocketNotifier> WatchTerminationSignals(TerminationSignals& terminations,
                                                         std::function<void()> onSignal);

}  // namespace kx::ui
