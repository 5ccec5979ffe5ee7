// Main window (unit umain), the path step of the session: joins a header's
// home with a requested name and keeps the result inside the home.
#pragma once

#include <string>

// Joins a home directory and a requested name and resolves "." and ".."
// without touching the disk. Returns false when the result leaves the home
// directory. A result that names a folder (the home itself, or a name
// ending in a separator, "." or "..") ends with '/'.
bool ResolveRequestPath(const std::string& home, const std::string& fileName, std::string& path);
