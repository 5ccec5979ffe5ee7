// Helpers of the widget tests: rendering, pixels and simulated input.
#pragma once

#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include "widgets/Vela_graphics.h"

// The widget as it paints now.
QImage Render(QWidget* w);
// A pixel as the pack's colour value.
TColor PixelAt(const QImage& img, int x, int y);
// The smallest rectangle holding every pixel of area that differs from
// background (an empty rectangle when there is none).
QRect InkBounds(const QImage& img, TColor background, const QRect& area);
QRect InkBounds(const QImage& img, TColor background);
// Whether any pixel of area has the colour.
bool HasColor(const QImage& img, TColor c, const QRect& area);

// Mouse input delivered straight to the widget, as the application would
// deliver it once it has chosen the widget.
void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos,
               Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = Qt::NoButton);
void Press(QWidget* w, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton);
void Release(QWidget* w, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton);
void MoveHeld(QWidget* w, const QPoint& pos);
void Enter(QWidget* w);
void Leave(QWidget* w);

// A font that draws the same pixels everywhere: DejaVu Sans, no smoothing.
TFont TestFont(int pointSize = 9, TColor color = clBlack);
