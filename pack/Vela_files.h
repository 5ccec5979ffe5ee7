// File helpers: joining a folder with a requested name.
#pragma once

#include <string>

// Joins Folder and Name, leaving out the part of Folder's end that Name
// repeats at its start (compared without regard to case), so a name given
// as a full path inside the folder, or relative to the folder's parent, is
// not doubled.
std::string MergePath(const std::string& folder, const std::string& name);
