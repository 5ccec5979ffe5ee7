#include "server/protocol/request_path.h"

#include <cstring>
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
  // Resolving never lengthens a path: at most its leading '/' is added.
  out.resize(path.size() + 1);
  char* const begin = out.data();
  char* w = begin;
  if (absolute) *w++ = '/';
  char* const base = w;
  TComponents c;
  c.Folder = path.empty() || path.back() == '/';
  const char* const end = path.data() + path.size();
  const char* p = path.data();
  for (;;) {
    const char* q = p;
    while (q != end && *q != '/') ++q;
    const size_t size = static_cast<size_t>(q - p);
    const bool last = q == end;
    if (size == 2 && p[0] == '.' && p[1] == '.') {
      // Back to the separator before the last component, or to the start.
      if (c.Count > 0) {
        --c.Count;
        if (c.Count == 0) {
          w = base;
        } else {
          do --w;
          while (*w != '/');
        }
      }
      if (last) c.Folder = true;
    } else if (size == 1 && p[0] == '.') {
      if (last) c.Folder = true;
    } else if (size > 0) {
      if (c.Count++ > 0) *w++ = '/';
      std::memcpy(w, p, size);
      w += size;
    }
    if (last) break;
    p = q + 1;
  }
  out.resize(static_cast<size_t>(w - begin));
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
