/*
 * Ties the signal descriptor to Qt's event loop: whenever it becomes readable, the handler drains
 * it and calls onSignal if Drain reports an arrival.
 */
#include "app/ui/termination_signals.h"

#include <QSocketNotifier>
#include <utility>

namespace kx::ui {

std::unique_ptr<QSocketNotifier> WatchTerminationSignals(TerminationSignals& terminations,
                                                         std::function<void()> onSignal) {
  if (terminations.descriptor() < 0) return nullptr;
  auto notifier =
      std::make_unique<QSocketNotifier>(terminations.descriptor(), QSocketNotifier::Read);
  // The handler holds a reference, so terminations must outlive the notifier.
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [&terminations, onSignal = std::move(onSignal)] {
                     if (terminations.Drain()) onSignal();
                   });
  return notifier;
}

}  // namespace kx::ui
