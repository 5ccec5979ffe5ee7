#include "server/gui/tray_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace {

struct TLook {
  QColor Disc;
  QColor Rim;
};

TLook LookOf(int index) {
  switch (index) {
    case tiRunning:
      return {QColor(0x2E, 0xA0, 0x48), QColor(0x15, 0x5E, 0x26)};
    // The blink phase is the running picture with its light dimmed, so the
    // alternation reads as a pulse and the shape never changes.
    case tiBlink:
      return {QColor(0xA6, 0xDB, 0xB0), QColor(0x4F, 0x8F, 0x5C)};
    case tiStopped:
      return {QColor(0xD0, 0x3A, 0x2F), QColor(0x7A, 0x1A, 0x14)};
    default:
      return {QColor(0x2F, 0x72, 0xD0), QColor(0x15, 0x3C, 0x7A)};
  }
}

// Pixel edges: glyph coordinates are whole pixels so that straight edges
// stay sharp at every size.
int Px(double v) {
  return static_cast<int>(std::lround(v));
}

// An upward arrow: the server sends files out.
void DrawArrow(QPainter& p, int s, double top, double bottom) {
  const double c = s / 2.0;
  const int headBase = Px(top + (bottom - top) * 0.55);
  const double half = std::max(3.0, std::round(s * 0.30));
  QPainterPath head;
  head.moveTo(c, Px(top));
  head.lineTo(c + half, headBase);
  head.lineTo(c - half, headBase);
  head.closeSubpath();
  p.drawPath(head);
  const double shaft = std::max(2.0, std::round(s * 0.22 / 2) * 2);  // even: centred on c
  p.drawRect(QRectF(c - shaft / 2, headBase - 0.5, shaft, Px(bottom) - headBase + 0.5));
}

}  // namespace

QImage DrawTrayImage(int index, int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  if (size <= 0) return img;
  const TLook look = LookOf(index);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  // The disc, lit from the upper left, with a darker rim.
  const QRectF disc(0.5, 0.5, size - 1.0, size - 1.0);
  QRadialGradient light(disc.center() - QPointF(size * 0.18, size * 0.22), size * 0.75);
  light.setColorAt(0, look.Disc.lighter(125));
  light.setColorAt(1, look.Disc);
  p.setPen(QPen(look.Rim, size >= 32 ? 1.5 : 1.0));
  p.setBrush(light);
  p.drawEllipse(disc);

  p.setPen(Qt::NoPen);
  // The blink phase keeps its arrow in the running green, so the shape
  // stays readable on the pale disc.
  p.setBrush(index == tiBlink ? LookOf(tiRunning).Disc : QColor(Qt::white));
  if (index == tiStopped) {
    // A stop square.
    const int side = std::max(4, Px(size * 0.40));
    const int at = (size - side) / 2;
    p.drawRect(QRect(at, at, side + (size - side) % 2, side + (size - side) % 2));
  } else {
    DrawArrow(p, size, size * 0.19, size * 0.80);
    if (index == tiClients) {
      // Two small dots beside the arrow's foot: someone is connected.
      const double r = std::max(1.0, size * 0.08);
      const double y = size * 0.70;
      p.drawEllipse(QPointF(size * 0.25, y), r, r);
      p.drawEllipse(QPointF(size * 0.75, y), r, r);
    }
  }
  return img;
}

QIcon TrayIcon(int index) {
  QIcon icon;
  for (int s : {16, 22, 24, 32, 48, 64})
    icon.addPixmap(QPixmap::fromImage(DrawTrayImage(index, s)));
  return icon;
}
