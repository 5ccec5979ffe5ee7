// Header list file (unit uusers): "fileheaders.lst" in the data folder, and
// exported header files of the same INI form. Passwords stand in them in
// clear text, so every such file is written readable by its owner only.
// Reading and writing work on a vector of records, never on the header
// table: the caller decides what the records replace or where they came
// from (header_operations.h puts them into the table). Any thread.
#pragma once

#include <string>
#include <vector>

#include "server/state/header_table.h"

inline constexpr const char* kHeaderListFileName = "fileheaders.lst";

// What ReadHeaderFile found: every header of the file, or why there are none.
struct THeaderFileRead {
  std::vector<TFileHeaderData> Records;
  std::string Error;  // empty when the whole file was read
  explicit operator bool() const { return Error.empty(); }
};

// The file's headers in file order (keys missing from a section give their
// defaults). An error, with no records, when the file is missing or
// unreadable, is a symbolic link, is no header file (no [fileheaders]
// section: a text file, an empty file), its header count is damaged
// (negative, or more than the file could hold), or it is cut short (the
// last section the count promises is missing, or lacks a key another
// section has). A key no section has is read as its default.
THeaderFileRead ReadHeaderFile(const std::string& fileName);
// Writes the records into the file in place: existing keys are overwritten
// where they stand, sections of an earlier, longer list (and their
// passwords) are removed.
// The file ends readable by its writer only (0600, owned by the writer),
// whatever stood under the name; a symbolic link there is replaced, never
// written through.
// False, with "Unable to write to <file>" in `error`, when it cannot be
// written.
bool WriteHeaderFile(const std::string& fileName, const std::vector<TFileHeaderData>& records,
                     std::string* error = nullptr);
// "fileheaders.lst" in the folder.
std::string HeaderListFileName(const std::string& folder);
