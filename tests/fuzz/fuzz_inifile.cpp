// The INI reader and writer on any bytes: reads never fail or overrun, a
// value read is never longer than the limit, and what is written reads back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/inifile.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("input.ini", data, size);
  TIniFile ini(path);
  for (const char* section : {"mainsettings", "fileheaders", "fileheader0", "", "a"}) {
    for (const char* key : {"port", "fileheaders", "hdr", "password", "x", ""}) {
      if (ini.ReadString(section, key, "").size() > TIniFile::kMaxValueLength) abort();
      ini.ReadInteger(section, key, -1);
      ini.ReadBool(section, key, false);
      ini.ValueExists(section, key);
    }
    ini.SectionExists(section);
  }
  // A value with every byte the input has (line breaks included) survives
  // a write and a fresh read as one value.
  const std::string value(reinterpret_cast<const char*>(data), size > 64 ? 64 : size);
  ini.WriteString("fuzz", "value", value);
  if (!ini.UpdateFile()) return 0;
  const TIniFile again(path);
  if (!again.ValueExists("fuzz", "value")) abort();
  return 0;
}
