/*
 * Renders widgets into images, searches those images for colours, and feeds widgets synthetic
 * mouse and hover events. A test typically sends input, renders again and checks the pixels.
 * Nothing is kept between calls.
 */
#include "widget_test_util.h"

#include <QApplication>
#include <QEnterEvent>

QImage Render(QWidget* w) {
  // RGB32 carries no transparency, so later comparisons depend on colour alone.
  return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TColor PixelAt(const QImage& img, int x, int y) {
  return QColorToColor(img.pixelColor(x, y));
}

QRect InkBounds(const QImage& img, TColor background, const QRect& area) {
  QRect r;
  // Clipping keeps the loops inside the image; an area wholly outside gives an empty rectangle and
  // no iterations.
  const QRect a = area.intersected(img.rect());
  for (int y = a.top(); y <= a.bottom(); ++y) {
    for (int x = a.left(); x <= a.right(); ++x) {
      // Uniting with the initially null r yields the pixel's own rectangle, so (2,3) and (5,4)
      // give a 4 by 2 result at (2,3).
      if (PixelAt(img, x, y) != background) r |= QRect(x, y, 1, 1);
    }
  }
  return r;
}

QRect InkBounds(const QImage& img, TColor background) {
  return InkBounds(img, background, img.rect());
}

bool HasColor(const QImage& img, TColor c, const QRect& area) {
  const QRect a = area.intersected(img.rect());
  for (int y = a.top(); y <= a.bottom(); ++y) {
    for (int x = a.left(); x <= a.right(); ++x) {
      if (PixelAt(img, x, y) == c) return true;
    }
  }
  return false;
}

void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void Press(QWidget* w, const QPoint& pos, Qt::MouseButton button) {
  SendMouse(w, QEvent::MouseButtonPress, pos, button, button);
}

void Release(QWidget* w, const QPoint& pos, Qt::MouseButton button) {
  // The button state describes the moment after the event, so the released button is absent from
  // it.
  SendMouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

void MoveHeld(QWidget* w, const QPoint& pos) {
  // A move is caused by no button; the held left one appears only in the state.
  SendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
}

void Enter(QWidget* w) {
  QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
  QApplication::sendEvent(w, &e);
}

void Leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

TFont TestFont(int pointSize, TColor color) {
  TFont f;
  f.Font = QFont("DejaVu Sans", pointSize);
  f.Font.setStyleStrategy(QFont::NoAntialias);
  f.Color = color;
  return f;
}
