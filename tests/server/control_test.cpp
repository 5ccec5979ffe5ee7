// The control socket (framing, the socket file, the peer's side) and the
// checks and effects of header commands asked for from outside the window.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/app/application.h"
#include "server/control/control_channel.h"
#include "server/control/control_requests.h"
#include "server/control/header_request.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/storage/header_list_file.h"
#include "tests/server/same_headers.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;
using testutil::TempDir;

TEST(ControlMessage, EveryByteTravelsAndBrokenFramesAreRefused) {
  // The list holds a message of no fields and one with a single empty field, which must stay
  // distinct. The string with an explicit length of 9 starts with a zero byte, so a plain literal
  // would end up empty; its commas, colons and digits look like framing and must pass as data.
  const std::vector<TControlMessage> messages = {
      {},
      {""},
      {"header", "add", "app", "home", "/srv/a b", "password", ""},
      {std::string("\0,:\r\n9:x,", 9), std::string(70000, 'z')},
  };
  for (const TControlMessage& m : messages) {
    const std::string bytes = EncodeControlMessage(m);
    // Decoding starts from a message that already holds a field, so a decoder that appended
    // instead of replacing would fail, most plainly on the message of no fields.
    TControlMessage back = {"left over"};
    ASSERT_TRUE(DecodeControlMessage(bytes, back));
    EXPECT_EQ(back, m);
  }
  // The body is "2:ab," (5 bytes) and "0:," (3 bytes), so the outer length is 8. The last comma
  // closes the outer frame, and the one before it closes the empty field.
  EXPECT_EQ(EncodeControlMessage({"ab", ""}), "8:2:ab,0:,,");
  // Both levels of framing are broken in turn. "0:,x" has a byte after the frame; "7:2:ab,0:,," is
  // not needed because "7:2:ab,0:," already closes the outer frame after 7 bytes and leaves the
  // inner "0:" without its comma. In "3:9:a," the field claims 9 bytes where the body has one
  // left.
  for (const char* broken : {"", "0:", "0:,x", "7:2:ab,0:,", "7:2:ab,0:;,", "3:9:a,", "x:,",
                             "4:1:a;,", "99999999999:,", "-1:,", "6:2:ab,x,"}) {
    TControlMessage m;
    EXPECT_FALSE(DecodeControlMessage(broken, m)) << broken;
  }
}

namespace {

// Answers every request with its fields reversed.
TControlMessage Reverse(const TControlMessage& request) {
  // Reversing makes the reply depend on both the content and the order of the fields, so a reply
  // that merely echoed the request would be noticed for any message that is not its own mirror
  // image.
  return TControlMessage(request.rbegin(), request.rend());
}

}  // namespace

TEST(ControlChannel, TheOwnerAsksAndTheSocketIsTheOwnersAlone) {
  TempDir dir;
  // A short folder and one whose socket path is too long for a socket
  // address (reached through /proc).
  const std::string deep = dir.Dir(std::string(60, 'd') + "/" + std::string(60, 'e'));
  // The second folder adds 121 characters to the first, more than the 108 bytes Linux gives
  // sun_path, so both ways of reaching the socket go through the same steps.
  for (const std::string& folder : {dir.Path(), deep}) {
    SCOPED_TRACE(folder);
    TControlMessage reply;
    std::string error;
    EXPECT_EQ(ControlRequest(folder, {"x"}, reply, &error), TControlResult::NoServer);

    // A socket file a server that died left behind.
    {
      TControlServer dead;
      ASSERT_TRUE(dead.Start(folder, Reverse, &error)) << error;
      std::error_code ec;
      fs::copy_file(ControlSocketPath(folder), folder + "/keep", ec);
    }
    // A socket bound and then closed leaves its file behind with nobody listening, which is the
    // state after a crash. It is bound under a short name because the deep path does not fit in
    // sun_path; the rename then puts it in place, replacing any file already there.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string shortPath = dir.Path() + "/s";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", shortPath.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
    fs::rename(shortPath, ControlSocketPath(folder));
    // The file exists this time, so the asker must treat a refused connection the same as a
    // missing socket.
    EXPECT_EQ(ControlRequest(folder, {"x"}, reply, &error), TControlResult::NoServer);

    TControlServer server;
    // The stale file is still in place here. A plain bind to an existing path fails with
    // EADDRINUSE, so Start has to deal with the leftover itself.
    ASSERT_TRUE(server.Start(folder, Reverse, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(ControlSocketPath(folder).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // On Linux, connecting to a socket file needs write permission on it, so mode 0600 keeps other
    // ordinary users out.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The field of 1 MiB (1 << 20 bytes) checks that both sides keep reading until the frame is
    // complete, since a stream socket keeps no message boundaries. The message of no fields must
    // also get a reply, itself empty.
    for (const TControlMessage& m :
         std::vector<TControlMessage>{{"status"}, {"a", "", std::string(1 << 20, 'q')}, {}}) {
      ASSERT_EQ(ControlRequest(folder, m, reply, &error), TControlResult::Done) << error;
      EXPECT_EQ(reply, Reverse(m));
    }
    server.Stop();
    // A clean stop removes the file, unlike the crash imitated above, and the asker sees the same
    // NoServer in both cases.
    EXPECT_FALSE(fs::exists(ControlSocketPath(folder)));
    EXPECT_EQ(ControlRequest(folder, {"x"}, reply, &error), TControlResult::NoServer);
  }
}

// A peer that sends garbage or nothing gets no answer and does not stop the
// channel from answering the next one.
TEST(ControlChannel, ABrokenPeerDoesNotStopTheNext) {
  TempDir dir;
  TControlServer server;
  std::string error;
  ASSERT_TRUE(server.Start(dir.Path(), Reverse, &error)) << error;
  // "hello" has no length, "5:ab" promises five bytes and delivers two, and the empty string
  // stands for a peer that connects and says nothing.
  for (const std::string& junk : {std::string("hello"), std::string("5:ab"), std::string()}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ControlSocketPath(dir.Path()).c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!junk.empty()) {
      ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    }
    ::shutdown(fd, SHUT_WR);
    char c;
    // Only the writing side was shut down, so the server sees the end of the request while an
    // answer could still arrive. A read of 0 means the server closed the connection without
    // sending a byte.
    EXPECT_EQ(::read(fd, &c, 1), 0) << junk;
    ::close(fd);
  }
  TControlMessage reply;
  ASSERT_EQ(ControlRequest(dir.Path(), {"1", "2"}, reply, &error), TControlResult::Done);
  EXPECT_EQ(reply, (TControlMessage{"2", "1"}));
}

namespace {

// A raw connection to the control socket of `folder`; -1 when it failed.
int ConnectControl(const std::string& folder) {
  // The caller owns the returned descriptor and must close it. The path is cut to the size of
  // sun_path, so this works only for folders whose socket path fits, unlike ControlRequest. If the
  // socket itself cannot be made, connect fails on -1 and the same branch reports it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ControlSocketPath(folder).c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(ControlMessage, AMessageOfMoreFieldsThanATableNeedsIsRefused) {
  std::string body;
  // The loop includes its upper bound, so the body holds kMaxControlFields + 1 empty fields, one
  // too many.
  for (size_t i = 0; i <= kMaxControlFields; ++i) body += "0:,";
  TControlMessage m;
  EXPECT_FALSE(DecodeControlMessage(std::to_string(body.size()) + ":" + body + ",", m));
  // Each empty field is the three bytes "0:,", so cutting three bytes drops exactly one field and
  // leaves the largest message allowed. The outer length is computed anew from the shorter body.
  body.resize(body.size() - 3);
  EXPECT_TRUE(DecodeControlMessage(std::to_string(body.size()) + ":" + body + ",", m));
  EXPECT_EQ(m.size(), kMaxControlFields);
}

// A peer that trickles its request a byte at a time never finishes it: it
// is dropped after the exchange time, and others are answered meanwhile.
TEST(ControlChannel, AStuckPeerHoldsUpNoOneAndIsDropped) {
  TempDir dir;
  TControlServer server;
  // Shortened and set before Start, so that the drop comes well within the 30 seconds the
  // trickling thread keeps going.
  server.ExchangeTime = std::chrono::milliseconds(1500);
  std::string error;
  ASSERT_TRUE(server.Start(dir.Path(), Reverse, &error)) << error;
  const int stuck = ConnectControl(dir.Path());
  ASSERT_GE(stuck, 0);
  // The announced 100000 bytes can't be reached: three bytes every 100 ms make about 900 in 30
  // seconds. Only the time limit can end this exchange, however steadily bytes arrive.
  ASSERT_EQ(::send(stuck, "100000:", 7, MSG_NOSIGNAL), 7);
  std::atomic<bool> dropped{false};
  std::thread trickle([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      // Once the server has closed its end, send fails. MSG_NOSIGNAL turns that into an error
      // return; without it SIGPIPE would kill the test program.
      if (::send(stuck, "0:,", 3, MSG_NOSIGNAL) != 3) {
        dropped = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Long enough for the trickle to be under way, yet far below the 1500 ms limit, so the next
  // request is made while the stuck peer is still connected.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TControlMessage reply;
  EXPECT_EQ(ControlRequest(dir.Path(), {"1", "2"}, reply, &error), TControlResult::Done) << error;
  EXPECT_EQ(reply, (TControlMessage{"2", "1"}));
  // The thread must end before the descriptor is closed, because it still sends on it; the join
  // also makes the final value of dropped available.
  trickle.join();
  EXPECT_TRUE(dropped);
  ::close(stuck);
}

// An asker that has given up before its request was carried out has been
// told it failed: the request is then not carried out at all.
TEST(ControlChannel, ARequestWhoseAskerHasGoneIsNotCarriedOut) {
  TempDir dir;
  TControlServer server;
  std::mutex lock;
  std::vector<std::string> carriedOut;
  std::atomic<bool> busy{false};
  const auto handler = [&](const TControlMessage& request) {
    // Set before the sleep, so the test can tell that the slow request is inside the handler and
    // not merely sent.
    busy = true;
    // The first request keeps the channel busy while the next asker gives up.
    if (request.at(0) == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::lock_guard<std::mutex> hold(lock);
    carriedOut.push_back(request.at(0));
    return TControlMessage{"0"};
  };
  std::string error;
  ASSERT_TRUE(server.Start(dir.Path(), handler, &error)) << error;
  std::thread slow([&] {
    TControlMessage reply;
    std::string e;
    EXPECT_EQ(ControlRequest(dir.Path(), {"slow"}, reply, &e), TControlResult::Done) << e;
  });
  // Without this wait the abandoned request could reach the server before the slow one, and would
  // then not be kept waiting while its asker leaves.
  ASSERT_TRUE(testutil::Eventually([&] { return busy.load(); }));
  const int gone = ConnectControl(dir.Path());
  ASSERT_GE(gone, 0);
  // The frame is complete and valid, so the only reason to skip this request is that its sender
  // has closed the connection.
  const std::string add = EncodeControlMessage({"add"});
  EXPECT_EQ(::send(gone, add.data(), add.size(), MSG_NOSIGNAL), ssize_t(add.size()));
  ::close(gone);
  slow.join();
  TControlMessage reply;
  // A later request that is answered shows that the channel went on past the abandoned one; the
  // list then has to hold "slow" and "after" with no "add" between them.
  ASSERT_EQ(ControlRequest(dir.Path(), {"after"}, reply, &error), TControlResult::Done) << error;
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(carriedOut, (std::vector<std::string>{"slow", "after"}));
}

TEST(HeaderRequest, WhatTheListFileCannotHoldIsRefused) {
  // The request's values are command, name, new name, home, password and limit. An empty {} means
  // the value was not given, while "" means it was given as empty: modifying "app" with new name
  // {} would keep the name, but "" is refused as an empty name.
  struct Case {
    THeaderRequest Request;
    const char* Problem;  // a piece of the message; "" = passes
  } cases[] = {
      {{"add", "app", {}, "/srv/app", "", -1}, ""},
      {{"add", "", {}, "/srv/app", {}, {}}, "the header name is empty"},
      {{"add", " app", {}, "/srv/app", {}, {}}, "the header name begins or ends with a blank"},
      {{"add", "app\t", {}, "/srv/app", {}, {}}, "the header name begins or ends with a blank"},
      {{"add", "a||b", {}, "/srv/app", {}, {}}, "\"||\""},
      {{"add", "\"app\"", {}, "/srv/app", {}, {}}, "the header name is enclosed in quotes"},
      {{"add", "a\nb", {}, "/srv/app", {}, {}}, "line break"},
      {{"add", std::string(2048, 'n'), {}, "/srv/app", {}, {}}, "longer than 2047 bytes"},
      {{"add", "app", {}, "/srv/app ", {}, {}}, "the home folder begins or ends"},
      {{"add", "app", {}, "/srv/app", " pw", {}}, "the password begins or ends with a blank"},
      {{"add", "app", {}, "/srv/app", "'pw'", {}}, "the password is enclosed in quotes"},
      {{"add", "app", {}, "/srv/app", "\"pw", {}}, ""},  // one quote stays as typed
      {{"add", "app", {}, "/srv/app", "a b", {}}, ""},
      {{"modify", " old", {}, {}, {}, {}}, ""},  // the old name is only looked up
      {{"modify", "app", "new||", {}, {}, {}}, "\"||\""},
      {{"modify", "app", "", {}, {}, {}}, "the header name is empty"},
      {{"delete", "a||b", {}, {}, {}, {}}, ""},
  };
  for (const Case& c : cases) {
    const std::string problem = HeaderRequestProblem(c.Request);
    SCOPED_TRACE(c.Request.Command + " " + c.Request.Name);
    // An expected "" is compared for equality, because find("") succeeds in any string and would
    // let an unexpected problem pass.
    if (*c.Problem == 0)
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.Problem), std::string::npos) << problem;
  }
}

TEST(HeaderRequest, NamesStayUniqueAndLinesAreTheWindows) {
  InitHeaderTable();
  InitLogQueue();
  // The cases share one table and depend on their order. "tools" can't take the name "app" because
  // the first case added it, while "app" may be given its own name again. The second delete of
  // "tools" fails because the first removed it.
  struct Case {
    THeaderRequest Request;
    bool Done;
    const char* Line;
    const char* Why;
  } cases[] = {
      {{"add", "app", {}, "/srv/app", "pw", 3}, true, "New file header added app", ""},
      {{"add", "tools", {}, "/srv/tools", {}, {}}, true, "New file header added tools", ""},
      {{"add", "app", {}, "/srv/other", {}, {}},
       false,
       "Failed to add new file header app",
       "header app already exists"},
      {{"modify", "tools", "app", {}, {}, {}},
       false,
       "Failed to modify file header app",
       "header app already exists"},
      {{"modify", "nope", {}, "/x", {}, {}}, false, "Failed to locate file header to modify", ""},
      {{"modify", "app", {}, {}, {}, -1}, true, "File header app modified", ""},
      {{"modify", "app", "app", "/srv/app2", {}, {}}, true, "File header app modified", ""},
      {{"reset", "app", {}, {}, {}, {}}, true, "File header \"app\" count reset", ""},
      {{"delete", "tools", {}, {}, {}, {}}, true, "File header tools deleted", ""},
      {{"delete", "tools", {}, {}, {}, {}}, false, "Failed to delete file header tools", ""},
  };
  for (const Case& c : cases) {
    std::string why;
    const THeaderOutcome o = ApplyHeaderRequest(c.Request, &why);
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(o.Done, c.Done);
    EXPECT_EQ(o.Line, c.Line);
    EXPECT_EQ(why, c.Why);
  }
  const std::vector<TFileHeaderData> table = HeaderSnapshot();
  // Two headers were added and one deleted, and the refused requests must have left nothing
  // behind.
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].Hdr, "app");
  EXPECT_EQ(table[0].Home, "/srv/app2");
  EXPECT_EQ(table[0].Password, "pw");  // kept: modify did not name it
  // The limit went from 3 to -1 in the first modify; the later modify, which named only the name
  // and home, and the reset both left it alone.
  EXPECT_EQ(table[0].LimitCnt, -1);
  DoneLogQueue();
  DoneHeaderTable();
}

namespace {

// A server's start-up in this process, answering on its control socket
// (the listener is not started); this process also plays the command line.
class LiveControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to be claimed before Startup runs; the assertion leaves SetUp if the claim
    // fails.
    std::string error;
    ASSERT_TRUE(app_.Claim(dir_.Path(), &error)) << error;
    app_.Startup();
  }
  void TearDown() override {
    // The same list goes through both calls, so whatever StopAndSave reports is handed on to
    // Finish.
    std::vector<std::string> errors;
    app_.StopAndSave(errors);
    app_.Finish(errors);
  }
  std::string Folder() const { return dir_.Path(); }

  // Declared before app_ and therefore destroyed after it, so the folder's object outlives the
  // application that works in it.
  TempDir dir_;
  TServerApp app_;
};

// Two headers whose every field differs from its default and from the
// other's; the last file holds the list's column mark.
std::vector<TFileHeaderData> EveryField() {
  // The values sit at awkward spots: Total is the largest signed 32-bit number, LastTime has ten
  // decimals, and the two limits are 0 and 25, so a zero limit must survive as a value of its own.
  return {{.Hdr = "App",
           .Home = "/srv/app folder",
           .Count = 7,
           .Total = 2147483647,
           .LastFile = "((setup.exe))",
           .LastTime = 45123.4567891234,
           .LastIp = "10.0.0.7",
           .LastAction = "GET",
           .Password = "pw=;x",
           .LimitCnt = 0},
          {.Hdr = "tools",
           .Home = "/srv/tools",
           .Count = 12,
           .Total = 40,
           .LastFile = "a||b.zip",
           .LastTime = 45000.5,
           .LastIp = "::1",
           .LastAction = "CRC32",
           .Password = "",
           .LimitCnt = 25}};
}

}  // namespace

// A file imported into a running server, its rows listed and the table
// exported again: every field arrives as it left.
TEST_F(LiveControl, EveryHeaderFieldTravelsThroughTheFileTheSocketAndTheTable) {
  const std::vector<TFileHeaderData> records = EveryField();
  const std::string in = Folder() + "/in.efileh";
  const std::string out = Folder() + "/out.efileh";
  ASSERT_TRUE(WriteHeaderFile(in, records));

  TRemoteOutcome outcome;
  std::string error;
  ASSERT_EQ(RemoteImport(Folder(), in, outcome, &error), TControlResult::Done) << error;
  EXPECT_TRUE(outcome.Done);
  EXPECT_EQ(outcome.Line, "File header list imported");
  // Server and asker share this process, so the table can be read directly and compared with what
  // was written to the file, without relying on the socket for the check.
  ExpectSameTable(HeaderSnapshot(), records);

  std::vector<THeaderRow> rows;
  ASSERT_EQ(RemoteHeaderRows(Folder(), rows, &error), TControlResult::Done) << error;
  const std::vector<THeaderRow> local = HeaderRows();
  ASSERT_EQ(rows.size(), local.size());
  // Rows fetched over the socket must equal those built locally, column by column; the checks
  // below then pin a few to fixed text, such as "7/0" for a count of 7 and a limit of 0.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].Columns(), local[i].Columns());
  EXPECT_EQ(rows[0].Header, "App*");
  EXPECT_EQ(rows[0].Count, "7/0");
  EXPECT_EQ(rows[1].LastFile, "a||b.zip");
  EXPECT_EQ(rows[1].LastAction, "CRC32");

  // Cleared so that the checks on the export can't pass on what the import left in it.
  outcome = {};
  ASSERT_EQ(RemoteExport(Folder(), out, outcome, &error), TControlResult::Done) << error;
  EXPECT_TRUE(outcome.Done);
  EXPECT_EQ(outcome.Line, "File header list exported");
  const THeaderFileRead back = ReadHeaderFile(out);
  ASSERT_TRUE(back) << back.Error;
  ExpectSameTable(back.Records, records);
}

// Only our own programs of the same version speak on the socket; anything
// else is refused with a reason and changes nothing.
TEST_F(LiveControl, AMalformedMessageIsRefusedWithItsReason) {
  ASSERT_TRUE(AddHeader({.Name = "keep", .Home = "/srv/keep"}));
  // The word sits at index 0, each key at an odd index and its value right after it, 21 fields in
  // all. Index 6 is therefore the value of "count", 19 the key "limitcnt" and 20 its value. The
  // value "1" is accepted for text and numbers alike.
  TControlMessage whole = {"import"};
  for (const char* key : {"hdr", "home", "count", "total", "lastfile", "lasttime", "lastip",
                          "lastaction", "password", "limitcnt"})
    whole.insert(whole.end(), {key, "1"});
  // Changes a copy, so the whole message stays intact for the other cases and for the final
  // import.
  auto with = [&whole](size_t at, const std::string& value) {
    TControlMessage m = whole;
    m[at] = value;
    return m;
  };
  TControlMessage repeated = whole;
  repeated.insert(repeated.end(), {"home", "/x"});
  TControlMessage cut = whole;
  cut.resize(cut.size() - 2);
  TControlMessage startsElsewhere = whole;
  // Keys and values are swapped alike, so the pairs stay together and only their order changes:
  // "home" now comes before "hdr".
  std::swap(startsElsewhere[1], startsElsewhere[3]);
  std::swap(startsElsewhere[2], startsElsewhere[4]);
  const struct {
    const char* What;
    TControlMessage Request;
    const char* Why;
  } cases[] = {
      {"a key missing", cut, "malformed header table"},
      {"a key twice", repeated, "malformed header table"},
      {"a record not begun by its name", startsElsewhere, "malformed header table"},
      {"an unknown key", with(19, "limit"), "malformed header table"},
      {"a count that is no number", with(6, "ten"), "malformed header table"},
      {"a limit out of range", with(20, "2147483648"), "malformed header table"},
      {"a key without its value", {"import", "hdr"}, "malformed header table"},
      {"the positional header request", {"header", "add", "x"}, "malformed header request"},
      {"no command", {"header", "name", "x"}, "malformed header request"},
      {"a name twice", {"header", "command", "delete", "name", "a", "name", "keep"},
       "malformed header request"},
      {"an unknown key", {"header", "command", "delete", "name", "keep", "colour", "red"},
       "malformed header request"},
      {"an unknown request", {"snapshots"}, "unknown request snapshots"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TControlMessage reply;
    std::string error;
    // Done says only that the exchange took place; the refusal itself is in the reply, with "2" in
    // its first field and the reason in its third.
    ASSERT_EQ(ControlRequest(Folder(), c.Request, reply, &error), TControlResult::Done) << error;
    EXPECT_EQ(reply, (TControlMessage{"2", "", c.Why, ""}));
    // An accepted import replaces the table, and the delete requests name "keep" itself, so a
    // request carried out even in part would show here.
    ASSERT_EQ(HeaderCount(), 1);
    EXPECT_EQ(HeaderSnapshot()[0].Hdr, "keep");
  }
  // The whole message is taken.
  TControlMessage reply;
  std::string error;
  // The unchanged message succeeds, which shows that the import cases made from it were refused
  // for their one alteration. Its record, named "1", now stands first in place of "keep".
  ASSERT_EQ(ControlRequest(Folder(), whole, reply, &error), TControlResult::Done) << error;
  EXPECT_EQ(reply.at(0), "0");
  EXPECT_EQ(HeaderSnapshot()[0].Hdr, "1");
}
