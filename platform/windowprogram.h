// A program without Qt whose window is packaged apart (lodestar, vantor):
// the window is another program at a fixed path, started in its place.
#pragma once

#include <cstdio>

// Replaces this process with `windowProgram`, given the same arguments
// (argv, ending with a null pointer). Returns only when that fails: when
// the program is not there, `notInstalled` goes to `err` as one line after
// "NAME: " and the result is 2 (like any request the program cannot
// serve); any other failure is reported with its reason and gives 1.
int StartWindowProgram(const char* windowProgram, char** argv, const char* name,
                       const char* notInstalled, std::FILE* err);
