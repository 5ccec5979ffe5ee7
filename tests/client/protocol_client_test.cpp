// The protocol client against the real server on port 0, and against a
// scripted peer for what a healthy server never does.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "client/protocol_client.h"
#include "tests/server/session_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/testutil.h"

namespace {

// Checks the client's requests, helpers, downloads and parsers, partly over real connections and
// partly on plain text. Tests on this fixture fill the server's home with WriteFile and AddHeader,
// then connect with Settings(). The ClientFaults tests mostly hand TScriptedPeer a lambda that
// reads the request and sends exact bytes, so a reply can break at a chosen point. On one
// TServerRequest the order is Send, then ReadLine for a value or size, then ReadBody for the
// bytes; a step left out would leave its line to be taken for the next one. The ClientParse tests
// need no connection.
class ClientTest : public SessionFixture {
 protected:
  // A missing password and an empty one are different settings: with std::nullopt the client has
  // nothing to give, with "" it answers the server with an empty password. PasswordExchange relies
  // on that difference.
  TClientSettings Settings(std::optional<std::string> password = std::nullopt) {
    TClientSettings s;
    s.Host = "127.0.0.1";
    s.Port = Port();
    s.Password = std::move(password);
    s.ReadTimeout = std::chrono::seconds(30);
    return s;
  }
};

TEST_F(ClientTest, ReplyWordsInTheServersOrderOfChecks) {
  WriteFile("setup.exe", "installer");
  // Each header fails at a different check: App passes them, Gone names a folder that was not
  // made, and Spent has a limit of 0, so its very first request is already one too many.
  AddHeader({.Name = "App", .Home = Home()});
  AddHeader({.Name = "Gone", .Home = Home() + "/nowhere"});
  AddHeader({.Name = "Spent", .Home = Home(), .Limit = 0});
  struct Case {
    std::string Header, Word, File;
    TReplyStatus Status;
    std::string Reply;
  } cases[] = {
      {"App", "GETSIZE", "setup.exe", TReplyStatus::Accepted, "YES"},
      {"app", "GETSIZE", "setup.exe", TReplyStatus::Refused, "HDR"},
      {"", "GETSIZE", "setup.exe", TReplyStatus::Refused, "HDR"},
      {"Gone", "GETSIZE", "setup.exe", TReplyStatus::Refused, "ERR"},
      {"Spent", "GETBUILD", "setup.exe", TReplyStatus::Refused, "CNT"},
      {"App", "GETSIZE", "missing.exe", TReplyStatus::Refused, "FNF"},
      {"App", "getsize", "setup.exe", TReplyStatus::Refused, "UCM"},
      {"App", "GETSIZE", "../../etc/passwd", TReplyStatus::Refused, "FNF"},
  };
  for (const auto& c : cases) {
    // A new request for each case, so that no reply, error or unread line of one case can reach
    // the next.
    TServerRequest r(Settings());
    const TReply reply = r.Send(c.Header, c.Word, c.File);
    EXPECT_EQ(reply.Status, c.Status) << c.Header << " " << c.Word << " " << c.File;
    EXPECT_EQ(reply.Word, c.Reply) << c.Header << " " << c.Word << " " << c.File;
    // No header here has a password, so even a refusal must come without the password step.
    EXPECT_FALSE(reply.PasswordAsked);
  }
}

TEST_F(ClientTest, PasswordExchange) {
  WriteFile("setup.exe", "12345");
  AddHeader({.Name = "Locked", .Home = Home(), .Password = "S3cret"});
  struct Case {
    std::optional<std::string> Password;
    TReplyStatus Status;
    std::string Word;
    bool Asked;
  } cases[] = {
      // "OK", then the request's own reply and its value.
      {"S3cret", TReplyStatus::Accepted, "YES", true},
      {"s3cret", TReplyStatus::WrongPassword, "", true},
      {"", TReplyStatus::WrongPassword, "", true},
      // Without a password to give, "PAS" is just another refusal.
      {std::nullopt, TReplyStatus::Refused, "PAS", false},
  };
  for (const auto& c : cases) {
    TServerRequest r(Settings(c.Password));
    // Send runs the whole exchange itself: it reads "PAS", gives the password, and goes on to the
    // request's own reply only if the server answers "OK".
    const TReply reply = r.Send("Locked", "GETSIZE", "setup.exe");
    const std::string what = c.Password ? "password \"" + *c.Password + "\"" : "no password";
    EXPECT_EQ(reply.Status, c.Status) << what;
    EXPECT_EQ(reply.Word, c.Word) << what;
    // PasswordAsked tells whether the client took the password step, not whether the server wanted
    // one: in the last case the word is "PAS" and the flag is still false.
    EXPECT_EQ(reply.PasswordAsked, c.Asked) << what;
    // After a wrong password there is no reply to the request itself, so Word stays empty and the
    // server's answer is kept in PasswordReply instead.
    if (c.Status == TReplyStatus::WrongPassword) {
      EXPECT_EQ(reply.PasswordReply, "ERR");
    }
    // Send leaves the value unread. The file holds 5 bytes, so reading "5" next shows that the
    // exchange left no line of its own behind.
    if (reply.Accepted()) {
      EXPECT_EQ(r.ReadLine(), "5");
    }
  }
}

TEST_F(ClientTest, ValueListAndMessageHelpers) {
  WriteFile("setup.exe", "123456789");
  // The message for setup.exe is the text file of the same name with .txt added. Its lines end in
  // CR LF and in bare LF on purpose, and AskMessage has to strip both.
  WriteFile("setup.exe.txt", "First line\r\nSecond line\nThird line\n");
  WriteFile("sub/a.bin", "a");
  WriteFile("sub/b.bin", "b");
  AddHeader({.Name = "App", .Home = Home(), .Password = "pw"});
  const auto s = Settings("pw");

  const TValueReply crc = AskValue(s, "App", "GETCRC32", "setup.exe");
  ASSERT_TRUE(crc.Ok()) << crc.Error;
  // CBF43926 is the well-known CRC-32 check value of the digits 1 to 9, so the expectation does
  // not lean on the server's own arithmetic.
  EXPECT_EQ(*crc.Value, "CBF43926");
  const TValueReply size = AskValue(s, "App", "GETSIZE", "setup.exe");
  ASSERT_TRUE(size.Ok());
  EXPECT_EQ(*size.Value, "9");

  const TLinesReply list = AskList(s, "App", "GETLIST", "sub/");
  ASSERT_TRUE(list.Ok()) << list.Error;
  EXPECT_EQ(list.Lines.size(), 2u);
  // Only the folder is looked for in each line; the order of the listing is left open.
  for (const auto& line : list.Lines) {
    EXPECT_NE(line.find("/sub/"), std::string::npos) << line;
  }

  const TLinesReply message = AskMessage(s, "App", "setup.exe");
  ASSERT_TRUE(message.Ok()) << message.Error;
  EXPECT_EQ(message.Lines, (std::vector<std::string>{"First line", "Second line", "Third line"}));

  // sub/a.bin exists but has no sub/a.bin.txt beside it, so the message is refused. The helper
  // must pass on the server's word both in Reply and inside its error text.
  const TLinesReply none = AskMessage(s, "App", "sub/a.bin");
  EXPECT_FALSE(none.Ok());
  EXPECT_EQ(none.Reply.Word, "ERR");
  EXPECT_NE(none.Error.find("ERR"), std::string::npos);
}

TEST_F(ClientTest, DownloadsAreByteExact) {
  testutil::TempDir local;
  AddHeader({.Name = "App", .Home = Home()});
  // The sizes take in the empty file, a single byte, one byte past 64 KiB, and 1 MiB, so a body
  // has to survive being read in several pieces.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65537}, size_t{1} << 20}) {
    std::string content(size, '\0');
    // The second term shifts the pattern, which would otherwise repeat every 256 bytes: byte 0 is
    // 0, while byte 256 is 1792 + 1 = 1793, which is 1 in a char. Pieces that are swapped or
    // written twice therefore show up in the comparison.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile("f.bin", content);
    // The same name serves each round, so a download must fully replace the file left by the round
    // before.
    const std::string target = local.Path() + "/f.bin";
    // No progress report can give -1, so for a file with content a callback that never came fails
    // the checks below.
    int64_t lastDone = -1, lastSize = -1;
    const TDownloadReply d =
        DownloadToFile(Settings(), "App", "f.bin", target, [&](int64_t done, int64_t total) {
          lastDone = done;
          lastSize = total;
        });
    ASSERT_TRUE(d.Ok) << size << ": " << d.Error;
    EXPECT_EQ(d.Size, static_cast<int64_t>(size));
    EXPECT_EQ(testutil::ReadAll(target), content) << size;
    // An empty file has no bytes to report, so whether the callback runs for it is left open.
    if (size > 0) {
      EXPECT_EQ(lastDone, static_cast<int64_t>(size));
      EXPECT_EQ(lastSize, static_cast<int64_t>(size));
    }
  }
}

TEST_F(ClientTest, RequestLinesWithLineBreaksAreNotSent) {
  AddHeader({.Name = "App", .Home = Home()});
  TServerRequest r(Settings());
  // A break inside a field would turn one line of the request into two: "f\nGETFILE" would slip in
  // a line that the caller never meant as one.
  for (const auto& [header, file] :
       {std::pair<std::string, std::string>{"App\r\nX", "f"}, {"App", "f\nGETFILE"}}) {
    const TReply reply = r.Send(header, "GETSIZE", file);
    EXPECT_EQ(reply.Status, TReplyStatus::Invalid);
  }
  // App has no password, so the server would never ask for this one. Send must refuse it up front
  // all the same, not when it is first needed.
  auto s = Settings("pass\nword");
  TServerRequest withPassword(s);
  EXPECT_EQ(withPassword.Send("App", "GETSIZE", "f").Status, TReplyStatus::Invalid);
  // Invalid alone could also come from a check made after connecting; the empty server log shows
  // that the client decided by itself.
  EXPECT_TRUE(Logs().empty()) << "nothing reached the server";
}

// What a healthy server never does.

TClientSettings PeerSettings(uint16_t port) {
  TClientSettings s;
  s.Host = "127.0.0.1";
  s.Port = port;
  s.ReadTimeout = std::chrono::seconds(30);
  return s;
}

TEST(ClientFaults, NoServerAtThePort) {
  TServerRequest r(PeerSettings(TScriptedPeer::ClosedPort()));
  const TReply reply = r.Send("App", "GETSIZE", "f");
  EXPECT_EQ(reply.Status, TReplyStatus::ConnectFailed);
  // The text is matched only up to the colon, because the port differs from run to run.
  EXPECT_NE(reply.Error.find("Cannot connect to 127.0.0.1:"), std::string::npos) << reply.Error;
}

TEST(ClientFaults, ASilentServerReadsAsAnEmptyLine) {
  // With backlogOnly and no script the connection is made and the request can be sent, but no byte
  // ever comes back.
  TScriptedPeer silent(nullptr, /*backlogOnly=*/true);
  auto s = PeerSettings(silent.Port());
  // The test waits this time out in full, so it is kept short.
  s.ReadTimeout = std::chrono::milliseconds(200);
  TServerRequest r(s);
  const TReply reply = r.Send("App", "GETSIZE", "f");
  // A timeout looks like a refusal with an empty word. A caller who needs to tell it from a real
  // empty line has to ask LastReadTimedOut().
  EXPECT_EQ(reply.Status, TReplyStatus::Refused);
  EXPECT_EQ(reply.Word, "");
  EXPECT_TRUE(r.LastReadTimedOut());
}

TEST(ClientFaults, AbortFromTheIdleCallbackEndsTheWait) {
  TScriptedPeer silent(nullptr, /*backlogOnly=*/true);
  auto s = PeerSettings(silent.Port());
  // Far longer than the test may take, so only Abort can be what ends the wait.
  s.ReadTimeout = std::chrono::minutes(10);
  // The callback goes into the settings before the request exists, so it reaches the request
  // through this pointer, which must be set before Send runs.
  TServerRequest* current = nullptr;
  int idles = 0;
  s.OnIdle = [&] {
    if (++idles == 3) current->Abort();
  };
  TServerRequest r(s);
  current = &r;
  const TReply reply = r.Send("App", "GETSIZE", "f");
  EXPECT_EQ(reply.Status, TReplyStatus::ConnectionError);
  EXPECT_EQ(reply.Error, "No reply from 127.0.0.1:" + std::to_string(silent.Port()) + ": Aborted.");
  // Still three: after Abort the wait ends at once, without another idle call.
  EXPECT_EQ(idles, 3);
  // The request stays aborted.
  EXPECT_EQ(r.Send("App", "GETSIZE", "f").Status, TReplyStatus::ConnectionError);
}

TEST(ClientFaults, BrokenReplies) {
  testutil::TempDir local;
  struct Case {
    const char* What;
    std::string Bytes;  // sent after the request, then the connection closes
    bool Ok;
    std::string Error;  // part of the error
  } cases[] = {
      {"closed at once", "", false, "No reply"},
      {"body cut short", "YES\r\n100\r\n" + std::string(50, 'x'), false, "closed"},
      {"size not a number", "YES\r\n12abc\r\n", false, "Not a size"},
      {"negative size", "YES\r\n-5\r\n", false, "Not a size"},
      {"file cannot be opened", "YES\r\nERR\r\n", false, "(ERR)"},
      {"password step closed", "PAS\r\n", false, "No answer to the password"},
      {"OK and then nothing", "PAS\r\nOK\r\n", false, "No reply after the password"},
      {"bare LF lines", "PAS\nOK\nYES\n3\nabc", true, ""},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadRequest(fd);
      // A reply that begins with "PAS" has to go out in two parts, as the client sends its
      // password in between. For "PAS\r\nOK\r\n" the split is at 5: the first five bytes go out,
      // the password is read, then "OK\r\n" follows. For "PAS\r\n" the second part is empty and
      // the connection just closes.
      if (c.Bytes.rfind("PAS", 0) == 0) {
        const size_t split = c.Bytes.find('\n') + 1;
        TScriptedPeer::Send(fd, c.Bytes.substr(0, split));
        TScriptedPeer::ReadLine(fd);  // the password
        TScriptedPeer::Send(fd, c.Bytes.substr(split));
      } else {
        TScriptedPeer::Send(fd, c.Bytes);
      }
    });
    auto s = PeerSettings(peer.Port());
    // Set for each case, but only the scripts that begin with "PAS" ask for it.
    s.Password = "pw";
    const std::string target = local.Path() + "/out.bin";
    const TDownloadReply d = DownloadToFile(s, "App", "f", target);
    EXPECT_EQ(d.Ok, c.Ok) << c.What << ": " << d.Error;
    EXPECT_NE(d.Error.find(c.Error), std::string::npos) << c.What << ": " << d.Error;
    // Only a complete download stays on disk.
    EXPECT_EQ(std::filesystem::exists(target), c.Ok) << c.What;
    // The cases share one target name, so a file left here would spoil the next case's check that
    // nothing stays on disk. Removing a file that is not there is no error.
    std::filesystem::remove(target);
  }
}

// The download routine names the step that failed, and only a target that
// took part of a body that stopped short is discarded.
TEST(ClientFaults, DownloadSaysWhichStepFailed) {
  // What the target does: it takes all that comes, fails in Open before any byte, or opens and
  // then refuses the write.
  enum { kTakes, kCannotOpen, kCannotWrite };
  struct Case {
    const char* What;
    std::string Bytes;  // sent after the request, then the connection closes
    int Target;
    TDownloadFailure Failure;
    // Says how reading the body ended and counts only when Failure is Body; after a failure in an
    // earlier step it still has its starting value, Complete.
    TBodyResult Body;
    // Size is -1 until a size line has been understood. Received counts the bytes the target
    // accepted: 2 of 5 when the body is cut short, but 0 when the target refuses its first write.
    int64_t Size, Received;
    // Discard belongs to a target that was opened: it is not called when Open itself failed or
    // when the download never got that far.
    bool Discarded;
  } cases[] = {
      {"refused", "HDR\r\n", kTakes, TDownloadFailure::NotAccepted, TBodyResult::Complete, -1, 0,
       false},
      {"no size line", "YES\r\n", kTakes, TDownloadFailure::NoSizeLine, TBodyResult::Complete, -1,
       0, false},
      {"ERR for the size", "YES\r\nERR\r\n", kTakes, TDownloadFailure::SizeRefused,
       TBodyResult::Complete, -1, 0, false},
      {"not a size", "YES\r\n12abc\r\n", kTakes, TDownloadFailure::NotASize,
       TBodyResult::Complete, -1, 0, false},
      {"target not made", "YES\r\n3\r\nabc", kCannotOpen, TDownloadFailure::TargetFailed,
       TBodyResult::Complete, 3, 0, false},
      {"body cut short", "YES\r\n5\r\nab", kTakes, TDownloadFailure::Body,
       TBodyResult::ConnectionError, 5, 2, true},
      {"target full", "YES\r\n3\r\nabc", kCannotWrite, TDownloadFailure::Body,
       TBodyResult::WriteError, 3, 0, true},
      {"whole", "YES\r\n3\r\nabc", kTakes, TDownloadFailure::None, TBodyResult::Complete, 3, 3,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadRequest(fd);
      TScriptedPeer::Send(fd, c.Bytes);
    });
    std::string body;
    bool discarded = false;
    int64_t lastDone = -1, lastSize = -1;
    TDownloadTarget target;
    target.Open = [&](int64_t) { return c.Target != kCannotOpen; };
    target.Write = [&](const char* data, size_t n) {
      body.append(data, n);
      return c.Target != kCannotWrite;
    };
    target.Discard = [&] { discarded = true; };
    // Download sends the request itself, so it is given one that has not been used yet.
    TServerRequest r(PeerSettings(peer.Port()));
    const TDownloadResult d = Download(r, "App", "f", target, [&](int64_t done, int64_t size) {
      lastDone = done;
      lastSize = size;
    });
    EXPECT_EQ(d.Failure, c.Failure);
    EXPECT_EQ(d.Ok(), c.Failure == TDownloadFailure::None);
    EXPECT_EQ(d.Body, c.Body);
    EXPECT_EQ(d.Size, c.Size);
    EXPECT_EQ(d.Received, c.Received);
    EXPECT_EQ(discarded, c.Discarded);
    // Progress reports only accepted bytes, so the last report equals Received even for a body
    // that stops short, here 2 of 5.
    if (c.Received > 0) {
      EXPECT_EQ(lastDone, c.Received);
      EXPECT_EQ(lastSize, c.Size);
    }
  }
}

// Lines are held to the server's own limit: 16384 bytes before the LF, a
// CR among them. A longer line, ended or not, is a broken reply.
TEST(ClientFaults, LinesPastTheLineLimit) {
  const size_t limit = TTcpClient::kMaxLineLength;
  struct Case {
    const char* What;
    // The line carries its own ending. With limit - 1 letters and a CR, 16384 bytes stand before
    // the LF and the line is read; with limit letters and a CR there are 16385, and it is refused.
    std::string Line;  // sent after "YES", then the connection stays open
    bool Read;
  } cases[] = {
      {"at the limit", std::string(limit, 'a') + "\n", true},
      {"at the limit with its CR", std::string(limit - 1, 'a') + "\r\n", true},
      {"one past", std::string(limit + 1, 'a') + "\n", false},
      {"one past with its CR", std::string(limit, 'a') + "\r\n", false},
      {"never ended", std::string(limit + 1, 'a'), false},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadRequest(fd);
      // In pieces, as a slow server sends them.
      TScriptedPeer::Send(fd, "YES\r\n" + c.Line.substr(0, 1000));
      TScriptedPeer::Send(fd, c.Line.substr(1000) + "next\r\n");
      // Held open until the client closes, so that a failed read can only come from the length and
      // not from a closed connection.
      TScriptedPeer::WaitForClose(fd);
    });
    TServerRequest r(PeerSettings(peer.Port()));
    ASSERT_TRUE(r.Send("App", "GETMESSAGE", "f").Accepted()) << c.What;
    const auto line = r.ReadLine();
    if (c.Read) {
      // The expected text is the run of letters before the first CR or LF: 16384 of them in the
      // first case, 16383 in the second.
      EXPECT_EQ(line, std::string(c.Line.find_first_of("\r\n"), 'a')) << c.What;
      // Reading a line of full length must not swallow bytes of the line behind it.
      EXPECT_EQ(r.ReadLine(), "next") << c.What;
    } else {
      EXPECT_EQ(line, std::nullopt) << c.What;
      EXPECT_EQ(r.Error(), "The server sent a line longer than 16384 bytes.") << c.What;
      EXPECT_FALSE(r.ClosedByServer()) << c.What;
      EXPECT_FALSE(r.LastReadTimedOut()) << c.What;
      // The rest of the reply is not read as lines.
      EXPECT_EQ(r.ReadLine(), std::nullopt) << c.What;
    }
  }
}

// What a program shows whole is held to kMaxShownText, with a line that
// says it was cut.
TEST(ClientParse, ShownTextIsCut) {
  std::string text;
  // With its CR LF each line takes 1002 bytes. At 1 MiB, 1048576 / 1002 gives 1046 whole lines, or
  // 1048092 bytes, and the next one no longer fits.
  const std::string line(1000, 'l');
  size_t added = 0;
  while (AppendShownLine(text, line, "\r\n")) ++added;
  EXPECT_EQ(added, kMaxShownText / 1002);
  // The notice itself may go past the limit, so a little room is allowed for it.
  EXPECT_LE(text.size(), kMaxShownText + 100);
  // The notice follows the last whole line directly: the line that did not fit is not added in
  // part, and the notice takes the line ending passed by the caller.
  EXPECT_EQ(text.substr(added * 1002), "(The rest was cut: the server sent more than 1 MiB.)\r\n");
}

TEST(ClientFaults, BodyIntoASinkAndHowTheReadEnded) {
  struct Case {
    const char* What;
    std::string Body;     // sent after "YES" and the size line 10, then closed
    // With 100 the sink never refuses, as no body here is longer than 10 bytes.
    size_t RefuseAfter;   // the sink refuses once it holds this many bytes
    TBodyResult Result;
    bool ClosedByServer;
  } cases[] = {
      {"complete", "0123456789", 100, TBodyResult::Complete, false},
      {"cut short", "01234", 100, TBodyResult::ConnectionError, true},
      {"nothing at all", "", 100, TBodyResult::ConnectionError, true},
      {"sink refuses", "0123456789", 4, TBodyResult::WriteError, false},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadRequest(fd);
      TScriptedPeer::Send(fd, "YES\r\n10\r\n");
      TScriptedPeer::Send(fd, c.Body);
    });
    TServerRequest r(PeerSettings(peer.Port()));
    ASSERT_TRUE(r.Send("App", "GETFILE", "f").Accepted()) << c.What;
    // The size line has to be taken off first: ReadBody is told how many bytes to expect and would
    // otherwise count this line as part of the body.
    ASSERT_EQ(r.ReadLine(), "10");
    std::string got;
    const TBodyResult result = r.ReadBody(10, [&](const char* data, size_t n) {
      got.append(data, n);
      // The bytes are kept before the answer is given. With a limit of 4, ten bytes in one piece
      // give 10 < 4, which is false, and the read ends as WriteError.
      return got.size() < c.RefuseAfter;
    });
    EXPECT_EQ(result, c.Result) << c.What << ": " << r.Error();
    // The flag tells what ended the read, not whether the peer has closed by now: a complete body
    // stops at its tenth byte, before the close is seen.
    EXPECT_EQ(r.ClosedByServer(), c.ClosedByServer) << c.What;
    if (result == TBodyResult::Complete) {
      EXPECT_EQ(got, c.Body);
    } else {
      EXPECT_FALSE(r.Error().empty()) << c.What;
    }
  }
}

TEST(ClientParse, Numbers) {
  struct Case {
    std::string Text;
    // A size is a decimal that is not negative, so "-12" passes the first parser and fails the
    // second.
    bool Decimal, Size;
    // Compared only where Decimal is true. The last two rows stand on either side of the limit:
    // 9223372036854775807 still fits into 64 bits with a sign, one more must be refused rather
    // than wrap.
    int64_t Value;
  } cases[] = {
      {"0", true, true, 0},
      {"117", true, true, 117},
      {"2684354560", true, true, 2684354560},  // 2.5 GiB: past 32 bits
      {"-12", true, false, -12},
      {"", false, false, 0},
      {"-", false, false, 0},
      {"+1", false, false, 0},
      {" 1", false, false, 0},
      {"1 ", false, false, 0},
      {"12abc", false, false, 0},
      {"ERR", false, false, 0},
      {"9223372036854775807", true, true, INT64_MAX},
      {"9223372036854775808", false, false, 0},
  };
  for (const auto& c : cases) {
    // None of the expected values is -99, so a parser that returns true without writing its result
    // is caught.
    int64_t v = -99;
    EXPECT_EQ(ParseDecimal(c.Text, v), c.Decimal) << c.Text;
    if (c.Decimal) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
    v = -99;
    EXPECT_EQ(ParseSize(c.Text, v), c.Size) << c.Text;
  }

  struct Crc {
    std::string Text;
    bool Ok;
    // One to eight hex digits are a CRC, in either case and without leading zeros: "1A2B" is
    // 0x1A2B. A ninth digit would not fit into 32 bits.
    uint32_t Value;
  } crcs[] = {{"0000", true, 0},
              {"CBF43926", true, 0xCBF43926},
              {"1A2B", true, 0x1A2B},
              {"ABCDE", true, 0xABCDE},
              {"cbf43926", true, 0xCBF43926},
              {"", false, 0},
              {"123456789", false, 0},
              {"12G4", false, 0}};
  for (const auto& c : crcs) {
    // Starts at 1 and not 0, so that "0000" passes only if the parser really writes its result.
    uint32_t v = 1;
    EXPECT_EQ(ParseCrc32(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
}

}  // namespace
