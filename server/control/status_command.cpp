/*
 * Asks a running server for its status and prints it as text or as one JSON object.
 * RunStatusCommand turns the result of RemoteStatus into the exit status and, when there is an
 * answer, hands it to PrintJson or prints it line by line. Transfers arrive as column lines, which
 * both forms split with SplitColumns, falling back to the raw line when columns are missing.
 */
#include "server/control/status_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/text.h"
#include "server/control/control_requests.h"

namespace {

// "3 d 4 h", "2 h 5 min", "4 min 10 s", "12 s".
std::string UptimeText(int64_t seconds) {
  // Each unit is the remainder below the next larger one: 273600 s gives d = 3 and h = 76 % 24 =
  // 4, shown as "3 d 4 h". Only the two largest units are shown, so 7530 s reads "2 h 5 min" and
  // its 30 s are dropped.
  const int64_t d = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60,
                s = seconds % 60;
  if (d > 0) return std::to_string(d) + " d " + std::to_string(h) + " h";
  if (h > 0) return std::to_string(h) + " h " + std::to_string(m) + " min";
  if (m > 0) return std::to_string(m) + " min " + std::to_string(s) + " s";
  return std::to_string(s) + " s";
}

// A transfer line ("file||sent||size||speed||left||") as one readable line.
std::string TransferText(const std::string& line) {
  const std::vector<std::string> cols = SplitColumns(line);
  // The later indexes reach cols[4], so a line with fewer columns is shown just as it came.
  if (cols.size() < 5) return line;
  return cols[0] + "  " + cols[1] + " of " + cols[2] + "  " + cols[3] + "  left " + cols[4];
}

// A null `s` means that no server runs: the object then holds only "running" and the folder that
// was asked about.
void PrintJson(std::FILE* out, const std::string& folder, const TServerStatus* s) {
  // The object stays open in `j`; the closing brace is added by the final print, so fields can be
  // appended in between.
  std::string j = "{\"running\":" + std::string(s ? "true" : "false") +
                  ",\"data_dir\":" + JsonString(s ? s->Folder : folder);
  if (s != nullptr) {
    std::string endpoints, transfers;
    for (const std::string& e : s->Endpoints)
      endpoints += (endpoints.empty() ? "" : ",") + JsonString(e);
    for (const std::string& t : s->Transfers) {
      const std::vector<std::string> c = SplitColumns(t);
      // The comma goes in before the column check, so it separates both kinds of entry, the split
      // one and the raw one.
      transfers += transfers.empty() ? "" : ",";
      if (c.size() < 5) {
        transfers += "{\"line\":" + JsonString(t) + "}";
        continue;
      }
      transfers += "{\"file\":" + JsonString(c[0]) + ",\"sent\":" + JsonString(c[1]) +
                   ",\"size\":" + JsonString(c[2]) + ",\"speed\":" + JsonString(c[3]) +
                   ",\"left\":" + JsonString(c[4]) + "}";
    }
    j += ",\"version\":" + JsonString(s->Version) + ",\"pid\":" + std::to_string(s->Pid) +
         ",\"listening\":" + (s->Listening ? "true" : "false") + ",\"endpoints\":[" +
         endpoints + "],\"started\":" + JsonString(s->Started) +
         ",\"uptime_seconds\":" + std::to_string(s->UptimeSeconds) +
         ",\"connections_open\":" + std::to_string(s->Clients) +
         ",\"connections_total\":" + std::to_string(s->Connections) + ",\"downloads\":[" +
         transfers + "]";
    // Left out when empty, so scripts must treat the key as optional.
    if (!s->Cluster.empty()) j += ",\"cluster\":" + JsonString(s->Cluster);
  }
  std::fprintf(out, "%s}\n", j.c_str());
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below; as unsigned they are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int RunStatusCommand(const std::string& dataFolder, std::FILE* out, std::FILE* err, bool json) {
  TServerStatus s;
  std::string error;
  switch (RemoteStatus(dataFolder, s, &error)) {
    case TControlResult::Done:
      break;
    case TControlResult::NoServer:
      // Having no server is an answer and not an error: the JSON goes to `out` like any other, and
      // only the exit status 3 sets it apart.
      if (json) {
        PrintJson(out, dataFolder, nullptr);
        return 3;
      }
      std::fprintf(out, "No Tarnhold server runs on %s\n", dataFolder.c_str());
      return 3;
    case TControlResult::Refused:
    case TControlResult::Failed:
      // With `json` too, these failures print plain text on `err` and leave `out` empty, so a
      // script has to look at the exit status before parsing.
      std::fprintf(err, "tarnhold status: %s\n", error.c_str());
      return 1;
  }
  if (json) {
    PrintJson(out, dataFolder, &s);
    return 0;
  }
  std::fprintf(out, "Tarnhold %s runs on %s (process %lld)\n", s.Version.c_str(), s.Folder.c_str(),
               static_cast<long long>(s.Pid));
  std::string endpoints;
  for (const std::string& e : s.Endpoints) endpoints += (endpoints.empty() ? "" : ", ") + e;
  // The addresses are shown only while the server listens; a stopped one says so even if it
  // reported endpoints.
  std::fprintf(out, "Listening:   %s\n", s.Listening ? endpoints.c_str() : "no (stopped)");
  std::fprintf(out, "Started:     %s (up %s)\n", s.Started.c_str(),
               UptimeText(s.UptimeSeconds).c_str());
  std::fprintf(out, "Connections: %lld open, %lld since the start\n",
               static_cast<long long>(s.Clients), static_cast<long long>(s.Connections));
  std::fprintf(out, "Downloads:   %zu running\n", s.Transfers.size());
  for (const std::string& t : s.Transfers) std::fprintf(out, "  %s\n", TransferText(t).c_str());
  if (!s.Cluster.empty()) std::fprintf(out, "Cluster:     %s\n", PrintableText(s.Cluster).c_str());
  return 0;
}
