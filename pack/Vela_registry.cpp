#include "pack/Vela_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/atomicfile.h"

namespace {

// The entry's file, or empty when the name cannot be one file name in the
// folder (a name is never a path).
std::string EntryPath(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos)
    return {};
  return SystemAutostartFolder() + "/" + name + ".desktop";
}

// The escapes of a desktop entry's string value; a line break inside the
// value would end the key.
std::string EscapeStringValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string SystemAutostartFolder() {
  // The first absolute entry counts; relative entries are invalid by the
  // base directory rules and are skipped.
  std::string first;
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS")) {
    std::string all = dirs;
    size_t start = 0;
    while (start <= all.size()) {
      const size_t end = std::min(all.find(':', start), all.size());
      const std::string entry = all.substr(start, end - start);
      if (!entry.empty() && entry[0] == '/') {
        first = entry;
        break;
      }
      start = end + 1;
    }
  }
  if (first.empty()) first = "/etc/xdg";
  while (first.size() > 1 && first.back() == '/') first.pop_back();
  return (first == "/" ? std::string() : first) + "/autostart";
}

std::string DesktopExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a lone % would start a field code
    quoted += c;
  }
  quoted += '"';
  return EscapeStringValue(quoted);
}

TVela_registry::TVela_registry() = default;

bool TVela_registry::AddToRun(const std::string& name, const std::string& fileName,
                              const std::vector<std::string>& arguments) {
  if (fileName.empty() || access(fileName.c_str(), F_OK) != 0) return false;
  const std::string entry = EntryPath(name);
  if (entry.empty()) return false;

  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(fileName, ec);
  if (ec) return false;
  std::filesystem::create_directories(SystemAutostartFolder(), ec);
  if (ec) return false;

  std::string exec = DesktopExecArgument(full.lexically_normal().string());
  for (const std::string& a : arguments) exec += " " + DesktopExecArgument(a);
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      EscapeStringValue(name) +
      "\n"
      "Exec=" +
      exec +
      "\n"
      "Terminal=false\n";
  return ReplaceFileContents(entry, text, 0644);
}

bool TVela_registry::RemoveFromRun(const std::string& name) {
  const std::string entry = EntryPath(name);
  if (entry.empty() || !IsRegularFile(entry)) return false;
  return unlink(entry.c_str()) == 0;
}

bool TVela_registry::IsInRun(const std::string& name) {
  const std::string entry = EntryPath(name);
  return !entry.empty() && IsRegularFile(entry);
}
