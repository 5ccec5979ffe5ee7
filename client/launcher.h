// Starting a downloaded installer (unit u_update, of Lodestar and of the
// server's self-update). A program - an ELF file or a script that starts with
// "#!" - is made executable and started directly, with no arguments and no
// shell; any other file (a package, an archive) is handed to the desktop's
// opener, xdg-open. Both get an argument vector, so no name is ever read by a
// shell. The started process outlives the program that started it and
// inherits none of its descriptors beyond standard input, output and error:
// an installer must not keep the server's listening socket, its clients'
// connections or its files open after the server has ended.
//
// Any thread; the started process is not waited for.
#pragma once

#include <string>

// False, with the reason in `error`, when nothing could be started.
bool LaunchDownloadedFile(const std::string& path, std::string* error);
// Whether the file is one that is started directly.
bool IsProgramFile(const std::string& path);
