#include "server/gui/tray_images.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "widgets/suite_look.h"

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

}  // namespace

QImage DrawTrayImage(int index, int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  if (size <= 0) return img;
  const TLook look = LookOf(index);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  DrawIconDisc(p, size, look.Disc, look.Rim);

  p.setPen(Qt::NoPen);
  // The blink phase keeps its arrow in the running green, so the shape
  // stays readable on the pale disc.
  p.setBrush(index == tiBlink ? LookOf(tiRunning).Disc : QColor(Qt::white));
  if (index == tiStopped) {
    // A stop square.
    const int side = std::max(4, static_cast<int>(std::lround(size * 0.40)));
    const int at = (size - side) / 2;
    p.drawRect(QRect(at, at, side + (size - side) % 2, side + (size - side) % 2));
  } else {
    DrawIconArrow(p, size, size * 0.80, size * 0.19);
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
