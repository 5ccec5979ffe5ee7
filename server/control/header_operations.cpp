/*
 * Carries out the operator's edits of the header table and pairs each result with its event log
 * line. An edit reads the authority pointer once, then goes either to that authority or, with none
 * set, to the table's own functions. Lookups, exports and saves read the local table in both
 * cases, and LoadHeaderList fills that table directly without asking the authority. Outcome builds
 * the results, and Refused adds the authority's reason to the log on the way out.
 */
#include "server/control/header_operations.h"

#include <atomic>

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

// Not owned here: whoever sets it keeps the object alive until it has been taken away and no
// operation still uses it.
std::atomic<THeaderAuthority*> Authority{nullptr};

// A cluster's refusal is told in the log besides the window's line, which
// leaves causes out.
THeaderOutcome Refused(std::string line, const std::string& why) {
  // The local table functions leave `why` empty, so a plain local failure logs no cluster warning.
  if (!why.empty()) AddLog("Cluster: " + why, TLogLevel::Warning);
  return Outcome(false, std::move(line), why);
}

}  // namespace

void SetHeaderAuthority(THeaderAuthority* authority) {
  Authority.store(authority);
}

THeaderAuthority* HeaderAuthority() {
  return Authority.load();
}

THeaderOutcome AddFileHeader(const THeaderFields& h) {
  // The default outcome has Done false and an empty Line, so LogOutcome stays silent for it.
  if (h.Name.empty()) return {};
  std::string why;
  THeaderAuthority* a = HeaderAuthority();
  if (a ? a->Add(h, &why) : AddHeader(h)) return Outcome(true, "New file header added " + h.Name);
  return Refused("Failed to add new file header " + h.Name, why);
}

THeaderOutcome LocateFileHeader(int index, THeaderFields& header) {
  THeaderFields found;
  if (!GetHeaderAt(index, found))
    return Outcome(false, "Failed to locate file header to modify");
  header = std::move(found);
  return Outcome(true, {});
}

THeaderOutcome ModifyFileHeader(int index, const THeaderFields& h, const THeaderFields* located) {
  std::string why;
  THeaderAuthority* a = HeaderAuthority();
  // Without an authority `located` plays no part: the local table takes `h` as it is.
  if (a ? a->Modify(index, h, located, &why) : ModifyHeaderAt(index, h))
    return Outcome(true, "File header " + h.Name + " modified");
  return Refused("Failed to modify file header " + h.Name, why);
}

THeaderOutcome DeleteFileHeaderAt(int index) {
  THeaderFields h;
  if (!GetHeaderAt(index, h))
    return Outcome(false, "Failed to get header " + h.Name + " data");
  // The index serves only to find the name; the deletion itself goes by name, the key an authority
  // understands too.
  return DeleteFileHeader(h.Name);
}

THeaderOutcome DeleteFileHeader(const std::string& name) {
  std::string why;
  THeaderAuthority* a = HeaderAuthority();
  if (a ? a->Delete(name, &why) : DeleteHeader(name))
    return Outcome(true, "File header " + name + " deleted");
  return Refused("Failed to delete file header " + name, why);
}

THeaderOutcome ResetFileHeaderCount(const std::string& name) {
  std::string why;
  THeaderAuthority* a = HeaderAuthority();
  if (a ? a->Reset(name, &why) : ResetHeaderCount(name))
    return Outcome(true, "File header \"" + name + "\" count reset");
  return Refused("Failed to modify file header \"" + name + "\"", why);
}

THeaderOutcome ReplaceFileHeaders(std::vector<TFileHeaderData> table) {
  std::string why;
  THeaderAuthority* a = HeaderAuthority();
  // The local replacement reports no failure, so this path always counts as imported.
  if (a == nullptr) {
    SetHeaderTable(std::move(table));
    return ImportOutcome(true);
  }
  if (a->Replace(std::move(table), &why)) return ImportOutcome(true);
  THeaderOutcome refused = ImportOutcome(false);
  // Only the line of the failed import is reused; Refused builds a new outcome around it that
  // carries the cause.
  return Refused(refused.Line, why);
}

void SortFileHeaders(void (*sort)()) {
  // The sort has to come first, because Reordered shares the order the local table has at that
  // moment.
  sort();
  if (THeaderAuthority* a = HeaderAuthority()) a->Reordered();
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
  // Reached only after a complete read, so a list that cannot be read leaves the present table
  // standing.
  SetHeaderTable(std::move(read.Records));
  return true;
}

bool SaveHeaderList(const std::string& folder, std::string* error) {
  return WriteHeaderFile(HeaderListFileName(folder), HeaderSnapshot(), error);
}

THeaderOutcome ImportFileHeaders(const std::string& fileName) {
  THeaderFileRead read = ReadHeaderFile(fileName);
  if (!read) return ImportOutcome(false);
  return ReplaceFileHeaders(std::move(read.Records));
}

THeaderOutcome ExportFileHeaders(const std::string& fileName) {
  std::string error;
  // The file is written from a snapshot, so edits made meanwhile by other threads do not reach it.
  const bool done = WriteHeaderFile(fileName, HeaderSnapshot(), &error);
  return ExportOutcome(done, error);
}

void LogOutcome(const THeaderOutcome& outcome) {
  if (!outcome.Line.empty()) AddLog(outcome.Line);
}
