/*
 * Turns the positional arguments into session parameters and gathers from disk what the session
 * compares and where it saves. Bad input is not reported as an error: unusable text keeps the
 * default and leaves a note, and a missing file leads to a fallback path or a zero. The program's
 * own path is the fallback for both the local file and the target folder.
 */
#include "updater/update_params.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "client/protocol_client.h"
#include "pack/Vela_files.h"
#include "platform/datetime.h"

namespace {

// A parameter read as a whole number from 0 to `max`; nothing when it is
// not one.
std::optional<int64_t> NumberParam(const std::string& text, int64_t max) {
  int64_t v = 0;
  // The upper limit keeps the callers' narrowing casts exact: 70000 as a port gives nothing here
  // instead of wrapping to 4464.
  if (!ParseDecimal(text, v) || v < 0 || v > max) return std::nullopt;
  return v;
}

}  // namespace

void ReadUpdateParams(const std::vector<std::string>& args, const std::string& defaultHost,
                      const std::string& ownExecutable, TUpdateParams& params) {
  const auto at = [&](size_t i) -> std::string { return i < args.size() ? args[i] : ""; };
  // Starts from the defaults, so a reused object keeps no earlier values or notes.
  params = TUpdateParams();
  if (!at(0).empty()) params.Caption = at(0);
  params.Host = at(1).empty() ? defaultHost : at(1);
  if (!at(2).empty()) {
    if (const auto port = NumberParam(at(2), 65535)) {
      // Zero is a valid number, so it keeps the default port without a note.
      if (*port != 0) params.Port = static_cast<uint16_t>(*port);
    } else {
      params.Notes.push_back("Port \"" + at(2) + "\" is no port number; " +
                             std::to_string(params.Port) + " is used");
    }
  }
  if (!at(3).empty()) params.Header = at(3);
  if (!at(4).empty()) params.Installer = at(4);
  if (!at(5).empty()) {
    if (const auto options = NumberParam(at(5), UINT32_MAX)) {
      // Zero is taken as given here, unlike for the port: it turns off both comparisons, so
      // nothing is downloaded.
      params.Options = static_cast<uint32_t>(*options);
    } else {
      params.Notes.push_back("Options \"" + at(5) + "\" are no number; " +
                             std::to_string(params.Options) + " is used");
    }
  }
  params.LocalFile = at(6).empty() ? ownExecutable : at(6);
  if (args.size() > 7)
    params.Notes.push_back("Parameters after the seventh are ignored (" +
                           std::to_string(args.size()) + " given)");
}

std::string TargetFolder(const std::string& localFile, const std::string& ownExecutable) {
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as absent instead of
  // throwing.
  const std::string& base = std::filesystem::exists(localFile, ec) ? localFile : ownExecutable;
  std::string folder = std::filesystem::absolute(base, ec).parent_path().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

TOwnFacts ReadOwnFacts(const std::string& ownExecutable) {
  TOwnFacts f;
  int32_t major, minor, release, build;
  if (GetFileVersion(ownExecutable, major, minor, release, build)) f.Build = build;
  // Local time, like the day numbers the server sends for its files.
  struct stat st {};
  if (::stat(ownExecutable.c_str(), &st) == 0)
    f.Date = static_cast<int64_t>(std::trunc(UnixToDateTime(st.st_mtim.tv_sec)));
  return f;
}
