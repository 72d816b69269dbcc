#include "cli/interrupt.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kx {

namespace {

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

SignalInterrupt::SignalInterrupt() {
  const sigset_t set = InterruptSignals();
  sigemptyset(&old_mask_);
  if (sigprocmask(SIG_BLOCK, &set, &old_mask_) == 0) {
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  }
}

SignalInterrupt::~SignalInterrupt() {
  if (fd_ >= 0) close(fd_);
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

bool SignalInterrupt::Requested() {
  if (requested_ || fd_ < 0) return requested_;
  signalfd_siginfo info;
  if (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) requested_ = true;
  return requested_;
}

bool SignalInterrupt::Pause(Millis duration) {
  if (Requested()) return false;
  // Without a signalfd the pause still sleeps (poll on no descriptor), it just cannot be cut short.
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, fd_ >= 0 ? 1 : 0, static_cast<int>(duration.count()));
  return !(ready > 0 && Requested());
}

bool InterruptibleWaitHost::Pump(CAdapter& adapter, Millis limit) {
  if (interrupted_) return false;
  return inner_.Pump(adapter, limit);
}

void InterruptibleWaitHost::ProcessEvents() {
  inner_.ProcessEvents();
  if (interrupt_.Requested()) interrupted_ = true;
}

}  // namespace kx
