#include "platform/text.h"

#include <cstdint>
#include <cstring>

namespace {

bool Continuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return b >= low && b <= high;
}

}  // namespace

TUtf8Step Utf8Step(std::string_view text, size_t at) {
  if (at >= text.size()) return {};
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1, true};

  size_t need;
  char32_t code;
  // The range the second byte must fall in; it rules out overlong forms,
  // surrogates and code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    code = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {b0, 1, false};  // stray continuation byte, C0, C1, F5..FF
  }

  uint8_t taken = 1;
  for (size_t k = 1; k <= need; ++k) {
    if (at + k >= text.size()) return {b0, taken, false};
    const auto b = static_cast<unsigned char>(text[at + k]);
    if (k == 1 ? !Continuation(b, low, high) : !Continuation(b)) return {b0, taken, false};
    code = (code << 6) | (b & 0x3F);
    ++taken;
  }
  return {code, taken, true};
}

size_t Utf8Prefix(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t n = 0; n < count && at < text.size(); ++n) at += Utf8Step(text, at).Length;
  return at;
}

size_t Utf8CutBefore(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  size_t at = 0;
  for (;;) {
    const size_t next = at + Utf8Step(text, at).Length;
    if (next > maxBytes) return at;
    at = next;
  }
}

std::string_view TrimBlanks(std::string_view text, std::string_view blanks) {
  const size_t b = text.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  const size_t e = text.find_last_not_of(blanks);
  return text.substr(b, e - b + 1);
}

bool ParseDigits(std::string_view text, uint64_t max, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Past max, and so never past 64 bits.
    if (digit > max || v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

bool Unprintable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7F;
}

// Whether any of eight bytes may be unprintable: one below 0x20 (a tab
// too, which the caller judges byte by byte) or 0x7F. Log lines are checked
// whole at every line, eight bytes a step.
bool MayHoldUnprintable(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, 8);
  const uint64_t del = w ^ (kOnes * 0x7F);
  return (((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del)) & kHighs;
}

// The offset of the first unprintable byte of text from `at` on, or its size.
size_t FindUnprintable(std::string_view text, size_t at) {
  for (; at + 8 <= text.size(); at += 8) {
    if (!MayHoldUnprintable(text.data() + at)) continue;
    for (size_t k = at; k < at + 8; ++k)
      if (Unprintable(text[k])) return k;
  }
  for (; at < text.size(); ++at)
    if (Unprintable(text[at])) return at;
  return at;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  AppendPrintableText(out, text);
  return out;
}

bool IsPrintableText(std::string_view text) {
  return FindUnprintable(text, 0) == text.size();
}

void AppendPrintableText(std::string& out, std::string_view text) {
  const size_t from = out.size();
  out.append(text);
  // Read from `out`: `text` may have been part of it.
  const std::string_view added = std::string_view(out).substr(from);
  for (size_t i = FindUnprintable(added, 0); i < added.size(); i = FindUnprintable(added, i + 1))
    out[from + i] = '?';
}

std::string ToUsAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUsAscii(out, text);
  return out;
}

void AppendUsAscii(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t plain = i;
    // Eight bytes at a time while none has its top bit set.
    for (uint64_t word; plain + 8 <= text.size(); plain += 8) {
      std::memcpy(&word, text.data() + plain, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80) ++plain;
    out.append(text, i, plain - i);
    i = plain;
    if (i == text.size()) break;
    // One "?" per character, and one per invalid piece (Utf8Step).
    out += '?';
    i += Utf8Step(text, i).Length;
  }
}
