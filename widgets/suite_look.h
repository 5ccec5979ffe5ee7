// The look the three programs' windows share (the server's, Lodestar's and
// Vantor's): one font, window icons of one kind, windows of a fixed size
// without a maximise button, message boxes wide enough for their titles.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QColor>
#include <QIcon>
#include <QSize>

#include "widgets/Vela_graphics.h"

class QMessageBox;
class QPainter;
class QWidget;

// DejaVu Sans at a pixel size, in its condensed face where installed, which
// runs as wide as the windows' original typeface so texts fit their columns
// and labels.
TFont SuiteFont(int pixels = 11, TColor color = clBlack);

// The ground of every icon of the suite: a disc lit from the upper left
// with a darker rim, filling size x size pixels.
void DrawIconDisc(QPainter& p, int size, const QColor& disc, const QColor& rim);
// An arrow across the middle of an icon, pointing up or down, between the
// heights `from` (its tail) and `to` (its tip), in the painter's brush.
void DrawIconArrow(QPainter& p, int size, double from, double to);
// Lodestar's window icon: a blue disc with an arrow pointing down (an
// update coming in); Vantor's: a grey-blue disc with an arrow pointing up
// and one pointing down (a request and its reply). Drawn at the sizes a
// task bar asks for.
QIcon UpdaterIcon();
QIcon TestClientIcon();

// Fixes a window at one size and leaves out the maximise button that window
// managers otherwise offer for it; minimisable keeps the minimise button
// (a program's own window), a dialog over another window has none. Call
// before the window is shown.
void SetFixedWindowSize(QWidget& window, QSize size, bool minimisable);

// Widens a message box so that its title fits in the title bar: a box is
// only as wide as its text, and for a short text the window manager would
// cut the title down to a few letters.
void MakeRoomForTitle(QMessageBox& box);
