// EngineDriver: runs the window's requests from Qt's event loop.
//
// A socket notifier on the open adapter's descriptor hands arrived frames to the request engine,
// and one single-shot timer ("engineTimer") tells it the time when its next deadline comes; the
// requests' callbacks run from there, never inside a wait. The window calls Kick after it starts
// a request, so the timer follows the new deadline and the notifier the adapter now open; the
// driver kicks itself after each event, so it follows an adapter that a callback closed and
// another it opened (a discovery series goes from one adapter to the next), even when the new
// one's descriptor has an old one's number.
//
// A driver without a descriptor (the in-process test drivers, which keep virtual time) is not
// watched and gets no timer: its tests let the engine's time run (RequestEngine::RunUntilIdle).
// Create it after the Core and destroy it before.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace kx {
class Core;
}  // namespace kx

namespace kx::ui {

// Whether `descriptor` reports an error or a hang-up (an interface that went away); never waits.
bool DescriptorInError(int descriptor);

class EngineDriver final : public QObject {
  Q_OBJECT

 public:
  explicit EngineDriver(Core& core, QObject* parent = nullptr);
  ~EngineDriver() override;

  // Watches the adapter open now and sets the timer to the engine's next deadline.
  void Kick();

 private:
  void onReadable();
  void onDeadline();
  // Points the notifier at `descriptor` (none for -1).
  void Watch(int descriptor);

  Core& core_;
  QTimer* timer_;
  std::unique_ptr<QSocketNotifier> notifier_;
  int failedDescriptor_ = -1;   // found in error (the interface went away): not watched
  std::uint32_t openings_ = 0;  // Adapter::Openings when the notifier was last pointed
};

}  // namespace kx::ui
