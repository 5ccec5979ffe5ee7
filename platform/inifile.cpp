/*
 * Keeps an INI file in memory as raw lines grouped by section, so that a save gives back
 * everything that was not changed. A constructor runs Load, which hands the text to Parse; Parse
 * fills the sections and two levels of index, section name and then key, both in lower case. Reads
 * go through FindLine and cut the value out of the raw line each time, while writes alter the raw
 * lines and set FModified. UpdateFile joins the lines again and replaces the file only if
 * something changed and the load did not fail.
 */
#include "platform/inifile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "platform/atomicfile.h"
#include "platform/text.h"

namespace {

// Trimmed text as a string of its own: most callers cut it further.
std::string Trim(std::string_view s) {
  return std::string(TrimBlanks(s));
}


// A line break inside a name or value would end the line early and let the
// rest read as a line of its own (a key, or a whole section).
std::string OneLine(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

// The section name of a "[name]" line, or false when the line is none.
bool SectionName(const std::string& raw, std::string& name) {
  const std::string t = Trim(raw);
  if (t.empty() || t[0] != '[') return false;
  // A missing "]" is tolerated: "[ab" and "[ab] x" both give "ab", since the name runs to the
  // bracket or to the end of the line.
  const size_t close = t.find(']');
  name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// The key of a "key=value" line; empty for blank lines, comments and lines
// without "=".
std::string KeyOf(const std::string& raw) {
  const std::string t = Trim(raw);
  if (t.empty() || t[0] == ';') return std::string();
  const size_t eq = raw.find('=');
  if (eq == std::string::npos) return std::string();
  return Trim(raw.substr(0, eq));
}

// Expects a line in which KeyOf found a key, so "=" is there. Only the first "=" splits, and one
// matching pair of quotes goes after the trim: k = " a=b " gives a=b with its inner blanks kept.
std::string ValueOf(const std::string& raw) {
  const size_t eq = raw.find('=');
  std::string v = Trim(raw.substr(eq + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  if (v.size() > TIniFile::kMaxValueLength) {
    // Cut at a character boundary, so the value stays valid UTF-8.
    v.resize(Utf8CutBefore(v, TIniFile::kMaxValueLength));
  }
  return v;
}

bool HexDigit(char c, uint32_t& d) {
  if (c >= '0' && c <= '9')
    d = static_cast<uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f')
    d = static_cast<uint32_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    d = static_cast<uint32_t>(c - 'A' + 10);
  else
    return false;
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string fileName, mode_t newFileMode)
    : FFileName(std::move(fileName)), FNewFileMode(newFileMode) {
  Load();
}

TIniFile::TIniFile(std::string fileName, TIniFileKind kind)
    : FFileName(std::move(fileName)),
      FNewFileMode(kind == TIniFileKind::Private ? 0600 : 0644),
      FKind(kind) {
  Load();
}

void TIniFile::Load() {
  std::string text;
  const bool privateFile = FKind == TIniFileKind::Private;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. O_NOFOLLOW makes a link fail with ELOOP, which the
  // branch below tells apart from a real failure.
  const TFileDescriptor fd(::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                                         (privateFile ? O_NOFOLLOW : 0)));
  if (fd && ReadOpenFile(fd.Get(), text)) {
    FFound = true;
  } else if (errno == ELOOP && privateFile) {
    // A link at a private file's name is not the file: reads find nothing
    // and a save replaces the link.
  } else if (errno != ENOENT) {
    FLoadFailed = true;
  }
  // Runs after a failed read as well, because SectionFor and EraseSections need FSections[0] to
  // exist.
  Parse(text);
}

void TIniFile::Parse(const std::string& input) {
  FSections.assign(1, TSection{});
  FSectionIndex.clear();
  std::string text = input;
  // The mark would otherwise hide a section or key on the first line; UpdateFile puts it back in
  // front.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    FPrefix = text.substr(0, 3);
    text.erase(0, 3);
  }
  FMalformed = text.find('\0') != std::string::npos;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(start, end - start);
    // UpdateFile ends each line with CR LF, so a CR kept here would be doubled.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    start = end + 1;

    std::string name;
    if (SectionName(raw, name)) {
      TSection s;
      s.HeaderRaw = raw;
      FSections.push_back(std::move(s));
      // emplace leaves an existing entry alone, so of two sections with one name the first answers
      // the lookups; the second stays in FSections and is saved as it was.
      FSectionIndex.emplace(AsciiLower(name), FSections.size() - 1);
      continue;
    }
    TSection& s = FSections.back();
    std::string keyLower = AsciiLower(KeyOf(raw));
    TLine line{std::move(raw), std::move(keyLower)};
    // Lines.size() is the position this line is about to get, so the entry has to be made before
    // the push_back.
    if (!line.KeyLower.empty()) s.Keys.emplace(line.KeyLower, s.Lines.size());
    s.Lines.push_back(std::move(line));
  }
}

// The pointer goes into FSections and holds only until the next write or erase.
const TIniFile::TLine* TIniFile::FindLine(const std::string& section,
                                          const std::string& key) const {
  const auto si = FSectionIndex.find(AsciiLower(Trim(section)));
  if (si == FSectionIndex.end()) return nullptr;
  const TSection& s = FSections[si->second];
  const auto ki = s.Keys.find(AsciiLower(Trim(key)));
  return ki == s.Keys.end() ? nullptr : &s.Lines[ki->second];
}

bool TIniFile::SectionExists(const std::string& section) const {
  return FSectionIndex.count(AsciiLower(Trim(section))) != 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindLine(section, key) != nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  const TLine* line = FindLine(section, key);
  return line ? ValueOf(line->Raw) : def;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t def) const {
  const TLine* line = FindLine(section, key);
  int32_t v;
  if (line == nullptr || !TryParseInteger(ValueOf(line->Raw), v)) return def;
  return v;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::TryParseInteger(const std::string& input, int32_t& value) {
  const std::string text = Trim(input);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return false;

  if (hex) {
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
      uint32_t d;
      if (!HexDigit(text[i], d)) return false;
      v = v * 16 + d;
      if (v > 0xFFFFFFFFu) return false;
    }
    uint32_t bits = static_cast<uint32_t>(v);
    // Negation wraps modulo 2^32: "-$1" becomes FFFFFFFF, which reads as -1.
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }

  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Lets 2147483648 through because the sign is applied later: with a minus it is INT32_MIN,
    // without one the range check below refuses it.
    if (v > int64_t{1} << 31) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Finds the section or appends it at the end. The reference holds only until FSections grows or is
// rebuilt.
TIniFile::TSection& TIniFile::SectionFor(const std::string& section) {
  const std::string name = Trim(OneLine(section));
  const auto si = FSectionIndex.find(AsciiLower(name));
  if (si != FSectionIndex.end()) return FSections[si->second];

  // A blank line sets a new section apart from the one before it.
  const TSection& last = FSections.back();
  const bool fileEmpty = FSections.size() == 1 && last.Lines.empty();
  if (!fileEmpty && (last.Lines.empty() || !Trim(last.Lines.back().Raw).empty()))
    FSections.back().Lines.push_back(TLine{});
  TSection s;
  s.HeaderRaw = "[" + name + "]";
  FSections.push_back(std::move(s));
  FSectionIndex.emplace(AsciiLower(name), FSections.size() - 1);
  FModified = true;
  return FSections.back();
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  TSection& s = SectionFor(section);
  const std::string name = Trim(OneLine(key));
  const std::string keyLower = AsciiLower(name);
  const auto ki = s.Keys.find(keyLower);
  if (ki != s.Keys.end()) {
    TLine& line = s.Lines[ki->second];
    // Overwritten where it stands, under the name the file gave it.
    const std::string raw = KeyOf(line.Raw) + "=" + OneLine(value);
    if (raw != line.Raw) {
      line.Raw = raw;
      FModified = true;
    }
    return;
  }
  // After the section's last line that is not blank, so the blank lines
  // that part it from the next section stay behind the new key.
  size_t at = s.Lines.size();
  while (at > 0 && Trim(s.Lines[at - 1].Raw).empty()) --at;
  s.Lines.insert(s.Lines.begin() + static_cast<std::ptrdiff_t>(at),
                 TLine{name + "=" + OneLine(value), keyLower});
  // Only blank lines moved, and they hold no keys, so the index stays true.
  s.Keys.emplace(keyLower, at);
  FModified = true;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

// Each named section is offered, duplicates one by one; the lines before any section always stay.
// Dropping one shifts those after it, so the section index is rebuilt, while the key indexes count
// within their own section and move along unchanged.
void TIniFile::EraseSections(const std::function<bool(const std::string& nameLower)>& drop) {
  std::vector<TSection> kept;
  kept.push_back(std::move(FSections[0]));
  FSectionIndex.clear();
  for (size_t i = 1; i < FSections.size(); ++i) {
    std::string name;
    SectionName(FSections[i].HeaderRaw, name);
    const std::string lower = AsciiLower(name);
    if (drop(lower)) {
      FModified = true;
      continue;
    }
    kept.push_back(std::move(FSections[i]));
    FSectionIndex.emplace(lower, kept.size() - 1);
  }
  FSections = std::move(kept);
}

bool TIniFile::UpdateFile(std::string* error) {
  auto fail = [&] {
    if (error != nullptr) *error = "Unable to write to " + FFileName;
    return false;
  };
  // Comes before the FModified test, so after a failed load this returns false even with nothing
  // to write.
  if (FLoadFailed) return fail();
  if (!FModified) return true;
  std::string text = FPrefix;
  for (size_t i = 0; i < FSections.size(); ++i) {
    const TSection& s = FSections[i];
    if (i > 0) text += s.HeaderRaw + "\r\n";
    for (const TLine& line : s.Lines) text += line.Raw + "\r\n";
  }
  const bool written = FKind == TIniFileKind::Private
                           ? ReplacePrivateFile(FFileName, text)
                           : ReplaceFileContents(FFileName, text, FNewFileMode);
  if (!written) return fail();
  // Cleared only after a successful save, so a failed one can be tried again with the changes
  // still pending.
  FModified = false;
  FFound = true;
  return true;
}
