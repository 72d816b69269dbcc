// SignalGraph ("signalHistoryGraph"): the signal strength of the session as a small painted
// graph under the Status page's bar: the session so far from left to right (at least thirty
// seconds wide, at most the last ten minutes), 0% at the bottom,
// 100% at the top, faint lines at the 20% and 50% bounds of SignalLevel, a gap where the bridge
// gave no reading. It paints only when told the history changed.
#pragma once

#include <QWidget>
#include <chrono>

#include "settings/signal_history.h"

namespace kx::ui {

class SignalGraph final : public QWidget {
  Q_OBJECT

 public:
  // How much of the history the graph shows at most, and at least.
  static constexpr std::chrono::minutes kShown{10};
  static constexpr std::chrono::seconds kNarrowest{30};

  SignalGraph(QWidget* parent, const SignalHistory& history);
  // The history changed: paint again.
  void HistoryChanged() { update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const SignalHistory& history_;
};

}  // namespace kx::ui
