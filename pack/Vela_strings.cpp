#include "pack/Vela_strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/atomicfile.h"
#include "platform/formatsettings.h"
#include "platform/text.h"

std::string SizeToText(int64_t n) {
  constexpr int64_t kGB = int64_t{1} << 30, kMB = int64_t{1} << 20, kKB = 1024;
  if (n / kGB > 0) return FormatFixed(static_cast<double>(n) / kGB, 2) + " GB";
  if (n / kMB > 0) return FormatFixed(static_cast<double>(n) / kMB, 2) + " MB";
  if (n / kKB > 0) return FormatFixed(static_cast<double>(n) / kKB, 2) + " KB";
  return IntToDigits(0, n) + " Byte(s)";
}

std::string DurationToText(double days) {
  if (days == 0.0) return "0:00:00";
  // Whole milliseconds first: a span of exactly 26:03:04 is stored a hair
  // below that, and truncating it straight to seconds would show 26:03:03.
  const int64_t s = std::llround(days * 86400000.0) / 1000;
  return std::to_string(s / 3600) + ":" + IntToDigits(2, (s / 60) % 60) + ":" +
         IntToDigits(2, s % 60);
}

std::string IntToDigits(int32_t k, int64_t v) {
  char buf[48];
  if (k < 1)
    std::snprintf(buf, sizeof buf, "%" PRId64, v);
  else
    std::snprintf(buf, sizeof buf, "%.*" PRId64, k > 40 ? 40 : k, v);
  return buf;
}

void ReplaceChar(std::string& s, char find, char put) {
  for (char& c : s)
    if (c == find) c = put;
}

int PosFrom(const std::string& sub, const std::string& s, bool ignoreCase, int from) {
  if (sub.empty()) return 0;
  size_t offset = 0;
  if (from >= 2) {
    if (static_cast<size_t>(from) > s.size()) return 0;
    offset = static_cast<size_t>(from) - 1;
  }
  const std::string hay = ignoreCase ? LowerCaseNordic(s) : s;
  const std::string needle = ignoreCase ? LowerCaseNordic(sub) : sub;
  const size_t at = hay.find(needle, offset);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

namespace {

// Splits UTF-8 text into characters, so that "?" stands for one character
// and not one byte. An invalid piece (platform/text.h) is a character of its
// own, kept apart from every real character and from other pieces.
std::vector<char32_t> Characters(const std::string& s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const TUtf8Step step = Utf8Step(s, i);
    if (step.Valid) {
      out.push_back(step.Code);
    } else {
      char32_t piece = 0x80000000u | (char32_t{step.Length} << 24);
      for (size_t k = 0; k < step.Length; ++k)
        piece |= char32_t{static_cast<unsigned char>(s[i + k])} << (8 * (2 - k));
      out.push_back(piece);
    }
    i += step.Length;
  }
  return out;
}

class Matcher {
 public:
  Matcher(std::vector<char32_t> a, std::vector<char32_t> b)
      : a_(std::move(a)), b_(std::move(b)), memo_((a_.size() + 1) * (b_.size() + 1), 0) {}

  bool Match(size_t i, size_t j) {
    // The recursion only ever asks about suffixes, so remembering each pair
    // keeps masks with many stars from taking exponential time.
    uint8_t& m = memo_[i * (b_.size() + 1) + j];
    if (m == 0) m = MatchFrom(i, j) ? 1 : 2;
    return m == 1;
  }

 private:
  static constexpr char32_t kStar = U'*', kAny = U'?';

  static bool OnlyStars(const std::vector<char32_t>& t, size_t from) {
    for (size_t k = from; k < t.size(); ++k)
      if (t[k] != kStar) return false;
    return true;
  }

  bool MatchFrom(size_t i, size_t j) {
    const size_t n = a_.size(), m = b_.size();
    // An empty text matches only a text of stars: "*.*" must not match "".
    if (i == n && j == m) return true;
    if (i == n) return OnlyStars(b_, j);
    if (j == m) return OnlyStars(a_, i);
    bool result = true;
    while (result && i < n && j < m) {
      if (a_[i] == kAny || b_[j] == kAny) {
        ++i;
        ++j;
      } else if (a_[i] == kStar) {
        ++i;
        if (i == n) {
          j = m;
        } else {
          result = false;
          for (size_t k = j; k < m; ++k) {
            if (Match(i, k)) {
              result = true;
              i = n;
              j = m;
              break;
            }
          }
        }
      } else if (b_[j] == kStar) {
        ++j;
        if (j == m) {
          i = n;
        } else {
          result = false;
          for (size_t k = i; k < n; ++k) {
            if (Match(k, j)) {
              result = true;
              i = n;
              j = m;
              break;
            }
          }
        }
      } else if (a_[i] == b_[j]) {
        ++i;
        ++j;
      } else {
        result = false;
      }
    }
    if (i >= n) {
      while (j < m && b_[j] == kStar) ++j;
      if (j < m) result = false;
    }
    if (j >= m) {
      while (i < n && a_[i] == kStar) ++i;
      if (i < n) result = false;
    }
    return result;
  }

  std::vector<char32_t> a_, b_;
  std::vector<uint8_t> memo_;  // 0 unknown, 1 match, 2 no match
};

}  // namespace

bool WildcardMatch(const std::string& a, const std::string& b) {
  Matcher m(Characters(UpperCaseNordic(a)), Characters(UpperCaseNordic(b)));
  return m.Match(0, 0);
}

namespace {

// CR LF, LF or a lone CR ends a line; a zero byte ends the text.
void SplitTextLines(std::string& data, std::vector<std::string>& lines) {
  const size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(data.substr(start));
      break;
    }
    lines.push_back(data.substr(start, end - start));
    if (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

}  // namespace

bool LoadTextLines(const std::string& fileName, std::vector<std::string>& lines) {
  return LoadTextLines(
      [&fileName] {
        // Non-blocking: a FIFO must not hold the reader until a writer comes.
        return TFileDescriptor(
            ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      },
      lines);
}

bool LoadTextLines(const std::function<TFileDescriptor()>& open, std::vector<std::string>& lines) {
  lines.clear();
  std::string data;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const TFileDescriptor fd = open();
    // A missing file will not appear by waiting for it.
    if (!fd && (errno == ENOENT || errno == ENOTDIR)) return false;
    if (!fd) continue;
    struct stat st {};
    // A folder, a FIFO or a device holds no text lines; reading one is a
    // failure, not an empty text.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!ReadOpenFile(fd.Get(), data)) continue;
    SplitTextLines(data, lines);
    return true;
  }
  return false;
}

bool CountTextLines(int fd, int64_t& count) {
  count = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The rules of SplitTextLines, one piece at a time, so a file of any size
  // costs one buffer.
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  bool partial = false, afterCr = false;
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.get(), 1 << 16, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    at += n;
    for (const char* p = buf.get(); p < buf.get() + n; ++p) {
      const char c = *p;
      if (c == '\0') {
        if (partial) ++count;
        return true;
      }
      if (c == '\n') {
        if (!afterCr) ++count;
        partial = afterCr = false;
      } else if (c == '\r') {
        ++count;
        partial = false;
        afterCr = true;
      } else {
        partial = true;
        afterCr = false;
      }
    }
  }
  if (partial) ++count;
  return true;
}

bool LoadTextFile(const std::string& fileName, std::string& text) {
  std::vector<std::string> lines;
  const bool ok = LoadTextLines(fileName, lines);
  text.clear();
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return ok;
}

std::string Concat(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view piece : pieces) out += piece;
  return out;
}

std::string WithTrailingSlash(const std::string& s) {
  if (s.empty() || s.back() == '/') return s;
  return s + '/';
}

namespace {

// In UTF-8 the four Nordic pairs differ only in the second byte after 0xC3.
std::string FoldNordic(const std::string& s, bool toLower) {
  std::string out = s;
  for (size_t i = 0; i < out.size();) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if (toLower && c >= 'A' && c <= 'Z')
        out[i] = static_cast<char>(c + 32);
      else if (!toLower && c >= 'a' && c <= 'z')
        out[i] = static_cast<char>(c - 32);
      ++i;
      continue;
    }
    const TUtf8Step step = Utf8Step(out, i);
    const char32_t u = step.Code;
    if (step.Valid && toLower && (u == U'Å' || u == U'Ä' || u == U'Ö' || u == U'Ü'))
      out[i + 1] = static_cast<char>(static_cast<unsigned char>(out[i + 1]) + 0x20);
    else if (step.Valid && !toLower && (u == U'å' || u == U'ä' || u == U'ö' || u == U'ü'))
      out[i + 1] = static_cast<char>(static_cast<unsigned char>(out[i + 1]) - 0x20);
    i += step.Length;
  }
  return out;
}

}  // namespace

std::string LowerCaseNordic(const std::string& s) {
  return FoldNordic(s, true);
}

std::string UpperCaseNordic(const std::string& s) {
  return FoldNordic(s, false);
}
