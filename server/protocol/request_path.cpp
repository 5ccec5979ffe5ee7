#include "server/protocol/request_path.h"

#include <vector>

#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"

namespace {

// Splits a path into its components with "." and ".." resolved. ".." at the
// root stays at the root, as the kernel treats it.
std::vector<std::string> Components(const std::string& path, bool& endsAsFolder) {
  std::vector<std::string> parts;
  size_t i = 0;
  endsAsFolder = path.empty() || path.back() == '/';
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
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

std::string JoinRequestName(const std::string& home, const std::string& fileName) {
  std::string name = fileName;
  ReplaceChar(name, '\\', '/');
  return MergePath(WithTrailingSlash(home), name);
}

bool ResolveRequestPath(const std::string& home, const std::string& fileName, std::string& path,
                        std::string* beneath) {
  const std::string merged = JoinRequestName(home, fileName);

  bool homeFolder = false, folder = false;
  const bool absolute = !home.empty() && home[0] == '/';
  const std::vector<std::string> homeParts = Components(home, homeFolder);
  const std::vector<std::string> parts = Components(merged, folder);
  if ((!merged.empty() && merged[0] == '/') != absolute) return false;
  if (parts.size() < homeParts.size()) return false;
  for (size_t k = 0; k < homeParts.size(); ++k)
    if (parts[k] != homeParts[k]) return false;

  path = Join(parts, absolute);
  // The home itself is a folder, whatever the name looked like; a listing
  // of it must list the home and not its parent.
  const bool isFolder = folder || parts.size() == homeParts.size();
  if (isFolder && (path.empty() || path.back() != '/')) path += '/';
  if (beneath != nullptr) {
    const std::vector<std::string> below(
        parts.begin() + static_cast<std::ptrdiff_t>(homeParts.size()), parts.end());
    *beneath = Join(below, false);
    if (isFolder && !beneath->empty()) *beneath += '/';
  }
  return true;
}

std::string ContainingFolder(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : name.substr(0, slash);
}
