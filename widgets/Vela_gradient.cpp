/*
 * Paints a panel through a back buffer that FillGradient fills, and can show or hide the panel as
 * the pointer enters or leaves its rectangle. A 100 ms timer makes that check and keeps running
 * while the panel is hidden, which is how it comes back.
 */
#include "widgets/Vela_gradient.h"

#include <QCursor>
#include <QPainter>

TVela_gradient::TVela_gradient(QWidget* parent) : TVela_Custom_Panel(parent) {
  FColor = FColorStart;
  // The paint covers every pixel; nothing beneath needs erasing.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FTimer.setInterval(100);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    if (FAutoHide) CheckAutoHide(QCursor::pos());
  });
  FTimer.start();
}

void TVela_gradient::SetColorStart(TColor v) {
  if (!AssignChanged(FColorStart, v)) return;
  FColor = v;
  update();
}

void TVela_gradient::SetColorEnd(TColor v) {
  if (AssignChanged(FColorEnd, v)) update();
}

void TVela_gradient::SetNumberofColors(int v) {
  if (AssignChanged(FNumberofColors, v)) update();
}

void TVela_gradient::SetGradientStyle(TGradientStyle v) {
  if (AssignChanged(FGradientStyle, v)) update();
}

void TVela_gradient::Loaded() {
  if (FAutoHide && !isHidden()) hide();
}

void TVela_gradient::CheckAutoHide(const QPoint& pointer) {
  const QPoint tl = mapToGlobal(QPoint(0, 0));
  const bool inside = tl.x() < pointer.x() && pointer.x() < tl.x() + width() &&
                      tl.y() < pointer.y() && pointer.y() < tl.y() + height();
  // isHidden reports the panel's own flag, not whether its window shows, so setVisible runs only
  // when that flag disagrees with the pointer test, not on each tick.
  if (inside == isHidden()) setVisible(inside);
}

void TVela_gradient::paintEvent(QPaintEvent*) {
  FitBackBuffer(FBuffer, *this);
  if (FBuffer.isNull()) return;
  {
    QPainter canvas(&FBuffer);
    FillGradient(canvas, rect(), FColorStart, FColorEnd, FGradientStyle);
  }
  QPainter(this).drawImage(0, 0, FBuffer);
}
