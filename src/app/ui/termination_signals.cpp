#include "app/ui/termination_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <utility>

namespace kx::ui {

TerminationSignals::TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, &oldMask_) != 0) return;
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (fd_ < 0) return;
  ::close(fd_);
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

bool TerminationSignals::Drain() {
  if (fd_ < 0) return false;
  signalfd_siginfo info{};
  bool received = false;
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    received = true;
  return received;
}

std::unique_ptr<QSocketNotifier> WatchTerminationSignals(TerminationSignals& terminations,
                                                         std::function<void()> onSignal) {
  if (terminations.descriptor() < 0) return nullptr;
  auto notifier =
      std::make_unique<QSocketNotifier>(terminations.descriptor(), QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [&terminations, onSignal = std::move(onSignal)] {
                     if (terminations.Drain()) onSignal();
                   });
  return notifier;
}

}  // namespace kx::ui
