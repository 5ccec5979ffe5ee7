// Settings store (unit ufileserversettings), window placement: bringing a
// stored window position back onto the screen.
//
// The GUI thread only: it asks Qt for the screens.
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

// A dialog's place in "fileserversettings.lst": its left edge under "left" in
// one section and its top edge under "top" in another (the same section for
// most dialogs). Restoring applies PlaceWindow; without a stored place the
// dialog stays where it would open (over its owner).
void RestoreDialogPlace(QWidget* dialog, const char* leftSection, const char* topSection);
// Writes the place back; a place that cannot be kept is not worth a box.
void StoreDialogPlace(const QWidget* dialog, const char* leftSection, const char* topSection);
