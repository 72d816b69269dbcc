/*
 * Paints the logo in layers, tile first, then waves, then bridge, each over the last. Positions
 * and pen widths are fractions of the requested size, so the picture scales.
 */
#include "app/ui/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kx::ui {
namespace {

QPixmap Transparent(QSize size) {
  QPixmap pixmap(size);
  // A new pixmap's pixels are undefined; this keeps the corners outside the rounded tile clear.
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
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: 50 to 130
    // degrees, centred on straight up.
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
    // The arch peaks at 0.53, midway between its ends (0.76) and its control point (0.30), so the
    // middle pillar starts higher.
    const qreal top = x == 0.5 ? 0.54 : 0.60;
    p.drawLine(QPointF(s * x, s * top), QPointF(s * x, s * 0.70));
  }
  return pixmap;
}

}  // namespace kx::ui
