// Settings store (unit ufileserversettings), window placement: bringing a
// stored window position back onto the screen.
#pragma once

#include <QRect>

class QWidget;

// The window's rectangle (position of its frame, its size) moved by the
// placement rule against a screen's available area: an edge above or left
// of the area moves onto it; a window that starts below or right of the
// area is moved so that it ends at the area's edge. A window that overlaps
// the area stays where it is.
QRect PlacedRect(const QRect& window, const QRect& area);

// Applies the rule to a top-level window against the available area of the
// screen that holds the window's centre (or, when no screen does, the
// window's own screen).
void PlaceWindow(QWidget* window);
