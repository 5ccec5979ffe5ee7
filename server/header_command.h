// Header commands (main window commands, without a window): list, add,
// modify, delete, reset, export and import, on the data folder of a stopped
// server. They print the texts the main window would log.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// `args` are the words after "header" with --data-dir already taken out.
// Returns the exit status: 0 done, 1 failed, 2 bad usage.
int RunHeaderCommand(const std::vector<std::string>& args, const std::string& dataFolder,
                     std::FILE* out, std::FILE* err);

extern const char* const kHeaderUsage;
