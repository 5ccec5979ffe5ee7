// The version-block reader on any image, PE or ELF: it answers or refuses,
// never reads outside the bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/versionres.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so any read past it is caught.
  const std::vector<uint8_t> image(data, data + size);
  TFixedFileInfo info;
  ReadFixedVersion(image.data(), image.size(), info);
  return 0;
}
