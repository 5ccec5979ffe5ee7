// Window program entry (unit umain): the desktop program, the main
// window on the server application.
//
// The main thread, which is the GUI thread.
#pragma once

#include "server/app/headless.h"

// Opens the window and runs until it is closed (or SIGINT or SIGTERM asks
// the program to end); returns the exit status: 0 after a clean shut-down,
// 1 when the data folder is in use or a file could not be saved, 2 when no
// display can be opened (a one-line message names --headless). The
// options' one-off values (port, listen addresses) hold for this run only.
int RunWindow(const THeadlessOptions& options);
