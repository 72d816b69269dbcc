#include "app/ui/engine_driver.h"

#include <poll.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>

#include "app/core.h"

namespace kx::ui {

bool DescriptorInError(int descriptor) {
  pollfd state{};
  state.fd = descriptor;
  state.events = POLLIN;
  return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

EngineDriver::EngineDriver(Core& core, QObject* parent) : QObject(parent), core_(core) {
  setObjectName(QStringLiteral("engineDriver"));
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("engineTimer"));
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &EngineDriver::onDeadline);
}

EngineDriver::~EngineDriver() = default;

void EngineDriver::Kick() {
  const int descriptor = core_.adapter.Descriptor();
  const bool virtualTime = descriptor < 0 && core_.adapter.IsOpen();
  // Another interface opened since the notifier was pointed: its descriptor is a new one, even
  // with an old number, and one found in error before says nothing about it.
  if (core_.adapter.Openings() != openings_) {
    openings_ = core_.adapter.Openings();
    failedDescriptor_ = -1;
    Watch(-1);
  }
  if (descriptor < 0) failedDescriptor_ = -1;
  Watch(descriptor == failedDescriptor_ ? -1 : descriptor);
  const std::optional<TimePoint> deadline = core_.Requests().NextDeadline();
  if (!deadline || virtualTime) {
    timer_->stop();
    return;
  }
  const auto left = std::chrono::ceil<Millis>(*deadline - core_.Requests().Now()).count();
  timer_->start(
      static_cast<int>(std::clamp<Millis::rep>(left, 0, std::numeric_limits<int>::max())));
}

void EngineDriver::onReadable() {
  const int descriptor = notifier_ ? static_cast<int>(notifier_->socket()) : -1;
  // A descriptor in error stays "readable" for good: it is left alone until the adapter closes,
  // and the requests end at their deadlines.
  if (descriptor >= 0 && DescriptorInError(descriptor)) failedDescriptor_ = descriptor;
  core_.Requests().ReceiveArrived();
  Kick();
}

void EngineDriver::onDeadline() {
  core_.Requests().AdvanceToNow();
  Kick();
}

void EngineDriver::Watch(int descriptor) {
  if (notifier_ && notifier_->socket() == descriptor) return;
  if (notifier_) {
    // It may be the notifier whose signal runs now: it goes once that has returned.
    notifier_->setEnabled(false);
    notifier_.release()->deleteLater();
  }
  if (descriptor < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &EngineDriver::onReadable);
}

}  // namespace kx::ui
