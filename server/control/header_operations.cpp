#include "server/control/header_operations.h"

#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/storage/header_list_file.h"

namespace {

THeaderOutcome Outcome(bool done, std::string line, std::string cause = {}) {
  THeaderOutcome o;
  o.Done = done;
  o.Line = std::move(line);
  o.Cause = std::move(cause);
  return o;
}

}  // namespace

THeaderOutcome AddFileHeader(const THeaderFields& h) {
  if (h.Name.empty()) return {};
  if (AddHeader(h))
    return Outcome(true, "New file header added " + h.Name);
  return Outcome(false, "Failed to add new file header " + h.Name);
}

THeaderOutcome LocateFileHeader(int index, THeaderFields& header) {
  THeaderFields found;
  if (!GetHeaderAt(index, found))
    return Outcome(false, "Failed to locate file header to modify");
  header = std::move(found);
  return Outcome(true, {});
}

THeaderOutcome ModifyFileHeader(int index, const THeaderFields& h) {
  if (ModifyHeaderAt(index, h))
    return Outcome(true, "File header " + h.Name + " modified");
  return Outcome(false, "Failed to modify file header " + h.Name);
}

THeaderOutcome DeleteFileHeaderAt(int index) {
  THeaderFields h;
  if (!GetHeaderAt(index, h))
    return Outcome(false, "Failed to get header " + h.Name + " data");
  return DeleteFileHeader(h.Name);
}

THeaderOutcome DeleteFileHeader(const std::string& name) {
  if (DeleteHeader(name)) return Outcome(true, "File header " + name + " deleted");
  return Outcome(false, "Failed to delete file header " + name);
}

THeaderOutcome ResetFileHeaderCount(const std::string& name) {
  if (ResetHeaderCount(name)) return Outcome(true, "File header \"" + name + "\" count reset");
  return Outcome(false, "Failed to modify file header \"" + name + "\"");
}

THeaderOutcome ImportOutcome(bool done) {
  return Outcome(done, done ? "File header list imported" : "Failed to import file header list");
}

THeaderOutcome ExportOutcome(bool done, const std::string& cause) {
  if (done) return Outcome(true, "File header list exported");
  return Outcome(false, "Failed to export file header list", cause);
}

bool LoadHeaderList(const std::string& folder, std::string* error) {
  const std::string file = HeaderListFileName(folder);
  THeaderFileRead read = ReadHeaderFile(file);
  if (!read) {
    if (error != nullptr) *error = "cannot read the header list " + file;
    return false;
  }
  SetHeaderTable(std::move(read.Records));
  return true;
}

bool SaveHeaderList(const std::string& folder, std::string* error) {
  return WriteHeaderFile(HeaderListFileName(folder), HeaderSnapshot(), error);
}

THeaderOutcome ImportFileHeaders(const std::string& fileName) {
  THeaderFileRead read = ReadHeaderFile(fileName);
  if (read) SetHeaderTable(std::move(read.Records));
  return ImportOutcome(static_cast<bool>(read));
}

THeaderOutcome ExportFileHeaders(const std::string& fileName) {
  std::string error;
  const bool done = WriteHeaderFile(fileName, HeaderSnapshot(), &error);
  return ExportOutcome(done, error);
}

void LogOutcome(const THeaderOutcome& outcome) {
  if (!outcome.Line.empty()) AddLog(outcome.Line);
}
