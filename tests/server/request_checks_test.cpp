// The checks of a request without a server or a socket: header, home,
// password, limit and path decide the replies and log lines, and where a
// request that passes leads.
#include "server/protocol/request_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/state/header_table.h"
#include "server/state/password_backoff.h"
#include "tests/server/server_tables_scope.h"
#include "tests/support/testutil.h"

namespace {

// Drives CheckBeforePassword, JudgePassword and CheckAfterPassword in the order a session calls
// them and compares the replies and log lines of their verdicts with fixed texts. The first
// verdict refuses, asks for a password or goes on; unless it refuses, CheckAfterPassword decides
// on the same TResolvedRequest, which then holds the resolved path and the opened files. Each test
// gets a fresh home and header entries from the fixture, while the password backoff is shared per
// address and has to be reset. Tests that change something between question and answer call the
// steps themselves instead of using RunChecks.
const char* const kPeer = "192.0.2.7:4711";

// The default address and the fixed port together give kPeer, so "{peer}" in an expected log line
// fits only requests built with the default `ip`.
TRequest Request(const std::string& header, const std::string& word, const std::string& name,
                 const std::string& ip = "192.0.2.7") {
  TRequest q;
  q.PeerIP = ip;
  q.PeerPort = "4711";
  q.Header = header;
  q.Word = word;
  q.FileName = name;
  return q;
}

// What the client hears from the checks and what the log says.
struct TOutcome {
  std::string Replies;  // joined by blanks
  std::vector<std::string> Logs;
  bool Served = false;  // the request goes on to its word
};

// Appends, so calling it for two verdicts in turn joins them: "PAS" and then "OK" and "FNF" give
// "PAS OK FNF". Each verdict line also adds one log entry.
void Emit(const TCheckVerdict& v, TOutcome& out) {
  for (const TCheckLine& line : v.Lines) {
    out.Replies += (out.Replies.empty() ? "" : " ") + line.Reply;
    out.Logs.push_back(line.LogLine);
  }
}

// The session's steps without its reading and waiting: `answer` is the line
// the client sends for "PAS".
TOutcome RunChecks(TResolvedRequest& r, const std::string& answer) {
  TOutcome out;
  TCheckVerdict v = CheckBeforePassword(r);
  // A refusal takes neither branch and is emitted once at the end. The password branch emits its
  // question first, because `v` is then overwritten by the second verdict.
  if (v.Next == TCheckVerdict::TNext::AskPassword) {
    Emit(v, out);
    // The home is let go while the client answers.
    EXPECT_FALSE(r.Root.IsOpen());
    // The password compared with is the one the asking verdict carried along.
    const TPasswordAnswer a =
        JudgePassword(r.Request, v.Password, answer, std::chrono::steady_clock::now());
    // A positive Wait means the answer holds a place in its address's queue. The waiting is
    // skipped here, but the place still has to be given back.
    if (a.Wait.count() > 0) password_backoff::EndWait(r.Request.PeerIP);
    v = CheckAfterPassword(r, &a);
  } else if (v.Next == TCheckVerdict::TNext::GoOn) {
    // The null answer stands for a header that asked for no password.
    v = CheckAfterPassword(r, nullptr);
  }
  Emit(v, out);
  out.Served = v.Next == TCheckVerdict::TNext::GoOn;
  return out;
}

// A verdict that refuses with one line.
void ExpectRefusal(const TCheckVerdict& v, const std::string& reply, const std::string& logLine) {
  EXPECT_EQ(v.Next, TCheckVerdict::TNext::Refuse);
  // Has to be an ASSERT: on an empty list the lines below would index past its end. It leaves only
  // this helper, and the calling test goes on.
  ASSERT_EQ(v.Lines.size(), 1u);
  EXPECT_EQ(v.Lines[0].Reply, reply);
  EXPECT_EQ(v.Lines[0].LogLine, logLine);
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement that contains `what` is not
  // replaced again. `what` must not be empty, since an empty string is found at every position and
  // the loop would not end.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

class RequestChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backoff counts by address and nearly all requests here share one, so guesses left by an
    // earlier test would turn free answers into waiting ones.
    password_backoff::Reset();
    home_.File("a.exe", "A");
    home_.Dir("sub");
    home_.File("sub/b.exe", "BB");
    outside_.File("secret.exe", "secret");
    // The link's name lies in the home but its target does not, so a check of the path text alone
    // would let it pass. The "away" link below does the same for a whole folder.
    ASSERT_EQ(symlink((outside_.Path() + "/secret.exe").c_str(), (Home() + "/secret.exe").c_str()),
              0);
    ASSERT_EQ(symlink(outside_.Path().c_str(), (Home() + "/away").c_str()), 0);
    AddHeader({.Name = "open", .Home = Home()});
    AddHeader({.Name = "locked", .Home = Home(), .Password = "S3cret"});
    // A limit of 0 means used up, not unlimited: this header answers "CNT" to every request that
    // reaches the limit check.
    AddHeader({.Name = "spent", .Home = Home(), .Limit = 0});
    AddHeader({.Name = "spentlocked", .Home = Home(), .Password = "pw", .Limit = 0});
    // "nowhere" is never created, which gives the two "gone" headers a home that cannot be opened.
    AddHeader({.Name = "gone", .Home = Home() + "/nowhere"});
    AddHeader({.Name = "gonelocked", .Home = Home() + "/nowhere", .Password = "pw"});
    // The home of "inner" is a folder inside the other headers' home, so "../a.exe" names a file
    // that exists and still has to be refused.
    AddHeader({.Name = "inner", .Home = Home() + "/sub"});
    AddHeader({.Name = "one", .Home = Home(), .Limit = 1});
  }
  void TearDown() override { password_backoff::Reset(); }

  const std::string& Home() const { return home_.Path(); }

  // `text` with "{home}" and "{peer}" filled in.
  std::string Fill(const std::string& text) const {
    return Replace(Replace(text, "{home}", Home()), "{peer}", kPeer);
  }

 private:
  ServerTablesScope tables_;
  testutil::TempDir home_;
  testutil::TempDir outside_;
};

// Rows that fail two checks at once pin the order by which answer comes first: "gonelocked" gives
// "ERR" without "PAS" (home before password), "spentlocked" gives "PAS OK CNT" (password before
// limit), "spent" with a missing file gives "CNT" (limit before path), and "nonsense" with a
// missing file gives "FNF" (path before word).
TEST_F(RequestChecks, DecideRepliesLogLinesAndWhereARequestLeads) {
  struct Case {
    const char* why;
    const char* header;
    const char* word;
    const char* name;
    // Used only when the checks ask; the right password in the "gonelocked" row is never looked
    // at.
    const char* answer;  // to "PAS"
    const char* replies;
    std::vector<std::string> logs;
    // An empty string is not a refusal: it stands for the home itself, as in the listing of "".
    const char* beneath;  // where a request that is served leads; nullptr: refused
  } cases[] = {
      {"unknown header",
       "nope",
       "GETSIZE",
       "a.exe",
       "",
       "HDR",
       {"{peer}> Header check failed nope"},
       nullptr},
      {"header names are exact",
       "OPEN",
       "GETSIZE",
       "a.exe",
       "",
       "HDR",
       {"{peer}> Header check failed OPEN"},
       nullptr},
      {"empty first line", "", "", "", "", "HDR", {"{peer}> Header check failed "}, nullptr},
      {"missing home",
       "gone",
       "GETSIZE",
       "a.exe",
       "",
       "ERR",
       {"{peer}:gone> Failed to locate home for header ({home}/nowhere)."},
       nullptr},
      {"home checked before the password",
       "gonelocked",
       "GETSIZE",
       "a.exe",
       "pw",
       "ERR",
       {"{peer}:gonelocked> Failed to locate home for header ({home}/nowhere)."},
       nullptr},
      {"wrong password",
       "locked",
       "GETSIZE",
       "a.exe",
       "s3cret",
       "PAS ERR",
       {"{peer}:locked> Waiting for password..", "{peer}:locked> Incorrect password"},
       nullptr},
      {"no answer reads empty",
       "locked",
       "GETSIZE",
       "a.exe",
       "",
       "PAS ERR",
       {"{peer}:locked> Waiting for password..", "{peer}:locked> Incorrect password"},
       nullptr},
      {"right password",
       "locked",
       "GETSIZE",
       "a.exe",
       "S3cret",
       "PAS OK",
       {"{peer}:locked> Waiting for password..", "{peer}:locked> Password ok."},
       "a.exe"},
      {"path checked after the password",
       "locked",
       "GETSIZE",
       "missing.exe",
       "S3cret",
       "PAS OK FNF",
       {"{peer}:locked> Waiting for password..", "{peer}:locked> Password ok.",
        "{peer}:locked> File \"{home}/missing.exe\" does not exist."},
       nullptr},
      {"limit used up",
       "spent",
       "GETSIZE",
       "a.exe",
       "",
       "CNT",
       {"{peer}:spent> Download count exceeded."},
       nullptr},
      {"limit before path and word",
       "spent",
       "nonsense",
       "missing.exe",
       "",
       "CNT",
       {"{peer}:spent> Download count exceeded."},
       nullptr},
      {"limit after the password",
       "spentlocked",
       "GETFILE",
       "a.exe",
       "pw",
       "PAS OK CNT",
       {"{peer}:spentlocked> Waiting for password..", "{peer}:spentlocked> Password ok.",
        "{peer}:spentlocked> Download count exceeded."},
       nullptr},
      {"path escaping the home",
       "open",
       "GETSIZE",
       "../outside.exe",
       "",
       "FNF",
       {"{peer}:open> File \"{home}/../outside.exe\" does not exist."},
       nullptr},
      {"escape written with backslashes",
       "open",
       "GETFILE",
       "..\\..\\etc\\passwd",
       "",
       "FNF",
       {"{peer}:open> File \"{home}/../../etc/passwd\" does not exist."},
       nullptr},
      {"a file beside the home",
       "inner",
       "GETSIZE",
       "../a.exe",
       "",
       "FNF",
       {"{peer}:inner> File \"{home}/sub/../a.exe\" does not exist."},
       nullptr},
      {"link leading out of the home",
       "open",
       "GETSIZE",
       "secret.exe",
       "",
       "FNF",
       {"{peer}:open> File \"{home}/secret.exe\" does not exist."},
       nullptr},
      {"listing folder leaving the home",
       "open",
       "GETLIST",
       "away/",
       "",
       "FNF",
       {"{peer}:open> File \"{home}/away/\" does not exist."},
       nullptr},
      {"listing of a name in a folder leaving the home",
       "open",
       "GETFOLDER",
       "away/x.exe",
       "",
       "FNF",
       {"{peer}:open> File \"{home}/away/x.exe\" does not exist."},
       nullptr},
      {"missing listing folder is the listing's own answer",
       "open",
       "GETLIST",
       "nosuch/",
       "",
       "",
       {},
       "nosuch/"},
      {"listing of the home", "open", "GETFOLDER", "", "", "", {}, ""},
      {"file missing",
       "open",
       "GETSIZE",
       "missing.exe",
       "",
       "FNF",
       {"{peer}:open> File \"{home}/missing.exe\" does not exist."},
       nullptr},
      {"path before the word",
       "open",
       "nonsense",
       "missing.exe",
       "",
       "FNF",
       {"{peer}:open> File \"{home}/missing.exe\" does not exist."},
       nullptr},
      {"a folder is no file",
       "open",
       "GETSIZE",
       "sub",
       "",
       "FNF",
       {"{peer}:open> File \"{home}/sub\" does not exist."},
       nullptr},
      {"regular file", "open", "GETSIZE", "a.exe", "", "", {}, "a.exe"},
      {"file in a folder, backslashes", "open", "GETFILE", "sub\\b.exe", "", "", {}, "sub/b.exe"},
      {"full path inside the home", "inner", "GETDATE", "{home}/sub/b.exe", "", "", {}, "b.exe"},
      {"the word is the dispatcher's", "open", "nonsense", "a.exe", "", "", {}, "a.exe"},
      {"download of a limited header", "one", "GETFILE", "a.exe", "", "", {}, "a.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Wrong passwords in earlier rows count against the same address; without this, adding or
    // reordering rows could change what later ones meet.
    password_backoff::Reset();
    // The name is filled in as well because one row sends a full path: "{home}/sub/b.exe" under
    // "inner", whose home is "{home}/sub", leads to "b.exe".
    TResolvedRequest r(Request(c.header, c.word, Fill(c.name)));
    const TOutcome out = RunChecks(r, c.answer);
    EXPECT_EQ(out.Replies, c.replies);
    std::vector<std::string> logs;
    for (const std::string& l : c.logs) logs.push_back(Fill(l));
    EXPECT_EQ(out.Logs, logs);
    EXPECT_EQ(out.Served, c.beneath != nullptr);
    // Covers both refusals and rows that failed the expectation above, which does not stop the
    // test. A null `beneath` must not reach the std::string below.
    if (c.beneath == nullptr || !out.Served) continue;
    const std::string beneath = c.beneath;
    const std::string home = GetHeaderHome(c.header);
    EXPECT_EQ(r.Beneath, beneath);
    EXPECT_EQ(r.Path, home + "/" + beneath);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "a.exe" stays whole.
    // "sub/b.exe" gives "b.exe", and "nosuch/" gives an empty name.
    EXPECT_EQ(r.Name, beneath.substr(beneath.rfind('/') + 1));
    EXPECT_TRUE(r.HomeRoot().IsOpen()) << "the home is there for whatever the answer opens";
    const bool listing = r.Request.Word == "GETLIST" || r.Request.Word == "GETFOLDER";
    // A name directly in the home of a header without a password, for a
    // word answered from the file, is found by its path: its status is at
    // hand, and a download's file is open; any other is opened beneath the
    // home.
    const bool byPath = !listing && r.Word && beneath.find('/') == std::string::npos &&
                        GetHeaderPassword(c.header).empty();
    // With "GETSIZE", "a.exe" under "open" is found by path; under "locked" it is not, because of
    // the password, and neither is "sub/b.exe", because of its slash. The word "nonsense" leaves
    // r.Word unset and so rules it out too.
    EXPECT_EQ(r.ByPath, byPath);
    if (byPath) {
      EXPECT_TRUE(S_ISREG(r.FileStatus.st_mode));
      // Only a download keeps its file open; a size or a date needs no more than the status.
      EXPECT_EQ(r.KeptFile != nullptr, r.Request.Word == "GETFILE");
    } else {
      // An unknown word still gets its file opened, since only the two listing words go without
      // one.
      EXPECT_EQ(bool(r.File), !listing);
    }
  }
}

TEST_F(RequestChecks, ADownloadHoldsItsUnitOfTheLimitWhileItLasts) {
  auto run = [](const char* word) {
    // The request itself holds the unit of the limit, so it is returned along with the replies. A
    // caller that drops the result ends the download at the end of that statement.
    auto r = std::make_unique<TResolvedRequest>(Request("one", word, "a.exe"));
    const TOutcome out = RunChecks(*r, "");
    return std::make_pair(out.Replies, std::move(r));
  };
  // Kept in a variable so that the download goes on through the checks below.
  auto first = run("GETFILE");
  EXPECT_EQ(first.first, "");
  // The one unit is held: a second download is refused, a size is not a
  // download.
  EXPECT_EQ(run("DOWNLOAD").first, "CNT");
  EXPECT_EQ(run("GETSIZE").first, "");
  // A download that ends without completing gives its unit back.
  first.second.reset();
  // Passes only if destroying the first request released the unit, as the limit is 1.
  EXPECT_EQ(run("GETFILE").first, "");
}

TEST_F(RequestChecks, TheLimitCountsAsItIsWhenThePasswordComes) {
  struct Case {
    const char* why;
    // With 0 here the password is still asked for: the limit is not looked at before the answer.
    int32_t before;  // when the password is asked for
    int32_t after;   // when the answer comes
    const char* replies;
  } cases[] = {
      {"used up meanwhile", 1, 0, "OK CNT"},
      {"lifted meanwhile", 0, -1, "OK"},
      {"raised meanwhile", 0, 2, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Leaves a single "guarded" entry per case, so that the lookup by name below finds the one
    // just added.
    ClearHeaderTable();
    THeaderFields fields{.Name = "guarded", .Home = Home(), .Password = "pw", .Limit = c.before};
    AddHeader(fields);
    TResolvedRequest r(Request("guarded", "GETFILE", "a.exe"));
    const TCheckVerdict asked = CheckBeforePassword(r);
    ASSERT_EQ(asked.Next, TCheckVerdict::TNext::AskPassword);
    fields.Limit = c.after;
    // Changes the limit between question and answer; the second check has to read it from the
    // table anew rather than use what held at the first.
    ASSERT_TRUE(ModifyHeaderAt(FindHeaderIndex("guarded"), fields));
    const TPasswordAnswer answer =
        JudgePassword(r.Request, asked.Password, "pw", std::chrono::steady_clock::now());
    TOutcome out;
    // Only the second verdict is emitted, which is why the expected replies lack the leading
    // "PAS".
    Emit(CheckAfterPassword(r, &answer), out);
    EXPECT_EQ(out.Replies, c.replies);
  }
}

TEST_F(RequestChecks, HomeGoneWhileTheAnswerWaitsIsAFailedHome) {
  const std::string moving = Home() + "/moving";
  std::filesystem::create_directories(moving);
  AddHeader({.Name = "moving", .Home = moving, .Password = "pw"});
  TResolvedRequest r(Request("moving", "GETSIZE", "a.exe"));
  const TCheckVerdict asked = CheckBeforePassword(r);
  ASSERT_EQ(asked.Next, TCheckVerdict::TNext::AskPassword);
  // Works because the folder is empty. It also has to be gone before CheckAfterPassword, which
  // opens the home again after it was let go for the question.
  std::filesystem::remove(moving);
  const TPasswordAnswer answer =
      JudgePassword(r.Request, asked.Password, "pw", std::chrono::steady_clock::now());
  // The answer is right, yet the refusal below is a single "ERR" with no "OK" before it: the home
  // is opened again before the password's result is reported.
  EXPECT_TRUE(answer.Right);
  ExpectRefusal(CheckAfterPassword(r, &answer), "ERR",
                Fill("{peer}:moving> Failed to locate home for header ({home}/moving)."));
}

TEST_F(RequestChecks, PasswordFloodIsRefusedAtOnceWhenTheAddressQueueIsFull) {
  // One fixed time for every call, so no wait runs out while the loops fill the queue.
  const auto now = std::chrono::steady_clock::now();
  const TRequest guesser = Request("locked", "GETSIZE", "a.exe");
  auto judge = [&](const TRequest& q, const char* sent) {
    return JudgePassword(q, "S3cret", sent, now);
  };
  // The first wrong guesses are answered at once.
  for (int i = 0; i < password_backoff::kFreeTries; ++i) {
    const TPasswordAnswer a = judge(guesser, "guess");
    EXPECT_TRUE(a.Admitted);
    EXPECT_FALSE(a.Right);
    EXPECT_EQ(a.Wait.count(), 0);
  }
  // Then every answer waits, a right one too, up to the queue's bound.
  for (int i = 0; i < password_backoff::kMaxWaiters; ++i) {
    // The right password comes first among the waiting answers: it is recognized as right and has
    // to wait all the same.
    const TPasswordAnswer a = judge(guesser, i == 0 ? "S3cret" : "guess");
    EXPECT_TRUE(a.Admitted) << i;
    EXPECT_EQ(a.Right, i == 0) << i;
    EXPECT_GT(a.Wait.count(), 0) << i;
  }
  // One more is refused without a wait.
  const TPasswordAnswer refused = judge(guesser, "S3cret");
  // Refused although the password sent is the right one; a full queue decides before the answer
  // counts.
  EXPECT_FALSE(refused.Admitted);
  EXPECT_EQ(refused.Wait.count(), 0);
  TResolvedRequest r(guesser);
  // The password is still asked for while the queue is full; the refusal comes only with the
  // judged answer.
  ASSERT_EQ(CheckBeforePassword(r).Next, TCheckVerdict::TNext::AskPassword);
  ExpectRefusal(CheckAfterPassword(r, &refused), "ERR",
                Fill("{peer}:locked> Too many password answers waiting for this address"));
  // Another address is not held up; a waiter that leaves makes room.
  EXPECT_TRUE(judge(Request("locked", "GETSIZE", "a.exe", "192.0.2.8"), "S3cret").Admitted);
  // Frees one place, which the next answer takes again. The queue is then full once more, so the
  // loop at the end gives back exactly kMaxWaiters places.
  password_backoff::EndWait(guesser.PeerIP);
  EXPECT_TRUE(judge(guesser, "S3cret").Admitted);
  for (int i = 0; i < password_backoff::kMaxWaiters; ++i) password_backoff::EndWait(guesser.PeerIP);
}

}  // namespace
