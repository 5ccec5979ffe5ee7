/*
 * Carries header commands, whole header tables and status queries between a command process and
 * the running server, as flat lists of strings. AnswerControlRequest is the server's end: the
 * first string picks the branch, and the reply starts with a status, "0" for done, "1" for a
 * command that failed and "2" for a request that was turned down. The Remote functions are the
 * other end: they encode a request, send it through ControlRequest and decode the reply. Both ends
 * use the encoders and decoders here, so the two halves of a pair must change together.
 */
#include "server/control_requests.h"

#include <bit>
#include <charconv>

#include "server/application.h"
#include "server/header_operations.h"
#include "server/header_table.h"

namespace {

// Strings per table row in a message. EncodeTable pushes exactly this many for each row and
// DecodeTable reads offsets 0 to 9, so a new field means changing all three.
constexpr size_t kHeaderFields = 10;

// True only when the whole text is one decimal number that fits 64 bits. "12" passes; "+5", " 5"
// and an empty text do not. For "12x" value is already 12 when false comes back, so callers must
// test the result.
bool ToInt64(const std::string& text, int64_t& value) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// Appends to out instead of replacing it, so the caller can put a status or a request kind in
// front of the rows.
void EncodeTable(const std::vector<TFileHeaderData>& table, TControlMessage& out) {
  for (const TFileHeaderData& h : table) {
    out.push_back(h.Hdr);
    out.push_back(h.Home);
    out.push_back(std::to_string(h.Count));
    out.push_back(std::to_string(h.Total));
    out.push_back(h.LastFile);
    // The time goes as its raw 64 bits, written as an unsigned number, so it arrives exactly, with
    // no rounding through a decimal fraction.
    out.push_back(std::to_string(std::bit_cast<uint64_t>(h.LastTime)));
    out.push_back(h.LastIp);
    out.push_back(h.LastAction);
    out.push_back(h.Password);
    out.push_back(std::to_string(h.LimitCnt));
  }
}

// from skips the strings in front of the rows. The rest must be whole rows: 21 strings read from 1
// make two rows, 22 are refused, and no rest at all gives an empty table and true. A bad row
// returns false with the earlier rows still in table, so callers use it only on true.
bool DecodeTable(const TControlMessage& in, size_t from, std::vector<TFileHeaderData>& table) {
  // The first test guards the second: the sizes are unsigned, so in.size() - from would wrap round
  // to a huge number.
  if (from > in.size() || (in.size() - from) % kHeaderFields != 0) return false;
  table.clear();
  for (size_t i = from; i < in.size(); i += kHeaderFields) {
    TFileHeaderData h;
    int64_t count = 0, total = 0, limit = 0;
    uint64_t time = 0;
    const std::string& t = in[i + 5];
    const auto r = std::from_chars(t.data(), t.data() + t.size(), time);
    // Count and LimitCnt hold 32 bits but are parsed as 64, so their range is checked before the
    // casts below: 2147483648 is refused, not wrapped to a negative number.
    if (!ToInt64(in[i + 2], count) || !ToInt64(in[i + 3], total) || !ToInt64(in[i + 9], limit) ||
        r.ec != std::errc() || r.ptr != t.data() + t.size() || count < INT32_MIN ||
        count > INT32_MAX || limit < INT32_MIN || limit > INT32_MAX)
      return false;
    h.Hdr = in[i];
    h.Home = in[i + 1];
    h.Count = static_cast<int32_t>(count);
    h.Total = total;
    h.LastFile = in[i + 4];
    h.LastTime = std::bit_cast<TDateTime>(time);
    h.LastIp = in[i + 6];
    h.LastAction = in[i + 7];
    h.Password = in[i + 8];
    h.LimitCnt = static_cast<int32_t>(limit);
    table.push_back(std::move(h));
  }
  return true;
}

// Three fixed strings, then a key and a value for each optional field that is set. An unset field
// is left out, so the server can tell "not given" from "given as empty".
TControlMessage EncodeRequest(const THeaderRequest& r) {
  TControlMessage m = {"header", r.Command, r.Name};
  if (r.NewName) m.insert(m.end(), {"newname", *r.NewName});
  if (r.Home) m.insert(m.end(), {"home", *r.Home});
  if (r.Password) m.insert(m.end(), {"password", *r.Password});
  if (r.Limit) m.insert(m.end(), {"limit", std::to_string(*r.Limit)});
  return m;
}

// Refuses a key without a value and a key it does not know, so a request is never carried out with
// a part of it ignored. A key that comes twice keeps its last value. On false, r may be partly
// filled.
bool DecodeRequest(const TControlMessage& m, THeaderRequest& r) {
  if (m.size() < 3 || (m.size() - 3) % 2 != 0) return false;
  r.Command = m[1];
  r.Name = m[2];
  for (size_t i = 3; i < m.size(); i += 2) {
    const std::string& key = m[i];
    const std::string& value = m[i + 1];
    if (key == "newname") {
      r.NewName = value;
    } else if (key == "home") {
      r.Home = value;
    } else if (key == "password") {
      r.Password = value;
    } else if (key == "limit") {
      int64_t limit = 0;
      if (!ToInt64(value, limit) || limit < INT32_MIN || limit > INT32_MAX) return false;
      r.Limit = static_cast<int32_t>(limit);
    } else {
      return false;
    }
  }
  return true;
}

// The answer to a command that changed (or failed to change) the table:
// status, line, why, and the save's error when the change is live but not
// yet on disk.
TControlMessage Answer(TServerApp& app, const THeaderOutcome& outcome, const std::string& why) {
  LogOutcome(outcome);
  std::string saveError;
  // Runs before the reply is built, so the reply already carries the save's error.
  if (outcome.Done) app.Saver().SaveHeadersNow(&saveError);
  return {outcome.Done ? "0" : "1", outcome.Line, why, saveError};
}

// Four strings like those of Answer, with the reason at index 2, where ReadOutcome looks for it.
// Its status makes the client report a failed exchange, not a failed command.
TControlMessage Bad(const std::string& why) {
  return {"2", "", why, ""};
}

// The reverse of Answer.
bool ReadOutcome(const TControlMessage& reply, TRemoteOutcome& out, std::string* error) {
  if (reply.size() < 4 || (reply[0] != "0" && reply[0] != "1")) {
    // A reply made by Bad ends up here and its reason becomes the error; the fixed text is for a
    // reply too short to hold one.
    if (error) *error = reply.size() >= 3 ? reply[2] : "the server sent an answer it should not";
    return false;
  }
  out.Done = reply[0] == "0";
  out.Line = reply[1];
  out.Why = reply[2];
  out.SaveError = reply[3];
  return true;
}

// Done, but with an answer that cannot be read: a failure of the exchange.
TControlResult Unreadable(std::string* error, const std::string& why = {}) {
  // A message that is already there, such as the one from ReadOutcome, is kept.
  if (error && error->empty())
    *error = why.empty() ? "the server sent an answer this program cannot read" : why;
  return TControlResult::Failed;
}

}  // namespace

TControlMessage AnswerControlRequest(TServerApp& app, const TControlMessage& request) {
  if (request.empty()) return Bad("empty request");
  const std::string& kind = request[0];
  if (kind == "header") {
    THeaderRequest r;
    if (!DecodeRequest(request, r)) return Bad("malformed header request");
    // The command line checked already; a request from anything else is
    // held to the same rules.
    const std::string problem = HeaderRequestProblem(r);
    if (!problem.empty()) return Bad(problem);
    std::string why;
    const THeaderOutcome outcome = ApplyHeaderRequest(r, &why);
    return Answer(app, outcome, why);
  }
  if (kind == "list") {
    std::vector<std::string> lines;
    GetHeaderLines(lines);
    TControlMessage reply = {"0"};
    reply.insert(reply.end(), lines.begin(), lines.end());
    return reply;
  }
  if (kind == "snapshot") {
    TControlMessage reply = {"0"};
    EncodeTable(HeaderSnapshot(), reply);
    return reply;
  }
  // Without exactly one argument the request falls through to the "unknown request" reply at the
  // end.
  if (kind == "exported" && request.size() == 2) {
    // The client has written the file itself and wants only the server's log line; the table did
    // not change, so nothing is saved.
    const THeaderOutcome outcome = ExportOutcome(request[1] == "1");
    LogOutcome(outcome);
    return {"0", outcome.Line, "", ""};
  }
  if (kind == "import") {
    std::vector<TFileHeaderData> table;
    // All rows are decoded before the table is replaced, so a malformed row leaves the current
    // headers in place. A request with no rows is valid and empties the table.
    if (!DecodeTable(request, 1, table)) return Bad("malformed header table");
    SetHeaderTable(std::move(table));
    return Answer(app, ImportOutcome(true), "");
  }
  if (kind == "import-failed") return Answer(app, ImportOutcome(false), "");
  if (kind == "status") {
    const TServerStatus s = app.Status();
    // Key and value pairs follow the status, so the length is always odd, which RemoteStatus
    // checks. "endpoint" and "transfer" come once for each entry.
    TControlMessage reply = {"0",
                             "version",
                             s.Version,
                             "pid",
                             std::to_string(s.Pid),
                             "folder",
                             s.Folder,
                             "listening",
                             s.Listening ? "1" : "0",
                             "started",
                             s.Started,
                             "uptime",
                             std::to_string(s.UptimeSeconds),
                             "clients",
                             std::to_string(s.Clients),
                             "connections",
                             std::to_string(s.Connections)};
    for (const std::string& e : s.Endpoints) reply.insert(reply.end(), {"endpoint", e});
    for (const std::string& t : s.Transfers) reply.insert(reply.end(), {"transfer", t});
    return reply;
  }
  return Bad("unknown request " + kind);
}

// Done as the result means that the exchange worked. Whether the command itself succeeded is in
// outcome.Done, which is false for a reply with status "1".
TControlResult RemoteHeaderRequest(const std::string& folder, const THeaderRequest& request,
                                   TRemoteOutcome& outcome, std::string* error) {
  TControlMessage reply;
  const TControlResult result = ControlRequest(folder, EncodeRequest(request), reply, error);
  if (result != TControlResult::Done) return result;
  if (!ReadOutcome(reply, outcome, error)) return Unreadable(error);
  return result;
}

TControlResult RemoteHeaderLines(const std::string& folder, std::vector<std::string>& lines,
                                 std::string* error) {
  TControlMessage reply;
  const TControlResult result = ControlRequest(folder, {"list"}, reply, error);
  if (result != TControlResult::Done) return result;
  if (reply.empty() || reply[0] != "0") return Unreadable(error);
  lines.assign(reply.begin() + 1, reply.end());
  return result;
}

// Takes two exchanges, "snapshot" and then "exported". The file shows the table as it was at the
// first one.
TControlResult RemoteExport(const std::string& folder, const std::string& file,
                            TRemoteOutcome& outcome, std::string* error) {
  TControlMessage reply;
  TControlResult result = ControlRequest(folder, {"snapshot"}, reply, error);
  if (result != TControlResult::Done) return result;
  std::vector<TFileHeaderData> table;
  if (reply.empty() || reply[0] != "0" || !DecodeTable(reply, 1, table)) return Unreadable(error);
  // This process's own table stands in for the server's: the export is
  // written here, with the command's rights.
  SetHeaderTable(std::move(table));
  const THeaderOutcome local = ExportFileHeaders(file);
  // Filled before the second exchange, so the caller has the local result even if that one fails.
  outcome.Done = local.Done;
  outcome.Line = local.Line;
  outcome.Why = local.Cause;
  // The cause stays with the command: the server's log line leaves it out.
  result = ControlRequest(folder, {"exported", local.Done ? "1" : "0"}, reply, error);
  // The file is written whatever happens to the log line.
  return result == TControlResult::Done || local.Done ? TControlResult::Done : result;
}

TControlResult RemoteImport(const std::string& folder, const std::string& file,
                            TRemoteOutcome& outcome, std::string* error) {
  // Nothing this process held before may end up in the snapshot that is sent below.
  ClearHeaderTable();
  const THeaderOutcome local = ImportFileHeaders(file);
  TControlMessage request = {local.Done ? "import" : "import-failed"};
  if (local.Done) EncodeTable(HeaderSnapshot(), request);
  TControlMessage reply;
  const TControlResult result = ControlRequest(folder, request, reply, error);
  if (result != TControlResult::Done) return result;
  if (!ReadOutcome(reply, outcome, error)) return Unreadable(error);
  return result;
}

TControlResult RemoteStatus(const std::string& folder, TServerStatus& status, std::string* error) {
  TControlMessage reply;
  const TControlResult result = ControlRequest(folder, {"status"}, reply, error);
  if (result != TControlResult::Done) return result;
  if (reply.empty() || reply[0] != "0" || reply.size() % 2 != 1) return Unreadable(error);
  // A key that is not known here is skipped, and a number that does not parse leaves its field as
  // it was. Endpoints and transfers are appended, so status should come in with both lists empty.
  for (size_t i = 1; i + 1 < reply.size(); i += 2) {
    const std::string& key = reply[i];
    const std::string& value = reply[i + 1];
    int64_t n = 0;
    if (key == "version") status.Version = value;
    if (key == "pid" && ToInt64(value, n)) status.Pid = n;
    if (key == "folder") status.Folder = value;
    if (key == "listening") status.Listening = value == "1";
    if (key == "started") status.Started = value;
    if (key == "uptime" && ToInt64(value, n)) status.UptimeSeconds = n;
    if (key == "clients" && ToInt64(value, n)) status.Clients = n;
    if (key == "connections" && ToInt64(value, n)) status.Connections = n;
    if (key == "endpoint") status.Endpoints.push_back(value);
    if (key == "transfer") status.Transfers.push_back(value);
  }
  return result;
}

// Returns only columns that are closed by "||"; text after the last separator is dropped. "a||b||"
// gives a and b, "a||b" gives a alone, and "a||||b||" gives an empty column between the two.
std::vector<std::string> SplitColumns(const std::string& line) {
  std::vector<std::string> cols;
  size_t start = 0;
  for (size_t at; (at = line.find("||", start)) != std::string::npos; start = at + 2)
    cols.push_back(line.substr(start, at - start));
  return cols;
}
