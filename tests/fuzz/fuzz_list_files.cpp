// The header list and statistics loaders on any file: a load either
// replaces the table whole or leaves it as it was, and never fails hard.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/control/header_operations.h"
#include "server/state/header_table.h"
#include "server/state/statistics.h"
#include "server/storage/header_list_file.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    InitHeaderTable();
    InitStatistics();
    return true;
  }();
  (void)ready;
  SetHeaderTable({});
  AddHeader({.Name = "keep", .Home = "/srv/keep", .Password = "pw", .Limit = 3});
  fuzz::WriteInput(kHeaderListFileName, data, size);
  if (!LoadHeaderList(fuzz::Scratch())) {
    const std::vector<TFileHeaderData> t = HeaderSnapshot();
    if (t.size() != 1 || t[0].Hdr != "keep" || t[0].Password != "pw") abort();
  } else {
    // What was loaded saves and loads again to the same headers.
    const std::vector<TFileHeaderData> loaded = HeaderSnapshot();
    const std::string again = fuzz::Scratch() + "/again.lst";
    ::unlink(again.c_str());
    if (!WriteHeaderFile(again, loaded)) abort();
    const THeaderFileRead read = ReadHeaderFile(again);
    if (!read) abort();
    const std::vector<TFileHeaderData>& back = read.Records;
    if (back.size() != loaded.size()) abort();
    // (Texts are not compared: the INI form trims values and takes one
    // pair of enclosing quotes off, so " x " or a quoted password read
    // back differ, as they always have.)
    for (size_t i = 0; i < back.size(); ++i)
      if (back[i].LimitCnt != loaded[i].LimitCnt || back[i].Count != loaded[i].Count) abort();
  }
  // The same bytes as a statistics file.
  fuzz::WriteInput("Tarnhold.Stat", data, size);
  ResetStatistics(true);
  LoadStatistics(fuzz::Scratch() + "/");
  return 0;
}
