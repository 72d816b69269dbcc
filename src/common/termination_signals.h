// SIGINT and SIGTERM as a readable descriptor: no signal handler and no global flag.
//
// The constructor blocks both signals for the calling thread and opens a signalfd on them;
// construct it in main before any thread starts (threads inherit the blocked mask). The
// destructor closes the descriptor and restores the previous mask. Every program of the project
// (the window, kx520ctl, kx520-sim, the benchmarks) stops through one of these.
#pragma once

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kx {

class TerminationSignals {
 public:
  TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigemptyset(&oldMask_);
    if (pthread_sigmask(SIG_BLOCK, &set, &oldMask_) != 0) return;
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // Without a descriptor the signals keep their default action.
    if (fd_ < 0) pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  ~TerminationSignals() {
    if (fd_ < 0) return;
    // Pending signals are taken first, so none is delivered when the old mask comes back.
    Drain();
    ::close(fd_);
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Readable when a signal is pending; -1 when the signalfd could not be made.
  int descriptor() const { return fd_; }

  // Reads every pending signal without blocking; true when at least one was read.
  bool Drain() {
    if (fd_ < 0) return false;
    signalfd_siginfo info{};
    bool received = false;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      received = true;
    return received;
  }

 private:
  int fd_ = -1;
  sigset_t oldMask_{};
};

}  // namespace kx
