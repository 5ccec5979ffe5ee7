// Request path (unit umain), the path step of the session: joins a header's
// home with a requested name and keeps the result inside the home.
//
// The text is only the first half of keeping a client inside the home: the
// session opens, examines and lists what the name leads to through
// TBeneathRoot (platform/beneath.h) on the home, never through the joined
// path, so a symbolic link that leads out of the home is as good as missing.
//
// Any thread: plain functions of their arguments and the file system.
#pragma once

#include <string>

// The requested name joined to the home as the client wrote it, '\\' read
// as '/', before "." and ".." are resolved: the name a log line shows for a
// request that leads out of the home.
std::string JoinRequestName(const std::string& home, const std::string& fileName);

// Joins a home directory and a requested name (JoinRequestName) and resolves
// "." and ".." without touching the disk. Returns false when the result
// leaves the home directory. A result that names a folder (the home itself,
// or a name ending in a separator, "." or "..") ends with '/'. `beneath`
// gets the same path relative to the home ("sub/a.exe", "sub/", or empty
// for the home).
bool ResolveRequestPath(const std::string& home, const std::string& fileName, std::string& path,
                        std::string* beneath = nullptr);

// The folder a name lies in, the folder a listing lists: everything before
// the last '/'. "sub/a.exe" and "sub/" give "sub", "a.exe" and "" give "",
// "/srv/up/a.exe" gives "/srv/up" and "/a.exe" the root "/".
std::string ContainingFolder(const std::string& name);
