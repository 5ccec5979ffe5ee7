// Whether a program's window can open at all, shared by the three programs'
// windows. Qt ends the process when it cannot reach any display, so each
// program looks first and can say what to do.
//
// The main thread, before any Qt object exists.
#pragma once

#include <string>

// The platform the window should open on. False, with the reason in `why`,
// when no display can be reached; `platform` is then empty. A platform the
// user asked for that needs no display server (offscreen, vnc, ...) is
// taken as it is.
bool FindDisplay(std::string& platform, std::string& why);
