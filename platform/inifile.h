// INI files with the rules of the classic private-profile functions: section
// and key names without regard to case, values stored verbatim, read values
// trimmed, unquoted and cut at 2047 bytes, integers in decimal or "$"/"0x"
// hexadecimal, CR LF lines.
//
// The file is read once when the object is made; reads and writes work on
// that copy, and UpdateFile() puts the changes on disk in one step (a
// temporary file renamed over the old one). Everything the program did not
// write - other sections, other keys, comments, blank lines - stays where it
// stood; a new key goes to the end of its section and a new section to the
// end of the file.
//
// One thread at a time per object; the file itself is replaced in one step,
// so readers in other processes see the old or the new contents.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// How a file is read and written.
enum class TIniFileKind {
  // An existing file keeps its permission bits and owner; a symbolic link
  // at the name is followed.
  Shared,
  // A file holding secrets: every save leaves it readable by its writer
  // only (0600, owned by the writer), and a symbolic link at its name is
  // never followed: it reads as no file, and a save puts the file in its
  // place.
  Private,
};

class TIniFile {
 public:
  // Longest value a read returns, in bytes.
  static constexpr size_t kMaxValueLength = 2047;

  // Reads the file; a missing file reads as empty. `newFileMode` is the
  // permission of the file when UpdateFile() has to create it.
  explicit TIniFile(std::string fileName, mode_t newFileMode = 0644);
  TIniFile(std::string fileName, TIniFileKind kind);

  const std::string& FileName() const { return FFileName; }
  // True when the file existed and was read.
  bool FileFound() const { return FFound; }
  // True when the file exists but could not be read; UpdateFile() then
  // refuses, so an unreadable file is never replaced by a partial copy.
  bool LoadFailed() const { return FLoadFailed; }
  // True when the file is no text: it holds a zero byte. A line that is
  // neither blank, a comment, a section nor "key=value" is no damage: it
  // is skipped by the reads and kept as it stands.
  bool Malformed() const { return FMalformed; }
  bool Modified() const { return FModified; }

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // The value, trimmed, without enclosing quotes and cut at kMaxValueLength
  // bytes; `def` when the key is missing. An empty value stays empty.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal, "$1F" or "0x1F" (with an optional sign); anything else, an
  // empty value, a missing key or a number outside 32 bits gives `def`.
  // Hexadecimal up to FFFFFFFF is taken as the 32-bit pattern ($FFFFFFFF
  // is -1).
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  // Any non-zero number is true.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Line breaks and NUL bytes in names or values would end the line and
  // start another; each becomes a blank.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  // "1" or "0".
  void WriteBool(const std::string& section, const std::string& key, bool value);

  // Removes every section whose name, in lower case, `drop` accepts, with
  // all its lines (comments among them).
  void EraseSections(const std::function<bool(const std::string& nameLower)>& drop);

  // Writes the changes (nothing when there are none). False, with
  // "Unable to write to <file>" in `error`, when the file cannot be written.
  bool UpdateFile(std::string* error = nullptr);

  // Parses an integer by the rules of ReadInteger.
  static bool TryParseInteger(const std::string& text, int32_t& value);

 private:
  struct TLine {
    std::string Raw;       // as in the file, without the line end
    std::string KeyLower;  // empty when the line holds no key
  };
  struct TSection {
    std::string HeaderRaw;  // "[name]" line; empty for the lines before any section
    std::vector<TLine> Lines;
    std::unordered_map<std::string, size_t> Keys;  // first line of each key
  };

  void Load();
  void Parse(const std::string& text);
  const TLine* FindLine(const std::string& section, const std::string& key) const;
  TSection& SectionFor(const std::string& section);

  std::string FFileName;
  mode_t FNewFileMode;
  TIniFileKind FKind = TIniFileKind::Shared;
  bool FFound = false;
  bool FLoadFailed = false;
  bool FMalformed = false;
  bool FModified = false;
  std::string FPrefix;              // a byte-order mark, kept as found
  std::vector<TSection> FSections;  // FSections[0] holds the lines before any section
  std::unordered_map<std::string, size_t> FSectionIndex;  // first section of each name
};
