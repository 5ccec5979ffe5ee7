// What the fuzz targets share: a scratch folder of their own and a file in
// it holding the input.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// A folder made once per process (left behind for a look after a crash).
inline const std::string& Scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tarnhold-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) abort();
    return std::string(made);
  }();
  return dir;
}

// Writes the input to `name` in the scratch folder; its path.
inline std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = Scratch() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
  return path;
}

}  // namespace fuzz
