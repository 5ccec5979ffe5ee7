#include "pack/Vela_files.h"

#include "pack/Vela_strings.h"

std::string MergePath(const std::string& folder, const std::string& name) {
  const std::string f = LowerCaseNordic(folder);
  const std::string n = LowerCaseNordic(name);
  // The bound is the length of the name: a tail of the folder that starts at
  // or after that position is never folded.
  for (size_t i = 0; i + 1 < name.size() && i < folder.size(); ++i) {
    const size_t tail = f.size() - i;
    if (n.compare(0, tail, f, i, tail) == 0) return folder.substr(0, i) + name;
  }
  return folder + name;
}
