// Byte-level text helpers below the pack: one step through UTF-8 text, the
// protocol's US-ASCII conversion, trimming blanks and ASCII case. Texts are
// UTF-8 byte strings.
//
// Any thread: plain functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One character of UTF-8 text, or one piece that is not a character.
//
// The rule, the one every walker of this code base follows (the US-ASCII
// conversion of the protocol, the wildcard matcher, the case folding, the
// INI value cut and the tray hint cut): a character is a well-formed UTF-8
// sequence as Unicode defines it — a byte 00..7F, or a lead byte C2..F4
// followed by its continuation bytes 80..BF, where the second byte after
// E0 is A0..BF (no overlong form), after ED 80..9F (no surrogate), after F0
// 90..BF (no overlong form) and after F4 80..8F (nothing above U+10FFFF).
// Anything else is invalid and is taken as the longest start of a
// well-formed sequence (Unicode's "maximal subpart"): a stray continuation
// byte, C0, C1 and F5..FF are one invalid byte each; a lead byte followed by
// fewer continuation bytes than it needs (cut short by the end of the text
// or by a byte that does not fit) is one invalid piece of the bytes that did
// fit, and the next byte is judged afresh. So "\xC0\x80" is two invalid
// pieces, "\xE0\x80\x80" three, and "\xE2\x82" at the end of a text one.
struct TUtf8Step {
  char32_t Code = 0;   // the code point; for an invalid piece its first byte
  uint8_t Length = 0;  // bytes taken, 1 to 4; 0 only at the end of the text
  bool Valid = false;
};

// The character (or invalid piece) that starts at byte `at`.
TUtf8Step Utf8Step(std::string_view text, size_t at);

// How many bytes of `text` hold its first `count` characters (invalid
// pieces count as one character each, as above).
size_t Utf8Prefix(std::string_view text, size_t count);

// The longest start of `text` of at most `maxBytes` bytes that does not cut
// a character (or an invalid piece) in two.
size_t Utf8CutBefore(std::string_view text, size_t maxBytes);

// Replaces every character outside US-ASCII by one "?": a UTF-8 character
// is one "?", and so is each invalid piece (the rule of Utf8Step
// above). The protocol's lines are US-ASCII.
std::string ToUsAscii(std::string_view text);
// The same, appended to `out`.
void AppendUsAscii(std::string& out, std::string_view text);

// The text without blanks (by default spaces and tabs) at either end.
std::string_view TrimBlanks(std::string_view text, std::string_view blanks = " \t");

// A whole number of decimal digits only (no sign, no blank), at most `max`;
// false, with `value` untouched, for anything else.
bool ParseDigits(std::string_view text, uint64_t max, uint64_t& value);

// A-Z turned into a-z; every other byte stays.
std::string AsciiLower(std::string_view text);

// The text with every control character but the tab (a CR, a terminal's
// escape sequence) turned into "?". Texts that come from peers stay one
// harmless line each where they leave the program: a terminal, a log file.
std::string PrintableText(std::string_view text);
// Whether PrintableText would give the text back unchanged.
bool IsPrintableText(std::string_view text);
// PrintableText added to the end of `out`.
void AppendPrintableText(std::string& out, std::string_view text);
