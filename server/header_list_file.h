// Header list file (unit uusers): "fileheaders.lst" in the data folder, and
// exported header files of the same INI form. Passwords stand in them in
// clear text, so every such file is written readable by its owner only. The file
// work runs on a copy of the table: a load replaces the table in one step
// only when the whole file has been read, a save writes a snapshot, so no
// session waits for the disk. Called by the window's thread (or a header
// command); safe from any thread.
#pragma once

#include <string>

inline constexpr const char* kHeaderListFileName = "fileheaders.lst";

// Replaces the whole table with the file's headers (keys missing from a
// section give their defaults). False, with the table unchanged, when the
// file is missing or unreadable, is a symbolic link, is no header file (no
// [fileheaders] section: a text file, an empty file), its header count is
// damaged (negative, or more than the file could hold), or it is cut short
// (the last section the count promises is missing, or lacks a key another
// section has). A key no section has is read as its default.
bool LoadHeaderFile(const std::string& fileName);
// Writes the whole table into the file in place: existing keys are
// overwritten where they stand, sections of an earlier, longer table (and
// their passwords) are removed.
// The file ends readable by its writer only (0600, owned by the writer),
// whatever stood under the name; a symbolic link there is replaced, never
// written through.
// False, with "Unable to write to <file>" in `error`, when it cannot be
// written.
bool SaveHeaderFile(const std::string& fileName, std::string* error = nullptr);
// "fileheaders.lst" in the folder.
std::string HeaderListFileName(const std::string& folder);
// LoadHeaderFile / SaveHeaderFile of "fileheaders.lst" in the folder. A load
// that fails gives "cannot read the header list <file>" in `error`.
bool LoadHeaderList(const std::string& folder, std::string* error = nullptr);
bool SaveHeaderList(const std::string& folder, std::string* error = nullptr);
