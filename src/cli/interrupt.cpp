#include "cli/interrupt.h"

#include <poll.h>

namespace kx {

bool SignalInterrupt::Requested() {
  if (!requested_ && signals_.Drain()) requested_ = true;
  return requested_;
}

bool SignalInterrupt::Pause(Millis duration) {
  if (Requested()) return false;
  // Without a signalfd the pause still sleeps (poll on no descriptor), it just cannot be cut short.
  const int fd = signals_.descriptor();
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, fd >= 0 ? 1 : 0, static_cast<int>(duration.count()));
  return !(ready > 0 && Requested());
}

bool InterruptibleWaitHost::Pump(Adapter& adapter, Millis limit) {
  if (CutShort()) return false;
  return inner_.Pump(adapter, limit);
}

void InterruptibleWaitHost::ProcessEvents() {
  inner_.ProcessEvents();
  if (interrupt_.Requested()) interrupted_ = true;
}

}  // namespace kx
