/*
 * Redraws everything from the history on each paint and keeps nothing between paints. The
 * background, frame and bound lines come first, so they show even with no readings. The readings
 * are then joined along a time axis that ends at the newest point, not at the present moment.
 */
#include "settings/ui/signal_graph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kx::ui {

// Only a reference is kept, so the history has to outlive this widget.
SignalGraph::SignalGraph(QWidget* parent, const SignalHistory& history)
    : QWidget(parent), history_(history) {
  setObjectName(QStringLiteral("signalHistoryGraph"));
  setToolTip(QStringLiteral("Signal strength of this session (the last ten minutes at most)"));
}

void SignalGraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The half-pixel inset puts the frame's lines on pixel centres and inside the widget.
  const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.fillRect(rect(), palette().base());
  painter.setPen(palette().mid().color());
  painter.drawRect(area);
  const auto yOf = [&](double percent) { return area.bottom() - percent / 100.0 * area.height(); };
  QPen bound(palette().mid().color());
  bound.setStyle(Qt::DotLine);
  painter.setPen(bound);
  for (const double percent : {20.0, 50.0})
    painter.drawLine(QPointF(area.left(), yOf(percent)), QPointF(area.right(), yOf(percent)));

  const auto& points = history_.Points();
  if (points.empty()) return;
  const TimePoint end = points.back().at;
  // With 10 seconds of history the span becomes 30, so the first point lies two thirds across. The
  // lower limit also keeps the division in xOf from being by zero when there is a single point.
  const auto span = std::clamp<TimePoint::duration>(end - points.front().at, kNarrowest, kShown);
  const TimePoint begin = end - span;
  const double shownSeconds = std::chrono::duration<double>(span).count();
  const auto xOf = [&](TimePoint at) {
    return area.left() +
           std::chrono::duration<double>(at - begin).count() / shownSeconds * area.width();
  };
  QPainterPath path;
  bool drawing = false;
  for (const SignalHistory::Point& point : points) {
    // Lifting the pen here makes the next usable reading start a new stretch instead of being
    // joined across the gap.
    if (point.at < begin || !point.percent) {
      drawing = false;
      continue;
    }
    const QPointF at(xOf(point.at), yOf(*point.percent));
    if (drawing) {
      path.lineTo(at);
    } else {
      path.moveTo(at);
      // A lone reading between two gaps still shows, as a dot.
      path.lineTo(at + QPointF(0.5, 0));
      drawing = true;
    }
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().highlight().color(), 1.5));
  painter.drawPath(path);
}

}  // namespace kx::ui
