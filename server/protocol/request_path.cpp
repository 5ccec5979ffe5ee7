#include "server/protocol/request_path.h"

#include <string_view>

#include "pack/Vela_files.h"

namespace {

// JoinRequestName into `out`, whose room is used again.
void JoinRequestNameInto(const std::string& home, const std::string& fileName, std::string& out) {
  out.assign(home);
  if (!out.empty() && out.back() != '/') out += '/';
  const size_t folder = out.size();
  out += fileName;
  for (size_t i = folder; i < out.size(); ++i)
    if (out[i] == '\\') out[i] = '/';
  const std::string_view text(out);
  const size_t keep = MergePathKeeps(text.substr(0, folder), text.substr(folder));
  out.erase(keep, folder - keep);
}

struct TComponents {
  size_t Count = 0;     // components left after "." and ".."
  bool Folder = false;  // the path names a folder
};

// The path's components with "." and ".." resolved, written to `out` one
// '/' apart, after a leading '/' when `absolute`. ".." at the root stays at
// the root, as the kernel treats it. A path names a folder when it is empty
// or ends with '/', "." or "..".
TComponents Resolve(std::string_view path, bool absolute, std::string& out) {
  out.clear();
  if (absolute) out += '/';
  const size_t base = out.size();
  TComponents c;
  c.Folder = path.empty() || path.back() == '/';
  for (size_t i = 0; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    const bool last = j == path.size();
    if (part == "..") {
      if (c.Count > 0) out.resize(--c.Count == 0 ? base : out.rfind('/', out.size() - 1));
      if (last) c.Folder = true;
    } else if (part == ".") {
      if (last) c.Folder = true;
    } else if (!part.empty()) {
      if (c.Count++ > 0) out += '/';
      out += part;
    }
    i = j + 1;
  }
  return c;
}

}  // namespace

std::string JoinRequestName(const std::string& home, const std::string& fileName) {
  std::string name;
  JoinRequestNameInto(home, fileName, name);
  return name;
}

bool ResolveRequestPath(const std::string& home, const std::string& fileName, std::string& path,
                        std::string* beneath) {
  // One pass over each text; the joined name and the resolved home are
  // kept in the thread's own room, which every request uses again. The
  // home is mostly the one of the request before, resolved already.
  thread_local std::string merged, lastHome, homePath;
  thread_local TComponents homeParts;
  JoinRequestNameInto(home, fileName, merged);
  const bool absolute = !home.empty() && home[0] == '/';
  if ((!merged.empty() && merged[0] == '/') != absolute) return false;
  if (homePath.empty() || home != lastHome) {
    homeParts = Resolve(home, absolute, homePath);
    lastHome = home;
  }
  std::string resolved;
  resolved.reserve(merged.size() + 1);
  const TComponents parts = Resolve(merged, absolute, resolved);
  // Inside when the home's components begin the path's: the resolved home
  // begins the resolved path and ends at one of its separators.
  if (parts.Count < homeParts.Count || resolved.compare(0, homePath.size(), homePath) != 0 ||
      (homeParts.Count > 0 && resolved.size() > homePath.size() &&
       resolved[homePath.size()] != '/'))
    return false;

  // The home itself is a folder, whatever the name looked like; a listing
  // of it must list the home and not its parent.
  const bool isFolder = parts.Folder || parts.Count == homeParts.Count;
  if (isFolder && (resolved.empty() || resolved.back() != '/')) resolved += '/';
  if (beneath != nullptr) {
    if (parts.Count == homeParts.Count)
      beneath->clear();
    else
      beneath->assign(resolved, homeParts.Count == 0 ? (absolute ? 1 : 0) : homePath.size() + 1);
  }
  path = std::move(resolved);
  return true;
}

std::string ContainingFolder(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : name.substr(0, slash);
}
