/*
 * Judges a reply in one of two ways, depending on whether a body is expected. With a body, Feed
 * collects the head until ParseHead can check it, then only counts bytes, and Finish compares that
 * count with the announced size. Without one, ParseHead never completes and Finish judges the
 * collected text as a whole. The first error found sticks until Reset, while Feed goes on counting
 * bytes.
 */
#include "bench/loadgen/replycheck.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "client/protocol_words.h"
#include "platform/text.h"

namespace {

// A head longer than this is not one we asked for.
constexpr size_t kMaxHead = 64 * 1024;

// Lines ended by LF, one CR before the LF dropped; a last line without LF is
// returned too, so a truncated reply can be told from a complete one.
std::vector<std::string_view> Lines(std::string_view text, bool& lastEnded) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  lastEnded = true;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      lastEnded = false;
      break;
    }
    size_t len = lf - start;
    // An empty line has len 0; without that test the index would point before the line, at start 0
    // even before the text.
    if (len > 0 && text[start + len - 1] == '\r') --len;
    lines.push_back(text.substr(start, len));
    start = lf + 1;
  }
  return lines;
}

bool SameWordIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes come first because std::equal reads as many characters from b as a has. The casts
  // keep negative char values away from tolower, where they are undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

int64_t ParseCount(std::string_view text) {
  // Eighteen digits stay below 10^18 and fit int64_t, so the loop cannot overflow. Leading zeros
  // count towards the limit.
  if (text.empty() || text.size() > 18) return -1;
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

TReplyCheck::TReplyCheck(TProtocol protocol, const TExpectation& expect)
    : FProtocol(protocol), FExpect(expect) {}

// Needed before each further reply: a leftover FHeadDone or FError would make Feed ignore the new
// head.
void TReplyCheck::Reset() {
  FHead.clear();
  FHeadDone = false;
  FError.clear();
  FValue.clear();
  FAnnounced = -1;
  FHeadLength = 0;
  FBytes = 0;
}

void TReplyCheck::Feed(std::string_view data) {
  FBytes += static_cast<int64_t>(data.size());
  if (FHeadDone || !FError.empty()) return;
  // One byte above the cap may be stored, which is how the check below notices an overlong head.
  // Feed stores nothing after that, so room is at least 1 here.
  const size_t room = kMaxHead + 1 - FHead.size();
  FHead.append(data.substr(0, std::min(room, data.size())));
  if (ParseHead()) return;
  if (FHead.size() > kMaxHead) FError = "reply head longer than 64 KiB";
}

bool TReplyCheck::ParseHead() {
  const bool body = FProtocol == TProtocol::kHttp || FExpect.Body;
  if (!body) return false;  // a two-line reply is judged as a whole at the end

  size_t end = std::string::npos;
  if (FProtocol == TProtocol::kHttp) {
    const size_t blank = FHead.find("\r\n\r\n");
    if (blank != std::string::npos) end = blank + 4;
  } else {
    // The head ends after the second LF. In "YES\r\n5\r\nabc" the LFs are at 4 and 7, so end is 8
    // and "abc" already belongs to the body.
    const size_t first = FHead.find('\n');
    if (first != std::string::npos) {
      const size_t second = FHead.find('\n', first + 1);
      if (second != std::string::npos) end = second + 1;
    }
  }
  if (end == std::string::npos) return false;

  // Set before the checks, so a rejected head is not parsed again either.
  FHeadDone = true;
  FHeadLength = static_cast<int64_t>(end);
  bool ended = false;
  const std::vector<std::string_view> lines = Lines(std::string_view(FHead).substr(0, end), ended);
  if (lines.empty() || lines[0] != FExpect.FirstLine) {
    FError = "first line \"" + std::string(lines.empty() ? "" : lines[0]) + "\"";
    return true;
  }
  if (FProtocol == TProtocol::kTarnhold) {
    FAnnounced = lines.size() > 1 ? ParseCount(lines[1]) : -1;
  } else {
    // Lines without a colon, the closing blank one included, are skipped. If the field is
    // repeated, the last one counts.
    for (size_t k = 1; k < lines.size(); ++k) {
      const size_t colon = lines[k].find(':');
      if (colon == std::string_view::npos) continue;
      if (SameWordIgnoringCase(TrimBlanks(lines[k].substr(0, colon)), "Content-Length"))
        FAnnounced = ParseCount(TrimBlanks(lines[k].substr(colon + 1)));
    }
  }
  if (FAnnounced < 0) {
    FError = "no size announced";
  } else if (FExpect.Size >= 0 && FAnnounced != FExpect.Size) {
    FError = "announced size " + std::to_string(FAnnounced);
  }
  return true;
}

std::string TReplyCheck::Finish() {
  if (!FError.empty()) return FError;
  const bool body = FProtocol == TProtocol::kHttp || FExpect.Body;
  if (body) {
    if (!FHeadDone) return FBytes == 0 ? "no reply" : "reply ended inside its head";
    // With an 8-byte head and 13 bytes in all, the body has 5.
    const int64_t got = FBytes - FHeadLength;
    if (got != FAnnounced)
      return "body of " + std::to_string(got) + " bytes, announced " + std::to_string(FAnnounced);
    return std::string();
  }

  if (FBytes == 0) return "no reply";
  bool ended = false;
  const std::vector<std::string_view> lines = Lines(FHead, ended);
  if (!ended) return "last line not ended";
  // FBytes above 0 means FHead holds text, so there is a first line to compare.
  if (lines[0] != FExpect.FirstLine) return "first line \"" + std::string(lines[0]) + "\"";
  if (ParseReplyCode(FExpect.FirstLine) != TReplyCode::Yes)
    return lines.size() == 1 ? std::string() : "more than one line";
  if (lines.size() != 2) return std::to_string(lines.size()) + " lines instead of 2";
  FValue = std::string(lines[1]);
  if (FValue.empty()) return "empty value";
  if (!FExpect.Value.empty() && FValue != FExpect.Value) return "value \"" + FValue + "\"";
  // A value that is no number parses to -1 and so never equals an expected size.
  if (FExpect.Size >= 0 && ParseCount(FValue) != FExpect.Size) return "size \"" + FValue + "\"";
  return std::string();
}
