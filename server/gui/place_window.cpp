/*
 * Keeps a window reachable on the current screens. Restoring reads the two stored coordinates,
 * moves the dialog there and hands it to PlaceWindow, which picks a screen and leaves the
 * arithmetic to PlacedRect. Storing writes back the dialog's position as it then is, including a
 * correction made on restoring.
 */
#include "server/gui/place_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/inifile.h"
#include "server/state/settings.h"

QRect PlacedRect(const QRect& window, const QRect& area) {
  QRect r = window;
  // For an area from row 0 with height 1040, a 300-high window at top 1040 moves to 740, while one
  // at 1039 still overlaps by a row and stays.
  const int areaBottom = area.top() + area.height();  // first row below the area
  const int areaRight = area.left() + area.width();
  if (r.top() < area.top()) r.moveTop(area.top());
  if (r.left() < area.left()) r.moveLeft(area.left());
  // A top edge on the first row below the area leaves nothing visible
  // either, so it counts as below.
  if (r.top() >= areaBottom) r.moveTop(areaBottom - r.height());
  if (r.left() >= areaRight) r.moveLeft(areaRight - r.width());
  return r;
}

void PlaceWindow(QWidget* window) {
  const QRect frame(window->pos(), window->size());
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect placed = PlacedRect(frame, screen->availableGeometry());
  if (placed.topLeft() != frame.topLeft()) window->move(placed.topLeft());
}

void RestoreDialogPlace(QWidget* dialog, const char* leftSection, const char* topSection) {
  const TIniFile ini(SettingsFileName());
  if (!ini.ValueExists(leftSection, "left") && !ini.ValueExists(topSection, "top")) return;
  // A missing key leaves that coordinate as it is.
  dialog->move(ini.ReadInteger(leftSection, "left", dialog->x()),
               ini.ReadInteger(topSection, "top", dialog->y()));
  PlaceWindow(dialog);
}

void StoreDialogPlace(const QWidget* dialog, const char* leftSection, const char* topSection) {
  TIniFile ini(SettingsFileName());
  ini.WriteInteger(leftSection, "left", dialog->x());
  ini.WriteInteger(topSection, "top", dialog->y());
  ini.UpdateFile();
}
