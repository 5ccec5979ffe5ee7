/*
 * Polls the cursor from a timer that also runs while the bar is hidden, since a hidden widget gets
 * no mouse events of its own.
 */
#include "widgets/Vela_statusbar.h"

#include <QCursor>

TVela_statusbar::TVela_statusbar(QWidget* parent) : TVela_Hover<QStatusBar>(parent) {
  FTimer.setInterval(100);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    if (FAutoHide) CheckAutoHide(QCursor::pos());
  });
  FTimer.start();
}

void TVela_statusbar::Loaded() {
  if (FAutoHide && !isHidden()) hide();
}

void TVela_statusbar::CheckAutoHide(const QPoint& pointer) {
  const QPoint tl = mapToGlobal(QPoint(0, 0));
  const int w = width();
  const int h = height();
  const bool inX = tl.x() < pointer.x() && pointer.x() < tl.x() + w;
  if (!isHidden()) {
    if (!(inX && tl.y() < pointer.y() && pointer.y() < tl.y() + h)) hide();
  } else {
    // With h = 22 the band is 5, and the strict comparisons leave rows 18 to 21.
    const int band = std::max(1, h / 4);
    if (inX && tl.y() + h - band < pointer.y() && pointer.y() < tl.y() + h) show();
  }
}
