#include "server/storage/header_list_file.h"

#include "pack/Vela_strings.h"
#include "platform/fileinfo.h"
#include "platform/formatsettings.h"
#include "platform/inifile.h"

namespace {

const char* const kCountSection = "fileheaders";
// A count above this, or above what the file's size could hold, is damage,
// not a table: loading it would only fill memory with "readfailed" headers.
constexpr int32_t kMaxHeaderCount = 1000000;
// The smallest a header's section can be: "[fileheader0]" and a line end.
constexpr int64_t kMinSectionBytes = 14;

std::string SectionOf(size_t index) {
  return "fileheader" + std::to_string(index);
}

// Whether the file holds the whole table its count promises. The sections
// are written in order and their keys in a fixed order, so a list cut short
// (a crash of another writer, a disk that filled, a careless copy) always
// loses the end of the last promised section: the section itself, or the
// keys at its end, among them the password and the limit. Read with
// defaults, a lost password would open its header to everyone and a lost
// limit make it unlimited. So the last promised section must be there and
// hold every key any other section of the table holds. A key no section
// holds is no sign of damage: a list written by hand with only "hdr" and
// "home", or one older than the key, reads it as its default. Sections
// missing before the last give their defaults too.
bool Complete(const TIniFile& ini, size_t n) {
  if (n == 0) return true;
  static const char* const kKeys[] = {"hdr",    "count",      "home",     "lastfile", "lasttime",
                                      "lastip", "lastaction", "password", "limitcnt", "total"};
  const std::string last = SectionOf(n - 1);
  if (!ini.SectionExists(last)) return false;
  for (const char* key : kKeys) {
    if (ini.ValueExists(last, key)) continue;
    for (size_t i = 0; i + 1 < n; ++i)
      if (ini.ValueExists(SectionOf(i), key)) return false;
  }
  return true;
}

}  // namespace

THeaderFileRead ReadHeaderFile(const std::string& fileName) {
  THeaderFileRead read;
  const char sep = GetFormatSettings().DecimalSeparator;
  const TIniFile ini(fileName, TIniFileKind::Private);
  // A header file has its count section: anything else (a text file, an
  // empty one) is not a list to take headers from.
  if (!ini.FileFound()) {
    read.Error = fileName + " is missing or cannot be read";
    return read;
  }
  if (!ini.SectionExists(kCountSection)) {
    read.Error = fileName + " is no header list";
    return read;
  }
  const int32_t n = ini.ReadInteger(kCountSection, "fileheaders", 0);
  const int64_t size = PathInfo(fileName).Size;
  if (n < 0 || n > kMaxHeaderCount || int64_t{n} * kMinSectionBytes > size) {
    read.Error = fileName + " gives a damaged header count";
    return read;
  }
  if (!Complete(ini, static_cast<size_t>(n))) {
    read.Error = fileName + " is cut short";
    return read;
  }

  read.Records.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < read.Records.size(); ++i) {
    const std::string sec = SectionOf(i);
    TFileHeaderData& h = read.Records[i];
    h.Hdr = ini.ReadString(sec, "hdr", "readfailed");
    h.Count = ini.ReadInteger(sec, "count", 0);
    h.Home = ini.ReadString(sec, "home", "readfailed");
    h.LastFile = ini.ReadString(sec, "lastfile", "readfailed");
    double lastTime = 0;
    if (!TryStrToFloat(ini.ReadString(sec, "lasttime", ""), lastTime, sep)) lastTime = 0;
    h.LastTime = lastTime;
    h.LastIp = ini.ReadString(sec, "lastip", "readfailed");
    h.LastAction = ini.ReadString(sec, "lastaction", "readfailed");
    h.Password = ini.ReadString(sec, "password", "");
    h.LimitCnt = ini.ReadInteger(sec, "limitcnt", -1);
    // Only the low 32 bits are in the file, as a signed number.
    h.Total = ini.ReadInteger(sec, "total", 0);
  }
  return read;
}

bool WriteHeaderFile(const std::string& fileName, const std::vector<TFileHeaderData>& items,
                     std::string* error) {
  const char sep = GetFormatSettings().DecimalSeparator;
  TIniFile ini(fileName, TIniFileKind::Private);
  ini.WriteInteger(kCountSection, "fileheaders", static_cast<int32_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string sec = SectionOf(i);
    const TFileHeaderData& h = items[i];
    ini.WriteString(sec, "hdr", h.Hdr);
    ini.WriteInteger(sec, "count", h.Count);
    ini.WriteString(sec, "home", h.Home);
    ini.WriteString(sec, "lastfile", h.LastFile);
    ini.WriteString(sec, "lasttime", FloatToStr(h.LastTime, sep));
    ini.WriteString(sec, "lastip", h.LastIp);
    ini.WriteString(sec, "lastaction", h.LastAction);
    ini.WriteString(sec, "password", h.Password);
    ini.WriteInteger(sec, "limitcnt", h.LimitCnt);
    ini.WriteInteger(sec, "total", static_cast<int32_t>(static_cast<uint32_t>(h.Total)));
  }
  // Sections past the count are read by nothing, but a deleted header's
  // password would stay in them: they go.
  ini.EraseSections([n = items.size()](const std::string& name) {
    const std::string prefix = "fileheader";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    if (digits.size() > 1 && digits[0] == '0') return true;  // never one of ours
    return digits.size() > 9 || std::stoul(digits) >= n;
  });
  return ini.UpdateFile(error);
}

std::string HeaderListFileName(const std::string& folder) {
  return WithTrailingSlash(folder) + kHeaderListFileName;
}
