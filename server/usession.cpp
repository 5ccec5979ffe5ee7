// The per-connection handler: read the request, check header, home,
// password, limit and path in a fixed order, then dispatch.
#include <sys/stat.h>

#include <vector>

#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "server/u_log.h"
#include "server/ufileserversettings.h"
#include "server/ufileserver.h"
#include "server/uusers.h"

namespace {

// An empty path answers false without asking the system. stat follows symbolic links, so a link to
// a folder counts as a folder.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits a path into its components with "." and ".." resolved. ".." at the
// root stays at the root, as the kernel treats it.
std::vector<std::string> Components(const std::string& path, bool& endsAsFolder) {
  std::vector<std::string> parts;
  size_t i = 0;
  endsAsFolder = path.empty() || path.back() == '/';
  // The bound includes path.size() so that the piece after the last slash is visited too, even
  // when it is empty; i = j + 1 then steps past the end and stops the loop. "/srv/a/../b" yields
  // "", "srv", "a", "..", "b" and leaves srv, b.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      // A closing ".." or "." names a folder even without a slash behind it: "/srv/a/.." is srv as
      // a folder.
      if (j == path.size()) endsAsFolder = true;
    } else if (part == ".") {
      if (j == path.size()) endsAsFolder = true;
    } else if (!part.empty()) {
      parts.push_back(part);
    }
    i = j + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, bool absolute) {
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out;
}

}  // namespace

// Works on the text alone and leaves `path` untouched when it returns false. Whole components are
// compared, not leading characters: with home "/srv/demo", a merged "/srv/demo/../demo2/x" becomes
// srv, demo2, x and fails at the second component, though the strings begin alike.
bool ResolveRequestPath(const std::string& home, const std::string& fileName, std::string& path) {
  std::string name = fileName;
  ReplaceChar(name, '\\', '/');
  const std::string merged = MergePath(AddBackslash(home), name);

  bool homeFolder = false, folder = false;
  const bool absolute = !home.empty() && home[0] == '/';
  const std::vector<std::string> homeParts = Components(home, homeFolder);
  const std::vector<std::string> parts = Components(merged, folder);
  // Components drops the leading slash, so "/srv/x" and "srv/x" would look equal below; this keeps
  // them apart.
  if ((!merged.empty() && merged[0] == '/') != absolute) return false;
  if (parts.size() < homeParts.size()) return false;
  for (size_t k = 0; k < homeParts.size(); ++k)
    if (parts[k] != homeParts[k]) return false;

  path = Join(parts, absolute);
  // The home itself is a folder, whatever the name looked like; a listing
  // of it must list the home and not its parent.
  if (folder || parts.size() == homeParts.size()) {
    if (path.empty() || path.back() != '/') path += '/';
  }
  return true;
}

bool SameSecret(const std::string& a, const std::string& b) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  // Missing characters count as 0 in the loop, so a difference in length has to be recorded here,
  // or a secret followed by zero bytes would match. The loop has no early exit, so its length does
  // not show where the first difference lies.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

// Each check that fails sends its own short word, logs the reason and ends the session, so a later
// step can rely on the earlier ones: Home is a folder before a path is resolved against it.
asio::awaitable<void> TFileServer::FileServer1Execute(TTcpConnection& c) {
  // Counted as a connected client for as long as the session lasts.
  struct ClientCount {
    ClientCount() { ChangeClients(1); }
    // The destructor runs at every co_return, so no exit path has to lower the count itself.
    ~ClientCount() { ChangeClients(-1); }
  } counted;

  TSessionValues s;
  s.PeerIP = c.PeerIP();
  s.PeerPort = std::to_string(c.PeerPort());

  s.Header = co_await c.ReadLn();
  // After an empty header the other two lines are not awaited; the session goes straight to the
  // header check.
  if (!s.Header.empty()) {
    s.Word = co_await c.ReadLn();
    s.FileName = co_await c.ReadLn();
  }

  if (!HeaderExists(s.Header)) {
    co_await c.WriteLnNow("HDR");
    AddLog(s.PeerIP + ":" + s.PeerPort + "> Header check failed " + s.Header);
    co_return;
  }
  s.Prefix = s.PeerIP + ":" + s.PeerPort + ":" + s.Header;

  s.Home = GetHeaderHome(s.Header);
  if (!IsDirectory(s.Home)) {
    co_await c.WriteLnNow("ERR");
    AddLog(s.Prefix + "> Failed to locate home for header (" + s.Home + ").");
    co_return;
  }

  const std::string password = GetHeaderPassword(s.Header);
  // A header without a password skips the whole exchange: the client sees neither PAS nor OK.
  if (!password.empty()) {
    AddLog(s.Prefix + "> Waiting for password..");
    c.WriteLn("PAS");
    const std::string sent = co_await c.ReadLn();
    if (!SameSecret(sent, password)) {
      co_await c.WriteLnNow("ERR");
      AddLog(s.Prefix + "> Incorrect password");
      co_return;
    }
    co_await c.WriteLnNow("OK");
    AddLog(s.Prefix + "> Password ok.");
  }

  // Checked after the password, so a client without it gets ERR and does not learn that the count
  // is used up.
  if (GetHeaderLimit(s.Header) == 0) {
    co_await c.WriteLnNow("CNT");
    AddLog(s.Prefix + "> Download count exceeded.");
    co_return;
  }

  const bool inside = ResolveRequestPath(s.Home, s.FileName, s.Path);
  if (!inside) {
    // This path serves the log line only: `inside` is false, so the session ends below before
    // Dispatch.
    std::string name = s.FileName;
    ReplaceChar(name, '\\', '/');
    s.Path = MergePath(AddBackslash(s.Home), name);
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. A
  // path ending in a slash gives an empty name.
  s.Name = s.Path.substr(s.Path.rfind('/') + 1);
  const bool listing = s.Word == "GETLIST" || s.Word == "GETFOLDER";
  // The two listing words may name a folder, so they skip the test for a regular file, but not the
  // one for lying inside the home.
  if (!inside || (!listing && !IsFile(s.Path))) {
    co_await c.WriteLnNow("FNF");
    AddLog(s.Prefix + "> File \"" + s.Path + "\" does not exist.");
    co_return;
  }

  // True means the request was answered and nothing more is sent; false falls through to UCM.
  if (co_await Dispatch(c, s)) co_return;

  co_await c.WriteLnNow("UCM");
  AddLog(s.Prefix + "> Unregognized command " + s.Word);
}
