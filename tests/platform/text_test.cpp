/*
 * Tests the text helpers and the way INI values are cut at their length limit. The first three
 * tests share one table, in which each case gives raw bytes and the pieces they must split into,
 * so stepping, conversion to ASCII and INI cutting are all held to the same split. The other tests
 * give trimming, digit parsing and the printable-text functions literal or generated input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/inifile.h"
#include "platform/text.h"
#include "tests/support/testutil.h"
#include "tests/support/utf8_cases.h"

using testutil::Utf8Cases;

TEST(Utf8, StepsThroughEveryPiece) {
  for (const auto& c : Utf8Cases()) {
    size_t at = 0;
    for (const auto& piece : c.Pieces) {
      const TUtf8Step step = Utf8Step(c.Bytes, at);
      EXPECT_EQ(step.Length, piece.Length) << c.Name << " at " << at;
      EXPECT_EQ(step.Valid, piece.Valid) << c.Name << " at " << at;
      // A step of zero would keep the walk on the same byte, so it counts as one and the next
      // piece is still tried further on.
      at += step.Length == 0 ? 1 : step.Length;
    }
    EXPECT_EQ(at, c.Bytes.size()) << c.Name;
    EXPECT_EQ(Utf8Step(c.Bytes, c.Bytes.size()).Length, 0) << c.Name;
    EXPECT_EQ(Utf8Prefix(c.Bytes, c.Pieces.size()), c.Bytes.size()) << c.Name;
  }
  // The payload bits 0x2, 0x02 and 0x2C join to 0x20AC; the next line does the same for the
  // highest code point.
  EXPECT_EQ(Utf8Step("\xE2\x82\xAC", 0).Code, U'€');
  EXPECT_EQ(Utf8Step("\xF4\x8F\xBF\xBF", 0).Code, char32_t{0x10FFFF});
}

// One "?" per piece that is not plain ASCII.
TEST(Utf8, UsAsciiConversionGivesOneMarkPerPiece) {
  for (const auto& c : Utf8Cases()) {
    std::string expected;
    size_t at = 0;
    for (const auto& piece : c.Pieces) {
      const bool ascii = piece.Valid && piece.Length == 1;
      expected += ascii ? c.Bytes[at] : '?';
      at += piece.Length;
    }
    EXPECT_EQ(ToUsAscii(c.Bytes), expected) << c.Name;
  }
}

// A value longer than the limit loses whole pieces only, wherever the limit
// falls inside the text.
TEST(Utf8, IniValuesAreCutBetweenPieces) {
  testutil::TempDir dir;
  const std::string file = dir.Path() + "/cut.ini";
  for (const auto& c : Utf8Cases()) {
    for (size_t room = 1; room <= 4; ++room) {
      const std::string lead(TIniFile::kMaxValueLength - room, 'x');
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before TIniFile opens it.
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          << "[s]\r\nv=" << lead << c.Bytes << "z\r\n";
      size_t kept = 0;
      for (const auto& piece : c.Pieces) {
        if (kept + piece.Length > room) break;
        kept += piece.Length;
      }
      // With a three-byte character and room 4, kept goes from 3 to 4; with room 2 the character
      // does not fit and only the lead remains.
      if (kept == c.Bytes.size() && kept < room) kept += 1;  // the "z" fits too
      const std::string expected = lead + (c.Bytes + "z").substr(0, kept);
      EXPECT_EQ(TIniFile(file).ReadString("s", "v", "?"), expected) << c.Name << ", room " << room;
    }
  }
}

TEST(TrimBlanks, TakesBlanksFromBothEndsOnly) {
  EXPECT_EQ(TrimBlanks(" \t a b \t "), "a b");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks(""), "");
  // Line ends are not blanks by default; the next case names them in the second argument.
  EXPECT_EQ(TrimBlanks("\r\nx\r\n"), "\r\nx\r\n");
  EXPECT_EQ(TrimBlanks("\r\nx \n", " \r\n"), "x");
  EXPECT_EQ(AsciiLower("AbC-Å"), "abc-Å");
}

TEST(ParseDigits, DigitsOnlyUpToTheLimit) {
  constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();
  const struct {
    const char* Text;
    uint64_t Max;
    bool Ok;
    uint64_t Value;
  } cases[] = {
      {"0", 65535, true, 0},
      {"65535", 65535, true, 65535},
      {"00080", 65535, true, 80},
      {"65536", 65535, false, 0},
      {"5", 0, false, 0},  // a digit above the limit itself
      {"18446744073709551615", kTop, true, kTop},
      {"18446744073709551616", kTop, false, 0},  // one past 64 bits
      {"99999999999999999999", kTop, false, 0},
      {"", 65535, false, 0},
      {"+1", 65535, false, 0},
      {"-1", 65535, false, 0},
      {" 1", 65535, false, 0},
      {"1 ", 65535, false, 0},
      {"1a", 65535, false, 0},
  };
  for (const auto& c : cases) {
    // An arbitrary start value that no case expects, so a write on refusal shows up.
    uint64_t value = 12345;
    EXPECT_EQ(ParseDigits(c.Text, c.Max, value), c.Ok) << '"' << c.Text << '"';
    EXPECT_EQ(value, c.Ok ? c.Value : 12345)
        << '"' << c.Text << '"' << " left untouched when refused";
  }
}

// Every byte value at every place of a text longer than two steps of eight
// bytes: only the control characters but the tab, and DEL, are unprintable,
// and only they become "?", beside any neighbour.
TEST(Printable, EveryByteAtEveryPlace) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool printable = !((b < 0x20 && b != '\t') || b == 0x7F);
    for (size_t at = 0; at < 19; ++at) {
      // The neighbours are a plain letter, the permitted control character, the byte just below
      // DEL and a byte with its high bit set.
      for (const char around : {'a', '\t', '\x7e', '\x80'}) {
        std::string text(19, around);
        text[at] = c;
        SCOPED_TRACE(std::to_string(b) + " at " + std::to_string(at));
        EXPECT_EQ(IsPrintableText(text), printable);
        std::string expected = text;
        if (!printable) expected[at] = '?';
        // Starts non-empty to show that the function appends and keeps what was there.
        std::string out = "x";
        AppendPrintableText(out, text);
        EXPECT_EQ(out, "x" + expected);
      }
    }
  }
}
