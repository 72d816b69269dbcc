#include "app/ui/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kx::ui {
namespace {

QPixmap Transparent(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QPixmap DrawLogo(int size) {
  QPixmap pixmap = Transparent(QSize(size, size));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  QLinearGradient tile(0, 0, s, s);
  tile.setColorAt(0.0, QColor(0x0b, 0x3d, 0x91));
  tile.setColorAt(1.0, QColor(0x13, 0xa3, 0xb5));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);

  // Radio waves rising from the top of the arch.
  const QPointF source(s * 0.5, s * 0.50);
  for (int i = 0; i < 3; ++i) {
    const qreal r = s * (0.11 + 0.085 * i);
    QColor wave(Qt::white);
    wave.setAlphaF(1.0f - 0.25f * static_cast<float>(i));
    p.setPen(QPen(wave, s * 0.045, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(source.x() - r, source.y() - r, 2 * r, 2 * r), 50 * 16, 80 * 16);
  }

  // The bridge: an arch over a deck, on two pillars.
  QPen bridge(Qt::white, s * 0.065, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(bridge);
  QPainterPath arch;
  arch.moveTo(s * 0.17, s * 0.76);
  arch.quadTo(s * 0.5, s * 0.30, s * 0.83, s * 0.76);
  p.drawPath(arch);
  p.drawLine(QPointF(s * 0.10, s * 0.70), QPointF(s * 0.90, s * 0.70));
  bridge.setWidthF(s * 0.04);
  p.setPen(bridge);
  for (qreal x : {0.35, 0.5, 0.65}) {
    const qreal top = x == 0.5 ? 0.54 : 0.60;
    p.drawLine(QPointF(s * x, s * top), QPointF(s * x, s * 0.70));
  }
  return pixmap;
}

QPixmap DrawNoticePicture(QSize size) {
  QPixmap pixmap = Transparent(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);

  QLinearGradient panel(area.topLeft(), area.bottomLeft());
  panel.setColorAt(0.0, QColor(0xf7, 0xf9, 0xfc));
  panel.setColorAt(1.0, QColor(0xdc, 0xe5, 0xef));
  p.setPen(QPen(QColor(0x9f, 0xb3, 0xc8), 1.0));
  p.setBrush(panel);
  p.drawRoundedRect(area, 10, 10);

  // A warning triangle in the upper left corner.
  const QRectF mark(12, 10, 30, 26);
  QPainterPath triangle;
  triangle.moveTo(mark.center().x(), mark.top());
  triangle.lineTo(mark.right(), mark.bottom());
  triangle.lineTo(mark.left(), mark.bottom());
  triangle.closeSubpath();
  p.setPen(QPen(QColor(0xb0, 0x6d, 0x00), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(0xff, 0xc1, 0x2e));
  p.drawPath(triangle);
  p.setPen(QPen(QColor(0x40, 0x2a, 0x00), 2.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(mark.center().x(), mark.top() + 9),
             QPointF(mark.center().x(), mark.top() + 17));
  p.drawPoint(QPointF(mark.center().x(), mark.top() + 21.5));
  return pixmap;
}

QIcon DrawOkGlyph() {
  QPixmap pixmap = Transparent(QSize(20, 20));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x1e, 0x8e, 0x3e), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath check;
  check.moveTo(3.5, 10.5);
  check.lineTo(8.0, 15.0);
  check.lineTo(16.5, 5.0);
  p.drawPath(check);
  return QIcon(pixmap);
}

}  // namespace kx::ui
