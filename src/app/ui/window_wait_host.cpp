#include "app/ui/window_wait_host.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/ui/engine_driver.h"
#include "link/adapter.h"

namespace kx::ui {
namespace {

int ToTimerInterval(Millis interval) {
  const auto count = std::clamp<Millis::rep>(interval.count(), 0, std::numeric_limits<int>::max());
  return static_cast<int>(count);
}

}  // namespace

WindowWaitHost::WindowWaitHost(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("windowWaitHost"));
  waitTimer_ = new QTimer(this);
  waitTimer_->setObjectName(QStringLiteral("waitTimer"));
  waitTimer_->setSingleShot(true);
  waitTimer_->setTimerType(Qt::PreciseTimer);
  connect(waitTimer_, &QTimer::timeout, this, &WindowWaitHost::onWaitTimeout);

  // Wakes a blocked Pump when its limit comes before waitTimer_; its expiry needs no handler.
  pumpLimit_ = new QTimer(this);
  pumpLimit_->setSingleShot(true);
  pumpLimit_->setTimerType(Qt::PreciseTimer);
  connect(pumpLimit_, &QTimer::timeout, this, [] {});
}

WindowWaitHost::~WindowWaitHost() = default;

void WindowWaitHost::StartTimer(Millis interval) {
  waitTimer_->start(ToTimerInterval(interval));
  running_ = true;
  failedDescriptor_ = -1;  // each wait looks at the descriptor afresh
}

void WindowWaitHost::onWaitTimeout() {
  waitTimer_->stop();
  running_ = false;
}

bool WindowWaitHost::Pump(CAdapter& adapter, Millis limit) {
  const int descriptor = adapter.Descriptor();
  if (descriptor < 0 && adapter.IsOpen()) {
    // A driver without a descriptor cannot wake the event loop; it keeps its own time and
    // never busy-waits, so it waits itself.
    return adapter.PumpReceive(static_cast<std::int32_t>(ToTimerInterval(limit)));
  }
  if (running_ && limit.count() > 0) {
    Watch(descriptor == failedDescriptor_ ? -1 : descriptor);
    const int limitMs = ToTimerInterval(limit);
    if (limitMs < waitTimer_->remainingTime()) pumpLimit_->start(limitMs);
    // Frames already waiting make the descriptor readable, so this returns at once for them.
    notified_ = false;
    if (notifier_) notifier_->setEnabled(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Disarmed outside Pump: a readable descriptor that nobody drains must not keep waking the
    // event loop (a message shown during a wait, or the idle main loop).
    if (notifier_) notifier_->setEnabled(false);
    pumpLimit_->stop();
    // A descriptor in error (the interface went away) stays "readable" for good; for the rest
    // of this wait it is not watched, so the wait blocks until the timer instead of spinning.
    if (notified_ && DescriptorInError(descriptor)) failedDescriptor_ = descriptor;
  }
  // Whatever woke the loop, hand over what has arrived; the engine looks for its reply next.
  return adapter.PumpReceive(0);
}

void WindowWaitHost::ProcessEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WindowWaitHost::Watch(int descriptor) {
  if (notifier_ && notifier_->socket() == descriptor) return;
  notifier_.reset();
  if (descriptor < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  notifier_->setEnabled(false);
  // One wake-up per arming: the frames are read by Pump, not here.
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    notified_ = true;
    notifier_->setEnabled(false);
  });
}

}  // namespace kx::ui
