/*
 * Turns one RemoteStatus call into a printed report and an exit code. The result is sorted out
 * first, and control gets past the switch just for Done, so the report below works from a
 * filled-in status. Uptime and transfer lines pass through the two local helpers on their way to
 * the output.
 */
#include "server/status_command.h"

#include <string>
#include <vector>

#include "server/control_requests.h"

namespace {

// "3 d 4 h", "2 h 5 min", "4 min 10 s", "12 s".
std::string UptimeText(int64_t seconds) {
  // Each smaller unit is the remainder within the next larger one. 93784 seconds give d=1,
  // h=26%24=2, m=1563%60=3, s=4, printed as "1 d 2 h": the units below are cut off, not rounded.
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
  // A line with fewer than five columns is shown raw, which also keeps cols[4] in range.
  if (cols.size() < 5) return line;
  return cols[0] + "  " + cols[1] + " of " + cols[2] + "  " + cols[3] + "  left " + cols[4];
}

}  // namespace

int RunStatusCommand(const std::string& dataFolder, std::FILE* out, std::FILE* err) {
  TServerStatus s;
  std::string error;
  switch (RemoteStatus(dataFolder, s, &error)) {
    case TControlResult::Done:
      break;
    // An absent server counts as an answer, so it goes to `out` with its own code, while refusals
    // and failures go to `err`.
    case TControlResult::NoServer:
      std::fprintf(out, "No Tarnhold server runs on %s\n", dataFolder.c_str());
      return 3;
    case TControlResult::Refused:
    case TControlResult::Failed:
      std::fprintf(err, "tarnhold status: %s\n", error.c_str());
      return 1;
  }
  std::fprintf(out, "Tarnhold %s runs on %s (process %lld)\n", s.Version.c_str(), s.Folder.c_str(),
               static_cast<long long>(s.Pid));
  std::string endpoints;
  for (const std::string& e : s.Endpoints) endpoints += (endpoints.empty() ? "" : ", ") + e;
  std::fprintf(out, "Listening:   %s\n", s.Listening ? endpoints.c_str() : "no (stopped)");
  std::fprintf(out, "Started:     %s (up %s)\n", s.Started.c_str(),
               UptimeText(s.UptimeSeconds).c_str());
  std::fprintf(out, "Connections: %lld open, %lld since the start\n",
               static_cast<long long>(s.Clients), static_cast<long long>(s.Connections));
  std::fprintf(out, "Downloads:   %zu running\n", s.Transfers.size());
  for (const std::string& t : s.Transfers) std::fprintf(out, "  %s\n", TransferText(t).c_str());
  return 0;
}
