// Tray images (unit umain): the four pictures of the server's
// state, drawn in code for each size a notification area or a task bar asks
// for: running, running (blink), stopped, running with clients. They are the
// tray icon's images and the window's icon.
//
// The GUI thread only: icons and pixmaps are Qt's GUI-thread objects.
#pragma once

#include <QIcon>
#include <QImage>

enum TTrayImage { tiRunning = 0, tiBlink = 1, tiStopped = 2, tiClients = 3 };
inline constexpr int kTrayImageCount = 4;

// One picture at size x size pixels, transparent around its disc.
QImage DrawTrayImage(int index, int size);
// The picture drawn at 16, 22, 24, 32, 48 and 64 pixels.
QIcon TrayIcon(int index);
