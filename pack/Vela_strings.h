// Small text routines shared by the three programs: size and duration texts,
// padded numbers, a wildcard matcher, a position search, case folding of the
// Nordic letters and the loading of text files that another writer may hold.
//
// Texts are UTF-8; positions count bytes from 1.
//
// Any thread: plain functions of their arguments and the files they read.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filedescriptor.h"

// "1.50 MB", "512 Byte(s)": powers of 1024, two decimals.
std::string SizeToText(int64_t n);
// "h:mm:ss" of a span in days; hours do not wrap at 24.
std::string DurationToText(double days);
// v with at least k digits after the sign ("%.*d"); k < 1 means plain.
std::string IntToDigits(int32_t k, int64_t v);
void ReplaceChar(std::string& s, char find, char put);
// Position (from 1) of the first Sub in S at or after From; 0 when absent.
int PosFrom(const std::string& sub, const std::string& s, bool ignoreCase, int from);
// Compares two texts of which either may hold "*" and "?" wildcards,
// without regard to case.
bool WildcardMatch(const std::string& a, const std::string& b);
// Reads a text file as lines (CR LF, LF or CR), trying up to ten times 50 ms
// apart while another program holds it.
// A folder, a FIFO or a device is no text file: false.
bool LoadTextLines(const std::string& fileName, std::vector<std::string>& lines);
// The same for a file that `open` opens for reading afresh at every attempt
// (a descriptor that holds nothing, with errno, when it cannot).
bool LoadTextLines(const std::function<TFileDescriptor()>& open, std::vector<std::string>& lines);
// The number of lines LoadTextLines would give for the open file, counted
// piece by piece without holding the text. False unless it is a regular
// file that reads to its end.
bool CountTextLines(int fd, int64_t& count);
// The lines of LoadTextLines, each followed by CR LF.
bool LoadTextFile(const std::string& fileName, std::string& text);

// The pieces end to end, the room for all of them taken at once: a log line
// put together from many pieces makes no string for each step.
std::string Concat(std::initializer_list<std::string_view> pieces);

// Appends the path delimiter unless the text is empty or ends with one.
std::string WithTrailingSlash(const std::string& s);
// ASCII case folding plus Å Ä Ö Ü <-> å ä ö ü; nothing else changes.
std::string LowerCaseNordic(const std::string& s);
std::string UpperCaseNordic(const std::string& s);
