// UTF-8 texts with the pieces every walker must see in them: valid
// characters of each length, overlong forms, surrogates, code points above
// U+10FFFF, sequences cut short and stray bytes. Each user of the one UTF-8
// step (the protocol's US-ASCII conversion, the INI value cut, the wildcard
// matcher, the case folding, the tray hint cut) is tested over this table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testutil {

struct TUtf8Piece {
  size_t Length;
  bool Valid;
};

struct TUtf8Case {
  const char* Name;
  std::string Bytes;
  std::vector<TUtf8Piece> Pieces;  // in order; their lengths add up to Bytes.size()
};

inline const std::vector<TUtf8Case>& Utf8Cases() {
  static const std::vector<TUtf8Case> cases = {
      {"ASCII", "a", {{1, true}}},
      {"two bytes (A ring)", "\xC3\x85", {{2, true}}},
      {"three bytes (euro)", "\xE2\x82\xAC", {{3, true}}},
      {"four bytes (emoji)", "\xF0\x9F\x98\x80", {{4, true}}},
      {"smallest three-byte", "\xE0\xA0\x80", {{3, true}}},
      {"last before the surrogates", "\xED\x9F\xBF", {{3, true}}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {{4, true}}},
      {"overlong NUL", "\xC0\x80", {{1, false}, {1, false}}},
      {"overlong two-byte C1", "\xC1\xBF", {{1, false}, {1, false}}},
      {"overlong three-byte", "\xE0\x80\x80", {{1, false}, {1, false}, {1, false}}},
      {"overlong four-byte", "\xF0\x80\x80\x80", {{1, false}, {1, false}, {1, false}, {1, false}}},
      {"surrogate", "\xED\xA0\x80", {{1, false}, {1, false}, {1, false}}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {{1, false}, {1, false}, {1, false}, {1, false}}},
      {"lead byte F5", "\xF5\x80", {{1, false}, {1, false}}},
      {"bytes FF FE", "\xFF\xFE", {{1, false}, {1, false}}},
      {"stray continuation", "\x80", {{1, false}}},
      {"two stray continuations", "\xBF\xBF", {{1, false}, {1, false}}},
      {"two-byte cut by the end", "\xC3", {{1, false}}},
      {"three-byte cut by the end", "\xE2\x82", {{2, false}}},
      {"four-byte cut by the end", "\xF0\x9F\x98", {{3, false}}},
      {"cut by a letter",
       "\xE2\x82"
       "A",
       {{2, false}, {1, true}}},
      {"lead byte before a letter",
       "\xC3"
       "A",
       {{1, false}, {1, true}}},
      {"cut by another lead byte", "\xC3\xC3\x85", {{1, false}, {2, true}}},
      {"mixed",
       "a\xC3\xA4\x80"
       "b\xE2\x82\xAC",
       {{1, true}, {2, true}, {1, false}, {1, true}, {3, true}}},
  };
  return cases;
}

}  // namespace testutil
