/*
 * Runs a table of replies through TReplyCheck and compares whether each verdict is empty with what
 * the case expects. Verdicts repeats each case for every cut position on one reused check, so the
 * table also exercises Reset. Two further tests cover the byte count with the kept value, and the
 * number parser.
 */
#include "bench/loadgen/replycheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TCase {
  const char* Name;
  TProtocol Protocol;
  TExpectation Expect;
  std::string Reply;
  bool Good;
};

// Feeds the reply in every possible two-piece split, so a head that arrives
// cut anywhere is parsed the same as one that arrives whole.
std::vector<std::string> Verdicts(const TCase& t) {
  std::vector<std::string> out;
  TReplyCheck check(t.Protocol, t.Expect);
  // The cut runs up to and including the size, so an empty first and an empty second piece are
  // covered too. An 8-byte reply gives 9 verdicts, an empty one gives 1.
  for (size_t cut = 0; cut <= t.Reply.size(); ++cut) {
    check.Reset();
    check.Feed(std::string_view(t.Reply).substr(0, cut));
    check.Feed(std::string_view(t.Reply).substr(cut));
    out.push_back(check.Finish());
  }
  return out;
}

TEST(ReplyCheck, JudgesBothProtocolsAlike) {
  // The fields are first line, body, size and value; -1 and an empty value accept anything.
  const TExpectation yes{"YES", false, -1, ""};
  const TExpectation size5{"YES", false, 5, ""};
  const TExpectation crc{"YES", false, -1, "1E2A3"};
  const TExpectation file{"YES", true, 5, ""};
  const TExpectation anyFile{"YES", true, -1, ""};
  const TExpectation ok{"HTTP/1.1 200 OK", false, 5, ""};
  // The lower-case field name checks that its case does not matter.
  const std::string http = "HTTP/1.1 200 OK\r\nServer: x\r\ncontent-length: 5\r\n\r\n";
  // The "file" case has a CRLF inside its 5-byte body, which must count as two bytes and not as a
  // line end. "ERR" in place of a size fails because it is not a number.
  const std::vector<TCase> cases = {
      {"size", TProtocol::kTarnhold, size5, "YES\r\n5\r\n", true},
      {"size, bare LF", TProtocol::kTarnhold, size5, "YES\n5\n", true},
      {"wrong size", TProtocol::kTarnhold, size5, "YES\r\n6\r\n", false},
      {"refused", TProtocol::kTarnhold, yes, "FNF\r\n", false},
      {"value cut off", TProtocol::kTarnhold, yes, "YES\r\n12", false},
      {"extra line", TProtocol::kTarnhold, yes, "YES\r\n1\r\n2\r\n", false},
      {"checksum", TProtocol::kTarnhold, crc, "YES\r\n1E2A3\r\n", true},
      {"wrong checksum", TProtocol::kTarnhold, crc, "YES\r\n1E2A4\r\n", false},
      {"file", TProtocol::kTarnhold, file, "YES\r\n5\r\nab\r\nc", true},
      {"file short", TProtocol::kTarnhold, file, "YES\r\n5\r\nabcd", false},
      {"file long", TProtocol::kTarnhold, file, "YES\r\n5\r\nabcdef", false},
      {"file cannot open", TProtocol::kTarnhold, anyFile, "YES\r\nERR\r\n", false},
      {"empty file", TProtocol::kTarnhold, anyFile, "YES\r\n0\r\n", true},
      {"http", TProtocol::kHttp, ok, http + "abcde", true},
      {"http short", TProtocol::kHttp, ok, http + "abcd", false},
      {"http not found", TProtocol::kHttp, ok,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nabcde", false},
      {"http no length", TProtocol::kHttp, ok, "HTTP/1.1 200 OK\r\n\r\nabcde", false},
      {"nothing", TProtocol::kHttp, ok, "", false},
  };
  for (const TCase& t : cases) {
    // The wording of a verdict is not compared, only shown when a case fails.
    for (const std::string& verdict : Verdicts(t))
      EXPECT_EQ(verdict.empty(), t.Good) << t.Name << ": " << verdict;
  }
}

TEST(ReplyCheck, CountsEveryByteAndKeepsTheValue) {
  TReplyCheck check(TProtocol::kTarnhold, {"YES", false, -1, ""});
  check.Feed("YES\r\n00FF\r\n");
  EXPECT_EQ(check.Finish(), "");
  EXPECT_EQ(check.Value(), "00FF");
  // 5 bytes for "YES\r\n" and 6 for "00FF\r\n".
  EXPECT_EQ(check.Bytes(), 11);

  TReplyCheck body(TProtocol::kTarnhold, {"YES", true, -1, ""});
  body.Feed("YES\r\n1048576\r\n");
  const std::string chunk(64 * 1024, 'x');
  // 16 chunks of 65536 bytes make the announced 1048576. That is far above the head limit, so this
  // passes only if body bytes do not count towards it.
  for (int k = 0; k < 16; ++k) body.Feed(chunk);
  EXPECT_EQ(body.Finish(), "");
  EXPECT_EQ(body.Bytes(), 14 + 1048576);
}

TEST(ReplyCheck, ParseCountTakesPlainDecimalsOnly) {
  EXPECT_EQ(ParseCount("0"), 0);
  EXPECT_EQ(ParseCount("1073741824"), 1073741824);
  // This -1 is the refusal of the sign, not the value of the text.
  EXPECT_EQ(ParseCount(""), -1);
  EXPECT_EQ(ParseCount("-1"), -1);
  EXPECT_EQ(ParseCount("+1"), -1);
  EXPECT_EQ(ParseCount("1 "), -1);
  EXPECT_EQ(ParseCount("ERR"), -1);
}

}  // namespace
