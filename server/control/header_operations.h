// Header operations (unit umain) on the header table, without a window:
// add, modify, delete, reset, import and export, each with the event log
// line the window shows for its outcome, and the data folder's header list
// loaded into the table and saved from it. The window, the header commands and
// anything else that edits headers for the operator share them, so every way
// of editing reports the same texts.
//
// Each operation works on the process-wide header table (header_table.h)
// and returns its outcome; it logs nothing itself. LogOutcome puts the line
// into the event log queue, which is what the window does. Any thread, like
// the table operations underneath.
#pragma once

#include <string>
#include <vector>

#include "server/state/header_table.h"

// Who decides the operator's changes. Without one (the default) the
// process's own table does (header_table.h). A cluster replica puts its
// shared table here (server/cluster/): each change is decided in Redis and
// comes back to the local table from there, so every replica sees it. Each
// call may wait for Redis (a few seconds at most): the control socket's
// thread and the window's wait, no I/O thread ever calls them. False, with
// why in `why`, when the change was not made.
class THeaderAuthority {
 public:
  virtual ~THeaderAuthority() = default;
  virtual bool Add(const THeaderFields& header, std::string* why) = 0;
  // `located`: the settings the caller started from (nullptr: the local
  // ones now); only what differs from them is changed.
  virtual bool Modify(int index, const THeaderFields& header, const THeaderFields* located,
                      std::string* why) = 0;
  virtual bool Delete(const std::string& name, std::string* why) = 0;
  virtual bool Reset(const std::string& name, std::string* why) = 0;
  // The whole table replaced (an import).
  virtual bool Replace(std::vector<TFileHeaderData> table, std::string* why) = 0;
  // The local table was sorted: its order becomes the shared one.
  virtual void Reordered() = 0;
};

// nullptr: the local table decides again. Set before the control socket
// and the window can edit, taken away after.
void SetHeaderAuthority(THeaderAuthority* authority);
THeaderAuthority* HeaderAuthority();

struct THeaderOutcome {
  // The table (or the file) changed as asked.
  bool Done = false;
  // The line for the operator; empty when there is nothing to report.
  std::string Line;
  // Why a file could not be written, or why a cluster refused the change,
  // for callers that show more than the line (empty otherwise).
  std::string Cause;
};

// AddHeader. An empty name adds nothing and reports nothing.
// "New file header added NAME" / "Failed to add new file header NAME".
THeaderOutcome AddFileHeader(const THeaderFields& header);
// GetHeaderAt into `header`; a row that is not there:
// "Failed to locate file header to modify" (and `header` is untouched).
THeaderOutcome LocateFileHeader(int index, THeaderFields& header);
// ModifyHeaderAt; counters and last-request facts stay. `located`, when
// given, is the header as the caller found it (LocateFileHeader): a cluster
// changes only what differs from it, so a limit left alone is not written
// back over units other replicas took meanwhile.
// "File header NAME modified" / "Failed to modify file header NAME".
THeaderOutcome ModifyFileHeader(int index, const THeaderFields& header,
                                const THeaderFields* located = nullptr);
// DeleteHeader of the name that stands at the index, without a question.
// "File header NAME deleted" / "Failed to delete file header NAME"; a row
// that is not there: "Failed to get header  data" (no name to put in).
THeaderOutcome DeleteFileHeaderAt(int index);
// DeleteHeader of a name, with the same lines.
THeaderOutcome DeleteFileHeader(const std::string& name);
// ResetHeaderCount: the header's download count back to 0.
// "File header "NAME" count reset" / "Failed to modify file header "NAME"".
THeaderOutcome ResetFileHeaderCount(const std::string& name);
// Replaces the whole table with the headers of the data folder's header list
// (server/header_list_file.h), only when the whole list was read. A load
// that fails gives "cannot read the header list <file>" in `error`.
bool LoadHeaderList(const std::string& folder, std::string* error = nullptr);
// Writes a snapshot of the table into the data folder's header list; false,
// with "Unable to write to <file>" in `error`, when it cannot be written.
bool SaveHeaderList(const std::string& folder, std::string* error = nullptr);
// Replaces the whole table with the headers of an export file. The table is
// replaced only when the whole file was read, so a failed import loses
// nothing. "File header list imported" / "Failed to import file header list".
THeaderOutcome ImportFileHeaders(const std::string& fileName);
// Writes every header into an export file (a new file is readable by its
// owner only: it holds the passwords).
// "File header list exported" / "Failed to export file header list".
THeaderOutcome ExportFileHeaders(const std::string& fileName);
// Replaces the whole table with `table` (an import the command line read),
// as ImportFileHeaders does with a file it read itself.
THeaderOutcome ReplaceFileHeaders(std::vector<TFileHeaderData> table);
// Sorts the table with `sort` (SortByHdr, ...); a cluster shares the order.
void SortFileHeaders(void (*sort)());
// The outcomes of an import and an export, for a caller that read or wrote
// the file elsewhere (the command line, for a running server).
THeaderOutcome ImportOutcome(bool done);
THeaderOutcome ExportOutcome(bool done, const std::string& cause = {});

// Puts the outcome's line into the event log queue; nothing when it has none.
void LogOutcome(const THeaderOutcome& outcome);
