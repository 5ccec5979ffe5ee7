#include "widgets/suite_look.h"

#include <QGridLayout>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <QSpacerItem>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Pixel edges: glyph coordinates are whole pixels so that straight edges
// stay sharp at every size.
int Px(double v) {
  return static_cast<int>(std::lround(v));
}

QIcon DrawnIcon(const std::function<void(QPainter&, int)>& draw) {
  QIcon icon;
  for (int s : {16, 22, 24, 32, 48, 64}) {
    QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, s);
    p.end();
    icon.addPixmap(QPixmap::fromImage(img));
  }
  return icon;
}

}  // namespace

TFont SuiteFont(int pixels, TColor color) {
  TFont f;
  f.Font = QFont("DejaVu Sans");
  f.Font.setPixelSize(pixels);
  f.Font.setStretch(QFont::Condensed);
  f.Color = color;
  return f;
}

void DrawIconDisc(QPainter& p, int size, const QColor& disc, const QColor& rim) {
  const QRectF area(0.5, 0.5, size - 1.0, size - 1.0);
  QRadialGradient light(area.center() - QPointF(size * 0.18, size * 0.22), size * 0.75);
  light.setColorAt(0, disc.lighter(125));
  light.setColorAt(1, disc);
  p.setPen(QPen(rim, size >= 32 ? 1.5 : 1.0));
  p.setBrush(light);
  p.drawEllipse(area);
}

void DrawIconArrow(QPainter& p, int size, double from, double to) {
  const double c = size / 2.0;
  const int headBase = Px(to + (from - to) * 0.55);
  const double half = std::max(3.0, std::round(size * 0.30));
  QPainterPath head;
  head.moveTo(c, Px(to));
  head.lineTo(c + half, headBase);
  head.lineTo(c - half, headBase);
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.drawPath(head);
  const double shaft = std::max(2.0, std::round(size * 0.22 / 2) * 2);  // even: centred on c
  if (to < from)  // pointing up
    p.drawRect(QRectF(c - shaft / 2, headBase - 0.5, shaft, Px(from) - headBase + 0.5));
  else
    p.drawRect(QRectF(c - shaft / 2, Px(from), shaft, headBase - Px(from) + 0.5));
}

QIcon UpdaterIcon() {
  return DrawnIcon([](QPainter& p, int s) {
    DrawIconDisc(p, s, QColor(0x2F, 0x72, 0xD0), QColor(0x15, 0x3C, 0x7A));
    p.setBrush(Qt::white);
    DrawIconArrow(p, s, s * 0.19, s * 0.80);
  });
}

QIcon TestClientIcon() {
  return DrawnIcon([](QPainter& p, int s) {
    DrawIconDisc(p, s, QColor(0x5A, 0x6E, 0x8C), QColor(0x2A, 0x35, 0x48));
    p.setBrush(Qt::white);
    // Two slim arrows side by side: up on the left, down on the right.
    for (const auto& [dx, up] : {std::pair{-0.17, true}, std::pair{0.17, false}}) {
      p.save();
      p.translate(s * (0.5 + dx), 0);
      p.scale(0.6, 1.0);
      p.translate(-s * 0.5, 0);
      if (up)
        DrawIconArrow(p, s, s * 0.80, s * 0.19);
      else
        DrawIconArrow(p, s, s * 0.19, s * 0.80);
      p.restore();
    }
  });
}

void SetFixedWindowSize(QWidget& window, QSize size, bool minimisable) {
  window.setFixedSize(size);
  // With CustomizeWindowHint the window manager is told exactly which
  // buttons and functions the window has.
  Qt::WindowFlags flags = window.windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  flags &= ~Qt::WindowMaximizeButtonHint;
  flags.setFlag(Qt::WindowMinimizeButtonHint, minimisable);
  window.setWindowFlags(flags);
}

void MakeRoomForTitle(QMessageBox& box) {
  // The title bar's font is the window manager's; the box's own, with room
  // for the bar's buttons, is a fair measure of it.
  constexpr int kMinimumWidth = 280, kButtonsRoom = 140;
  const int width =
      std::max(kMinimumWidth, box.fontMetrics().horizontalAdvance(box.windowTitle()) + kButtonsRoom);
  // A QMessageBox lays itself out anew when shown, ignoring a minimum
  // width; a spacer across its grid is kept.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}
