/*
 * Carries header commands, table listings, imports, exports, status and cluster seeding between a
 * command and the running server, over ControlRequest. A request is a kind followed by its fields,
 * and a reply opens with a status field. The Remote functions run in the command's process: they
 * encode a request, send it and decode the reply. AnswerControlRequest runs in the server, works
 * on the live table or the TControlledServer and builds that reply. Tables are encoded and decoded
 * through the same field lists. A request the server rejects is still a completed exchange, so
 * TControlResult::Done alone does not mean that it was carried out.
 */
#include "server/control/control_requests.h"

#include <bit>
#include <charconv>
#include <type_traits>

#include "server/control/header_operations.h"
#include "server/state/header_table.h"
#include "server/storage/header_list_file.h"

namespace {

// A whole number of the type's range, and nothing else.
template <class T>
bool ToNumber(const std::string& text, T& value) {
  // from_chars skips no spaces and takes no plus sign, and stopping short of `end` counts as
  // failure, so " 12" and "12x" are refused. So is a number outside T's range: "2147483648" does
  // not fit an int32_t.
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// A field's value as it travels: a text as it is, a number in decimal, a
// time as the bits of its double, so it comes back exactly.
template <class T>
std::string ToText(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, double>) {
    // std::to_string would cut a double to six decimals, so its bits are sent as a whole number:
    // 1.0 travels as "4607182418800017408".
    return std::to_string(std::bit_cast<uint64_t>(value));
  } else {
    return std::to_string(value);
  }
}

// The reverse; false for a text ToText never gives.
template <class T>
bool FromText(const std::string& text, T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    value = text;
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    uint64_t bits = 0;
    if (!ToNumber(text, bits)) return false;
    value = std::bit_cast<double>(bits);
    return true;
  } else {
    return ToNumber(text, value);
  }
}

// One field of a record as it travels: its key, its text, and the reverse.
template <class Record>
struct TField {
  const char* Key;
  std::string (*Get)(const Record&);
  // False when the text does not fit the member's type; the member then keeps its value.
  bool (*Set)(Record&, const std::string&);
};

// Member is a template argument, so the lambdas capture nothing and convert to the plain function
// pointers TField holds. The member's type picks the branch in ToText and FromText.
template <class Record, auto Member>
constexpr TField<Record> Field(const char* key) {
  return {key, [](const Record& r) { return ToText(r.*Member); },
          [](Record& r, const std::string& v) { return FromText(v, r.*Member); }};
}

// A header by the list file's keys; the total travels whole, not cut to 32
// bits as in the file.
using THeader = TFileHeaderData;
// The first key marks where a record starts, so "hdr" has to stay first; the decoder takes the
// others in any order. It requires each key and refuses unknown ones, so after a key is added,
// renamed or removed, a command and a server with different lists can no longer exchange tables.
const TField<THeader> kHeaderFields[] = {
    Field<THeader, &THeader::Hdr>("hdr"),
    Field<THeader, &THeader::Home>("home"),
    Field<THeader, &THeader::Count>("count"),
    Field<THeader, &THeader::Total>("total"),
    Field<THeader, &THeader::LastFile>("lastfile"),
    Field<THeader, &THeader::LastTime>("lasttime"),
    Field<THeader, &THeader::LastIp>("lastip"),
    Field<THeader, &THeader::LastAction>("lastaction"),
    Field<THeader, &THeader::Password>("password"),
    Field<THeader, &THeader::LimitCnt>("limitcnt"),
};

// A row of the list, column by column.
const TField<THeaderRow> kRowFields[] = {
    Field<THeaderRow, &THeaderRow::Header>("header"),
    Field<THeaderRow, &THeaderRow::Home>("home"),
    Field<THeaderRow, &THeaderRow::Count>("count"),
    Field<THeaderRow, &THeaderRow::Total>("total"),
    Field<THeaderRow, &THeaderRow::LastAddress>("lastaddress"),
    Field<THeaderRow, &THeaderRow::LastTime>("lasttime"),
    Field<THeaderRow, &THeaderRow::LastFile>("lastfile"),
    Field<THeaderRow, &THeaderRow::LastAction>("lastaction"),
};

// Records travel as key/value pairs, every key of a record once, the
// first key of the table first.
template <class Record, size_t N>
void EncodeRecords(const std::vector<Record>& records, const TField<Record> (&fields)[N],
                   TControlMessage& out) {
  // Each record takes two message fields per key, so 1000 headers of ten keys add 20000. With the
  // kind in front, 199999 headers are the most that stay within kMaxControlFields (1 + 199999 * 20
  // = 3999981).
  out.reserve(out.size() + records.size() * N * 2);
  for (const Record& r : records)
    for (const TField<Record>& f : fields) out.insert(out.end(), {f.Key, f.Get(r)});
}

// The reverse, from the message's field `from` on. False for anything
// EncodeRecords does not send: a key that is unknown, twice in a record or
// missing from one, a value that is not its key's.
template <class Record, size_t N>
bool DecodeRecords(const TControlMessage& in, size_t from, const TField<Record> (&fields)[N],
                   std::vector<Record>& records) {
  static_assert(N <= 32);
  if (from > in.size() || (in.size() - from) % 2 != 0) return false;
  // One bit per key: ten keys give 1023, eight give 255. N == 32 needs its own case because
  // shifting a 32-bit value by 32 is undefined.
  constexpr uint32_t kAll = N == 32 ? ~uint32_t{0} : (uint32_t{1} << N) - 1;
  // From here on a failure leaves `records` partly filled, so its contents count only when the
  // result is true.
  records.clear();
  // Starting as if a record had just been completed lets the first key open the first record, and
  // makes a message without records decode to an empty table.
  uint32_t seen = kAll;
  for (size_t i = from; i < in.size(); i += 2) {
    size_t k = 0;
    while (k < N && in[i] != fields[k].Key) ++k;
    if (k == N) return false;
    if (k == 0) {
      // A new record may open only once the one before it has all its keys.
      if (seen != kAll) return false;
      records.emplace_back();
      seen = 0;
    }
    const uint32_t bit = uint32_t{1} << k;
    // The bit test has to come first. If the message starts with a key other than the table's
    // first, `seen` is still kAll, so this returns before records.back() is reached on an empty
    // vector.
    if ((seen & bit) != 0 || !fields[k].Set(records.back(), in[i + 1])) return false;
    seen |= bit;
  }
  // The last record has no successor to trigger the check above, so a record cut short at the end
  // is caught here.
  return seen == kAll;
}

// An optional that is not set sends no key at all, which lets the server tell it from one set to
// an empty text.
TControlMessage EncodeRequest(const THeaderRequest& r) {
  TControlMessage m = {"header", "command", r.Command, "name", r.Name};
  if (r.NewName) m.insert(m.end(), {"newname", *r.NewName});
  if (r.Home) m.insert(m.end(), {"home", *r.Home});
  if (r.Password) m.insert(m.end(), {"password", *r.Password});
  if (r.Limit) m.insert(m.end(), {"limit", std::to_string(*r.Limit)});
  return m;
}

// Takes the pairs in any order but expects a fresh `r`: an optional that is already set looks like
// a repeated key and makes the request malformed. An unknown key fails the whole request, so a
// command is not carried out with a part of it ignored.
bool DecodeRequest(const TControlMessage& m, THeaderRequest& r) {
  // The test for an empty message comes first because size() - 1 would wrap around on it.
  if (m.empty() || (m.size() - 1) % 2 != 0) return false;
  bool command = false, name = false;
  for (size_t i = 1; i < m.size(); i += 2) {
    const std::string& key = m[i];
    const std::string& value = m[i + 1];
    if (key == "command" && !command) {
      r.Command = value;
      command = true;
    } else if (key == "name" && !name) {
      r.Name = value;
      name = true;
    } else if (key == "newname" && !r.NewName) {
      r.NewName = value;
    } else if (key == "home" && !r.Home) {
      r.Home = value;
    } else if (key == "password" && !r.Password) {
      r.Password = value;
    } else if (key == "limit" && !r.Limit) {
      int32_t limit = 0;
      if (!ToNumber(value, limit)) return false;
      r.Limit = limit;
    } else {
      return false;
    }
  }
  return command && name;
}

// The answer to a command that changed (or failed to change) the table:
// status, line, why, and the save's error when the change is live but not
// yet on disk.
TControlMessage Answer(TControlledServer& server, const THeaderOutcome& outcome,
                       const std::string& why) {
  // Failures are logged too, but only a change that was made is saved. A failed save leaves the
  // status at "0" and puts its reason in the fourth field.
  LogOutcome(outcome);
  std::string saveError;
  if (outcome.Done) server.SaveHeadersNow(&saveError);
  return {outcome.Done ? "0" : "1", outcome.Line, why, saveError};
}

// Has the four fields of Answer, so a reader finds the reason in the third. Status "2" sets a
// rejected request apart from a command that was tried and failed, which is "1".
TControlMessage Bad(const std::string& why) {
  return {"2", "", why, ""};
}

// The reverse of Answer.
bool ReadOutcome(const TControlMessage& reply, TRemoteOutcome& out, std::string* error) {
  // A reply from Bad ends here as well: its status is neither "0" nor "1", and its reason becomes
  // the error.
  if (reply.size() < 4 || (reply[0] != "0" && reply[0] != "1")) {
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
  // ReadOutcome may already have stored the server's own reason, which tells more than the general
  // text, so a message already there is kept.
  if (error && error->empty())
    *error = why.empty() ? "the server sent an answer this program cannot read" : why;
  return TControlResult::Failed;
}

}  // namespace

// Picks the work by the first field. Kinds that need an exact field count test it in their
// condition, so "exported" without its result falls through to the unknown request at the end.
TControlMessage AnswerControlRequest(TControlledServer& server, const TControlMessage& request) {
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
    return Answer(server, outcome, why);
  }
  if (kind == "list") {
    TControlMessage reply = {"0"};
    // The records follow the status, which is why the readers decode from field 1.
    EncodeRecords(HeaderRows(), kRowFields, reply);
    return reply;
  }
  if (kind == "snapshot") {
    TControlMessage reply = {"0"};
    EncodeRecords(HeaderSnapshot(), kHeaderFields, reply);
    return reply;
  }
  // The command has written the file itself; all that is left here is the server's log line and
  // its text for the reply.
  if (kind == "exported" && request.size() == 2) {
    const THeaderOutcome outcome = ExportOutcome(request[1] == "1");
    LogOutcome(outcome);
    return {"0", outcome.Line, "", ""};
  }
  if (kind == "import") {
    std::vector<TFileHeaderData> table;
    if (!DecodeRecords(request, 1, kHeaderFields, table)) return Bad("malformed header table");
    const THeaderOutcome outcome = ReplaceFileHeaders(std::move(table));
    return Answer(server, outcome, outcome.Cause);
  }
  // Sent when the command could not read its file. The table is not replaced; the failure still
  // reaches the server's log and comes back worded like other outcomes.
  if (kind == "import-failed") return Answer(server, ImportOutcome(false), "");
  if (kind == "cluster-seed" && request.size() == 2) {
    std::string line;
    const TControlledServer::TSeed seed = server.SeedCluster(request[1] == "1", &line);
    if (seed == TControlledServer::TSeed::Seeded) LogOutcome({true, line, ""});
    // The enum's number is the status, and RemoteClusterSeed casts it back, so the order of
    // TSeed's values is part of the exchange. The reply has two fields, not the four of Answer and
    // Bad.
    return {std::to_string(static_cast<int>(seed)), line};
  }
  if (kind == "status") {
    const TServerStatus s = server.Status();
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
    if (!s.Cluster.empty()) reply.insert(reply.end(), {"cluster", s.Cluster});
    // The key is repeated for each entry, so RemoteStatus appends these instead of assigning them.
    for (const std::string& e : s.Endpoints) reply.insert(reply.end(), {"endpoint", e});
    for (const std::string& t : s.Transfers) reply.insert(reply.end(), {"transfer", t});
    return reply;
  }
  return Bad("unknown request " + kind);
}

// Done means that the server's outcome was read; whether the table changed is in `outcome.Done`.
TControlResult RemoteHeaderRequest(const std::string& folder, const THeaderRequest& request,
                                   TRemoteOutcome& outcome, std::string* error) {
  TControlMessage reply;
  const TControlResult result = ControlRequest(folder, EncodeRequest(request), reply, error);
  if (result != TControlResult::Done) return result;
  if (!ReadOutcome(reply, outcome, error)) return Unreadable(error);
  return result;
}

TControlResult RemoteHeaderRows(const std::string& folder, std::vector<THeaderRow>& rows,
                                std::string* error) {
  TControlMessage reply;
  const TControlResult result = ControlRequest(folder, {"list"}, reply, error);
  if (result != TControlResult::Done) return result;
  if (reply.empty() || reply[0] != "0" || !DecodeRecords(reply, 1, kRowFields, rows))
    return Unreadable(error);
  return result;
}

TControlResult RemoteSnapshot(const std::string& folder, std::vector<TFileHeaderData>& table,
                              std::string* error) {
  TControlMessage reply;
  const TControlResult result = ControlRequest(folder, {"snapshot"}, reply, error);
  if (result != TControlResult::Done) return result;
  if (reply.empty() || reply[0] != "0" || !DecodeRecords(reply, 1, kHeaderFields, table))
    return Unreadable(error);
  return result;
}

// Fetches the table, writes the file, then reports the result for the server's log; without a
// snapshot nothing is written. If the file was written but the report fails, the result is still
// Done, though `error` may hold the report's failure. If both fail, the exchange's result is
// returned with `outcome` already filled in.
TControlResult RemoteExport(const std::string& folder, const std::string& file,
                            TRemoteOutcome& outcome, std::string* error) {
  TControlMessage reply;
  std::vector<TFileHeaderData> table;
  TControlResult result = RemoteSnapshot(folder, table, error);
  if (result != TControlResult::Done) return result;
  // Written here, with the command's rights: the server's table travels,
  // the file does not.
  std::string cause;
  const THeaderOutcome local = ExportOutcome(WriteHeaderFile(file, table, &cause), cause);
  outcome.Done = local.Done;
  outcome.Line = local.Line;
  outcome.Why = local.Cause;
  // The cause stays with the command: the server's log line leaves it out.
  result = ControlRequest(folder, {"exported", local.Done ? "1" : "0"}, reply, error);
  // The file is written whatever happens to the log line.
  return result == TControlResult::Done || local.Done ? TControlResult::Done : result;
}

// The file is read here, with the command's rights, and only its records travel. A file that
// cannot be read is still reported to the server, which supplies the outcome.
TControlResult RemoteImport(const std::string& folder, const std::string& file,
                            TRemoteOutcome& outcome, std::string* error) {
  const THeaderFileRead read = ReadHeaderFile(file);
  TControlMessage request = {read ? "import" : "import-failed"};
  if (read) EncodeRecords(read.Records, kHeaderFields, request);
  TControlMessage reply;
  const TControlResult result = ControlRequest(folder, request, reply, error);
  if (result != TControlResult::Done) return result;
  if (!ReadOutcome(reply, outcome, error)) return Unreadable(error);
  return result;
}

// Expects a fresh `status`, since endpoints and transfers are appended. Unknown keys and numbers
// that do not parse are passed over, so a server that sends more keys can still be read.
TControlResult RemoteStatus(const std::string& folder, TServerStatus& status, std::string* error) {
  TControlMessage reply;
  const TControlResult result = ControlRequest(folder, {"status"}, reply, error);
  if (result != TControlResult::Done) return result;
  // The status plus whole pairs always makes an odd number of fields.
  if (reply.empty() || reply[0] != "0" || reply.size() % 2 != 1) return Unreadable(error);
  for (size_t i = 1; i + 1 < reply.size(); i += 2) {
    const std::string& key = reply[i];
    const std::string& value = reply[i + 1];
    int64_t n = 0;
    if (key == "version") status.Version = value;
    if (key == "pid" && ToNumber(value, n)) status.Pid = n;
    if (key == "folder") status.Folder = value;
    if (key == "listening") status.Listening = value == "1";
    if (key == "started") status.Started = value;
    if (key == "uptime" && ToNumber(value, n)) status.UptimeSeconds = n;
    if (key == "clients" && ToNumber(value, n)) status.Clients = n;
    if (key == "connections" && ToNumber(value, n)) status.Connections = n;
    if (key == "endpoint") status.Endpoints.push_back(value);
    if (key == "transfer") status.Transfers.push_back(value);
    if (key == "cluster") status.Cluster = value;
  }
  return result;
}

TControlResult RemoteClusterSeed(const std::string& folder, bool force,
                                 TControlledServer::TSeed& seed, std::string& line,
                                 std::string* error) {
  TControlMessage reply;
  const TControlResult result =
      ControlRequest(folder, {"cluster-seed", force ? "1" : "0"}, reply, error);
  if (result != TControlResult::Done) return result;
  // An older server knows no such request: it is no replica either.
  if (reply.size() == 4 && reply[0] == "2") {
    // Four fields with "2" come from Bad; a seed result that is also "2" has two fields, so the
    // count tells them apart.
    seed = TControlledServer::TSeed::NoCluster;
    line = reply[2];
    return result;
  }
  if (reply.size() != 2 || (reply[0] != "0" && reply[0] != "1" && reply[0] != "2"))
    return Unreadable(error);
  // The check above leaves a single digit from 0 to 2, so the subtraction gives the enum's number.
  seed = static_cast<TControlledServer::TSeed>(reply[0][0] - '0');
  line = reply[1];
  return result;
}

// A column counts only once its "||" has been found: "a||b||" gives "a" and "b", while text after
// the last "||" is left out. An empty line gives no columns.
std::vector<std::string> SplitColumns(const std::string& line) {
  std::vector<std::string> cols;
  size_t start = 0;
  for (size_t at; (at = line.find("||", start)) != std::string::npos; start = at + 2)
    cols.push_back(line.substr(start, at - start));
  return cols;
}
