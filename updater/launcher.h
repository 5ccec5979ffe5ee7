// Starting a downloaded installer (unit u_update). A program - an ELF file or
// a script that starts with "#!" - is made executable and started directly,
// with no arguments and no shell; any other file (a package, an archive) is
// handed to the desktop's opener, xdg-open. Both get an argument vector, so
// no name is ever read by a shell. The started process outlives the updater.
#pragma once

#include <string>

// False, with the reason in `error`, when nothing could be started.
bool LaunchDownloadedFile(const std::string& path, std::string* error);
// Whether the file is one that is started directly.
bool IsProgramFile(const std::string& path);
