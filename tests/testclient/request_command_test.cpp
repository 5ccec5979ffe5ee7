// "vantor request" as scripts see it: the real program against the real
// server (and a scripted peer for what a healthy server never sends), its
// standard output, standard error, exit status and the files it leaves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/state/header_table.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/testutil.h"
#include "tests/testclient/vantor_fixture.h"

namespace {

namespace fs = std::filesystem;

// What one run of vantor left behind. Code stays -1 when the program gave no exit status of its
// own, for example when a signal ended it or the fork failed, so such a run matches none of the
// codes 0 to 3 that the tests expect.
struct TRun {
  int Code = -1;
  std::string Out, Err;
};

// Lets a failed expectation show the exit code and both streams at once when a test writes "<< r".
std::ostream& operator<<(std::ostream& os, const TRun& r) {
  return os << "exit " << r.Code << ", out \"" << r.Out << "\", err \"" << r.Err << "\"";
}

// Runs vantor with the arguments in `folder` (a temporary one when empty),
// `input` on its standard input.
TRun Vantor(const std::vector<std::string>& args, const std::string& folder = "",
            const std::string& input = "") {
  // The three standard streams are files in a directory that lasts until this call returns. Files
  // never fill up as pipes do, so the program can be waited for first and its output read
  // afterwards, however much it prints.
  testutil::TempDir io;
  const std::string in = io.File("in", input), out = io.Path() + "/out", err = io.Path() + "/err";
  // The default working folder is a directory of its own below the temporary one, apart from the
  // files "in", "out" and "err".
  const std::string cwd = folder.empty() ? io.Dir("cwd") : folder;
  std::vector<std::string> all = {VANTOR_PATH};
  all.insert(all.end(), args.begin(), args.end());
  // execv needs a null-terminated array of writable pointers. They point into the strings of
  // `all`, so they are taken only once that vector is complete; adding to it later could move the
  // strings and leave the pointers dangling.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Everything that allocates memory is done before this point. The child gets a copy of this
  // thread only, and a heap lock held by another thread at the fork would stay locked in it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int i = ::open(in.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // When a redirection or the change of folder fails, the child leaves with 127 instead of
    // running vantor on the test's own streams. No case expects 127, so the failure shows up as a
    // wrong exit code.
    if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
        ::chdir(cwd.c_str()) != 0)
      ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  TRun r;
  int status = 0;
  // Only a normal exit fills in Code; WEXITSTATUS has no meaning for a process that a signal
  // ended.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.Code = WEXITSTATUS(status);
  r.Out = testutil::ReadAll(out);
  r.Err = testutil::ReadAll(err);
  return r;
}

// Adds to the fixture a way to ask its server. Tests that need a scripted peer, another address or
// a faulty command line call Vantor() directly instead.
class VantorRequest : public VantorFixture {
 protected:
  std::string Server() const { return "127.0.0.1:" + std::to_string(Port()); }
  TRun Request(std::vector<std::string> args, const std::string& folder = "",
               const std::string& input = "") {
    args.insert(args.begin(), {"request", Server()});
    TRun r = Vantor(args, folder, input);
    WaitIdle();
    return r;
  }
};

TEST_F(VantorRequest, ValueLinesArePrintedAsReceived) {
  PublishSamples();
  // The server answers list words with full paths, so the expected lines are built from the home
  // directory of this run.
  const std::string list = Home() + "/list/";

  // Each row is compared with the exact output. Some rows belong together: GETDATE gives 40238
  // where GETDATETIME gives 40238.5 for the same file, and GETLIST stays in the one folder while
  // GETFOLDER also goes into "deeper". GETLIST without a file name lists the files directly in the
  // home directory.
  struct Case {
    std::vector<std::string> Args;
    std::string Out;
    // Standard input for the run, empty unless a row sets it. The --password-stdin row ends its
    // password with "\r\n" and still succeeds, so the line end must not count as part of the
    // password.
    std::string Input = "";
  } cases[] = {
      {{"App", "GETBUILD", "app.exe"}, "117\n"},
      {{"App", "GETSIZE", "kb.bin"}, "1536\n"},
      {{"App", "GETCRC32", "check.txt"}, "CBF43926\n"},
      {{"App", "GETDATE", "stamp.txt"}, "40238\n"},
      {{"App", "GETDATETIME", "stamp.txt"}, "40238.5\n"},
      // The paths without the count line.
      {{"App", "GETLIST", "list/"}, list + "a.txt\n" + list + "b.txt\n"},
      {{"App", "GETFOLDER", "list\\"},
       list + "a.txt\n" + list + "b.txt\n" + list + "deeper/c.txt\n"},
      {{"App", "GETLIST", "empty/"}, ""},
      {{"App", "GETLIST"},
       Home() + "/app.exe\n" + Home() + "/check.txt\n" + Home() + "/kb.bin\n" + Home() +
           "/setup.exe\n" + Home() + "/setup.exe.txt\n" + Home() + "/stamp.txt\n"},
      // The message up to its first empty line.
      {{"App", "GETMESSAGE", "setup.exe"}, "Version 2.5 is out\nIt fixes the printing\n"},
      {{"App", "GETMESS", "setup.exe"}, "Version 2.5 is out\nIt fixes the printing\n"},
      // The password, in each of its forms and places.
      {{"Locked", "GETSIZE", "kb.bin", "--password", "S3cret"}, "1536\n"},
      {{"--password=S3cret", "Locked", "GETSIZE", "kb.bin"}, "1536\n"},
      {{"Locked", "GETSIZE", "--password-stdin", "kb.bin"}, "1536\n", "S3cret\r\n"},
      // A password the header does not ask for is never sent.
      {{"App", "GETSIZE", "kb.bin", "--password", "unused"}, "1536\n"},
      // -- ends the options.
      {{"--", "App", "GETSIZE", "kb.bin"}, "1536\n"},
  };
  for (const auto& c : cases) {
    // The arguments joined into one label, so that a failure in this shared loop tells which row
    // it came from.
    std::string what;
    for (const auto& a : c.Args) what += a + " ";
    const TRun r = Request(c.Args, "", c.Input);
    EXPECT_EQ(r.Code, 0) << what << r;
    EXPECT_EQ(r.Out, c.Out) << what;
    EXPECT_EQ(r.Err, "") << what;
  }
}

// Exit code 1 stands for a server that answered but refused. The reason goes to standard error and
// standard output stays empty, so a script never takes a refusal for a value.
TEST_F(VantorRequest, RefusalsPrintTheWindowsTextAndExitOne) {
  PublishSamples();
  // Several rows differ from a valid request only in case: "app" for "App", "getsize" for
  // "GETSIZE" and "s3cret" for "S3cret". Header names, request words and passwords must all match
  // exactly.
  struct Case {
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {{"app", "GETSIZE", "kb.bin"}, "Header check failed\n"},
      {{"", "GETSIZE", "kb.bin"}, "Header check failed\n"},
      {{"App", "GETSIZE", "missing.bin"}, "File requested doesn't exist on server\n"},
      {{"App", "GETSIZE", "../../etc/passwd"}, "File requested doesn't exist on server\n"},
      {{"Spent", "GETBUILD", "kb.bin"}, "File maximum download count exceeded\n"},
      {{"Spent", "GETFILE", "kb.bin", "--output", "-"}, "File maximum download count exceeded\n"},
      {{"App", "getsize", "kb.bin"}, "Server didn't understand your request\n"},
      {{"Gone", "GETSIZE", "kb.bin"}, "Invalid home directory for the header\n"},
      {{"App", "GETMESSAGE", "kb.bin"}, "Invalid home directory for the header\n"},
      {{"Locked", "GETSIZE", "kb.bin", "--password", "s3cret"},
       "Incorrect password for the header\n"},
      // Without --password the empty password is sent, as the window does.
      {{"Locked", "GETSIZE", "kb.bin"}, "Incorrect password for the header\n"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.Args) what += a + " ";
    const TRun r = Request(c.Args);
    EXPECT_EQ(r.Code, 1) << what << r;
    EXPECT_EQ(r.Out, "") << what;
    EXPECT_EQ(r.Err, c.Err) << what;
  }
}

TEST_F(VantorRequest, ConnectionFailuresAndMalformedRepliesExitThree) {
  const std::string closed = "127.0.0.1:" + std::to_string(TScriptedPeer::ClosedPort());
  const TRun none = Vantor({"request", closed, "App", "GETSIZE", "f"});
  EXPECT_EQ(none.Code, 3) << none;
  // rfind with position 0 tests for a prefix. What follows the colon is left open, since only the
  // part that names the address is fixed.
  EXPECT_EQ(none.Err.rfind("Cannot connect to " + closed + ": ", 0), 0u) << none;
  EXPECT_EQ(none.Out, "");

  // Code 3 covers replies that break off or make no sense. Lines that arrived before the fault are
  // still printed: with a count of 3 and only two lines sent, "/a" and "/b" are on standard output
  // and the error says "after 2 of 3 lines". A script therefore has to look at the exit status,
  // not just at the output.
  struct Case {
    const char* What;
    std::string Word;
    std::string Bytes;  // sent after the request, then the connection closes
    std::string Err;    // the whole of standard error
    std::string Out = "";
  } cases[] = {
      {"closed at once", "GETSIZE", "", "Connection closed by the server\n"},
      {"no value line", "GETSIZE", "YES\r\n", "Connection closed by the server\n"},
      {"size not a number", "GETSIZE", "YES\r\n12abc\r\n", "Not a number: 12abc\n"},
      {"negative size", "GETSIZE", "YES\r\n-1\r\n", "Not a number: -1\n"},
      {"build not a number", "GETBUILD", "YES\r\n\r\n", "Not a number: \n"},
      {"CRC not hexadecimal", "GETCRC32", "YES\r\nCBF4392G\r\n", "Not a number: CBF4392G\n"},
      {"date-time not a number", "GETDATETIME", "YES\r\n40238.\r\n", "Not a number: 40238.\n"},
      {"unknown reply word", "GETSIZE", "WHAT\r\n", "Invalid server response WHAT\n"},
      {"count not a number", "GETLIST", "YES\r\nx\r\n", "Not a number: x\n"},
      {"list cut short", "GETLIST", "YES\r\n3\r\n/a\r\n/b\r\n",
       "Connection closed by the server after 2 of 3 lines\n", "/a\n/b\n"},
      {"message without its end", "GETMESSAGE", "YES\r\nline\r\n",
       "Connection closed by the server before the end of the message\n", "line\n"},
      // Not failures: a comma from a server that writes one, and "ERR" in
      // place of a value, which the window shows as an error box.
      {"date-time with a comma", "GETDATETIME", "YES\r\n40238,5\r\n", "", "40238,5\n"},
  };
  for (const auto& c : cases) {
    // A new peer for each row. It reads the request before it answers, because closing a TCP
    // connection with unread data can reset it and lose the reply on its way.
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadRequest(fd);
      TScriptedPeer::Send(fd, c.Bytes);
    });
    const TRun r =
        Vantor({"request", "127.0.0.1:" + std::to_string(peer.Port()), "App", c.Word, "f.bin"});
    // A row without an error text is expected to succeed. That is the comma row, whose value must
    // come out unchanged as "40238,5".
    EXPECT_EQ(r.Code, c.Err.empty() ? 0 : 3) << c.What << ": " << r;
    EXPECT_EQ(r.Err, c.Err) << c.What;
    EXPECT_EQ(r.Out, c.Out) << c.What;
  }

  // "ERR" in the value's place is an answer from the server, not a malformed reply. It gives code
  // 1 where "12abc" gives 3, and the message names the file that was asked for.
  TScriptedPeer errValue([](int fd) {
    TScriptedPeer::ReadRequest(fd);
    TScriptedPeer::Send(fd, "YES\r\nERR\r\n");
  });
  const TRun err = Vantor(
      {"request", "127.0.0.1:" + std::to_string(errValue.Port()), "App", "GETBUILD", "f.bin"});
  EXPECT_EQ(err.Code, 1) << err;
  EXPECT_EQ(err.Err, "Error reading f.bin\n");
}

// A server that never ends its reply, as one endless line or as lines
// without end: vantor keeps at most a line at a time and stays small.
TEST_F(VantorRequest, AnEndlessReplyKeepsMemoryBounded) {
  // 64 * 1024 KiB is 64 MiB, far below what either peer is ready to send: up to 4 GiB (1 << 32
  // bytes) in the first case and 256 MiB in the second. Holding the whole reply would go over the
  // cap.
  const int64_t capKiB = 64 * 1024;
  // The first piece has 65536 digits and no line end, so it passes the 16384-byte line limit and
  // ends in code 3. In the second, each line is 16000 bytes plus "\r\n" and stays under the limit,
  // so vantor reads on until the closing empty line and exits with 0.
  struct Case {
    const char* What;
    std::string Word;
    std::string Piece;  // sent again and again after "YES"
    int64_t Limit;      // bytes of it, then an empty line
    int Code;
    std::string Err;  // standard error ends with this
  } cases[] = {
      {"one endless line", "GETBUILD", std::string(65536, '7'), int64_t{1} << 32, 3,
       "broken: The server sent a line longer than 16384 bytes.\n"},
      {"lines without end", "GETMESSAGE", std::string(16000, 'm') + "\r\n", int64_t{256} << 20, 0,
       ""},
  };
  for (const auto& c : cases) {
    // The "\r\n" sent last completes an empty line after the GETMESSAGE pieces, which is how a
    // message ends. The GETBUILD case does not depend on it, as its line is refused long before.
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadRequest(fd);
      if (TScriptedPeer::Send(fd, "YES\r\n")) TScriptedPeer::SendEndless(fd, c.Piece, c.Limit);
      TScriptedPeer::Send(fd, "\r\n");
    });
    // Standard output goes to /dev/null: what is printed is not held here.
    testutil::ChildProcess vantor("/bin/sh",
                                  {"-c", "exec \"$0\" \"$@\" >/dev/null", VANTOR_PATH, "request",
                                   "127.0.0.1:" + std::to_string(peer.Port()), "App", c.Word, "f"});
    const int64_t peak = vantor.WaitWatchingMemory(std::chrono::seconds(120), capKiB);
    // A peak that is not above zero is taken to mean that the program did not finish within the
    // 120 seconds.
    EXPECT_GT(peak, 0) << c.What << ": did not end";
    EXPECT_LT(peak, capKiB) << c.What;
    EXPECT_EQ(vantor.Status(), c.Code) << c.What << ": " << vantor.Err();
    const std::string err = vantor.Err();
    // Compares only the end of standard error. The min keeps the start position from wrapping
    // below zero when the output is shorter than expected: with 10 bytes against 60 it is 10 - 10
    // = 0. An empty expected text matches any output.
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), c.Err.size())), c.Err) << c.What;
  }
}

TEST_F(VantorRequest, AddressesAndTheDefaultPort) {
  WriteFile("kb.bin", std::string(1536, 'k'));
  AddHeader({.Name = "App", .Home = Home()});

  // The server listens on IPv6 too; an IPv6 address goes in brackets.
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which lets the system choose a free one. The bind only finds out whether
  // this machine has an IPv6 loopback address; without one the bracketed address is not tried and
  // the test goes on.
  sockaddr_in6 loop6{};
  loop6.sin6_family = AF_INET6;
  loop6.sin6_addr = in6addr_loopback;
  const bool haveV6 =
      probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loop6), sizeof loop6) == 0;
  if (probe >= 0) ::close(probe);
  if (haveV6) {
    const TRun r =
        Vantor({"request", "[::1]:" + std::to_string(Port()), "App", "GETSIZE", "kb.bin"});
    EXPECT_EQ(r.Code, 0) << r;
    EXPECT_EQ(r.Out, "1536\n");
  }
  const TRun named =
      Vantor({"request", "localhost:" + std::to_string(Port()), "App", "GETSIZE", "kb.bin"});
  EXPECT_EQ(named.Code, 0) << named;
  EXPECT_EQ(named.Out, "1536\n");

  // Without a port the request goes to 4995: answered here by a listener of
  // our own, unless something else on this machine has the port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets the bind succeed while connections of an earlier run on this port are still
  // in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4995);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) {
    // The socket is already listening, so vantor can connect even before this thread reaches
    // accept. The value 4995 differs from the 1536 that the fixture's server gives for kb.bin,
    // which shows who answered.
    std::thread answer([fd] {
      const int c = ::accept(fd, nullptr, nullptr);
      TScriptedPeer::ReadRequest(c);
      TScriptedPeer::Send(c, "YES\r\n4995\r\n");
      ::close(c);
    });
    const TRun r = Vantor({"request", "127.0.0.1", "App", "GETSIZE", "kb.bin"});
    // Joined before the socket is closed, as the thread uses it, and before the thread object goes
    // out of scope, since destroying a joinable std::thread terminates the program.
    answer.join();
    EXPECT_EQ(r.Code, 0) << r;
    EXPECT_EQ(r.Out, "4995\n");
  }
  ::close(fd);
}

// Code 2 instead of 3 shows that the arguments are judged before any connection is tried, so
// nothing has to listen at the address used here.
TEST_F(VantorRequest, BadUsageExitsTwoWithOneLine) {
  const std::string s = "127.0.0.1:4995";
  // The port rows sit just outside the valid range 1 to 65535, or give no number at all. The IPv6
  // rows lack both brackets, the closing one, or the colon before the port. The GETFILE rows leave
  // no file name to save under: none given, a name ending in a separator, or an empty --output.
  const std::vector<std::string> cases[] = {
      {"request"},
      {"request", s, "App"},
      {"request", s, "App", "GETSIZE", "f", "extra"},
      {"request", s, "App", "GETSIZE", "f", "--verbose"},
      {"request", s, "App", "GETSIZE", "f", "--password"},
      {"request", s, "App", "GETSIZE", "f", "--password", "a", "--password", "b"},
      {"request", s, "App", "GETSIZE", "f", "--output", "x"},
      {"request", s, "App", "GETFILE", "f", "--output="},
      {"request", s, "App", "GETFILE"},           // no name to save under
      {"request", s, "App", "GETFILE", "sub\\"},  // nor here
      {"request", "127.0.0.1:0", "App", "GETSIZE", "f"},
      {"request", "127.0.0.1:65536", "App", "GETSIZE", "f"},
      {"request", "127.0.0.1:", "App", "GETSIZE", "f"},
      {"request", "127.0.0.1:http", "App", "GETSIZE", "f"},
      {"request", ":4995", "App", "GETSIZE", "f"},
      {"request", "::1", "App", "GETSIZE", "f"},
      {"request", "[::1", "App", "GETSIZE", "f"},
      {"request", "[::1]4995", "App", "GETSIZE", "f"},
      {"request", s, "App\r\nOther", "GETSIZE", "f"},
      {"--no-such-option"},
  };
  for (const auto& args : cases) {
    std::string what;
    for (const auto& a : args) what += a + " ";
    const TRun r = Vantor(args);
    EXPECT_EQ(r.Code, 2) << what << r;
    EXPECT_EQ(r.Out, "") << what;
    // One line of what is wrong and where help is, never the whole help.
    EXPECT_EQ(r.Err.rfind("vantor: ", 0), 0u) << what << r;
    // Exactly two line ends: one for the message and one for the line that points to --help.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 2) << what << r;
    EXPECT_NE(r.Err.find("\nTry 'vantor --help' for more information.\n"), std::string::npos)
        << what << r;
  }

  // "request --help" is accepted although the address, header and word are missing, so help must
  // win over the check for missing arguments. It goes to standard output with code 0, unlike the
  // hint after bad usage.
  for (const auto& args : {std::vector<std::string>{"--help"}, {"request", "--help"}}) {
    const TRun help = Vantor(args);
    EXPECT_EQ(help.Code, 0) << help;
    EXPECT_EQ(help.Err, "");
    // Both forms of the program.
    EXPECT_NE(help.Out.find("Usage: vantor                  open the test client window"),
              std::string::npos);
    EXPECT_NE(help.Out.find("vantor request HOST[:PORT] HEADER WORD [FILE] [--password TEXT] "
                            "[--output PATH]"),
              std::string::npos);
  }
}

TEST_F(VantorRequest, DownloadsGoToTheirOutputWhole) {
  testutil::TempDir folder;
  std::string bytes;
  // A pattern that exposes lost, shifted or altered bytes. i * 7 alone would repeat every 256
  // bytes, but i / 251 moves it on: i = 0 gives 0 and i = 256 gives 1793, which is 1 as a byte.
  // Line feeds (i = 38) and carriage returns (i = 75) occur too, so any line-end conversion would
  // show.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 + i / 251);
  WriteFile("sub/setup.exe", bytes);
  WriteFile("empty.bin", "");
  AddHeader({.Name = "App", .Home = Home()});

  struct Case {
    std::vector<std::string> Args;
    std::string SavedAs;  // in the folder; empty: standard output
    std::string Err;
  } cases[] = {
      // The last part of the name, in the current folder.
      {{"App", "GETFILE", "sub\\setup.exe"},
       "setup.exe",
       "Saved setup.exe: 100000 bytes (97.66 KB)\n"},
      {{"App", "DOWNLOAD", "sub/setup.exe", "--output", "copy.exe"},
       "copy.exe",
       "Saved copy.exe: 100000 bytes (97.66 KB)\n"},
      // Again over the file that is there now.
      {{"App", "GETFILE", "sub/setup.exe", "--output=copy.exe"},
       "copy.exe",
       "Saved copy.exe: 100000 bytes (97.66 KB)\n"},
      {{"App", "GETFILE", "sub/setup.exe", "--output", "-"},
       "",
       "Wrote 100000 bytes (97.66 KB) to standard output\n"},
      {{"App", "GETFILE", "empty.bin"}, "empty.bin", "Saved empty.bin: 0 bytes (0 Byte(s))\n"},
  };
  // Puts different contents under this name first, so the run with "--output copy.exe" has to
  // replace a file and not just create one.
  folder.File("copy.exe", "an older copy");
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.Args) what += a + " ";
    // vantor runs inside `folder`, so relative output names land there. The streams that Vantor()
    // captures are kept elsewhere and do not appear in the listing at the end.
    const TRun r = Request(c.Args, folder.Path());
    EXPECT_EQ(r.Code, 0) << what << r;
    EXPECT_EQ(r.Err, c.Err) << what;
    if (c.SavedAs.empty()) {
      // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing 100000 bytes
      // of binary data.
      EXPECT_TRUE(r.Out == bytes) << what;
    } else {
      EXPECT_EQ(r.Out, "") << what;
      const std::string expected = c.SavedAs == "empty.bin" ? "" : bytes;
      EXPECT_TRUE(testutil::ReadAll(folder.Path() + "/" + c.SavedAs) == expected) << what;
    }
  }
  // Nothing but the outputs in the folder.
  std::vector<std::string> names;
  // directory_iterator gives names in no particular order, hence the sort. The list also proves
  // that empty.bin was created, and that no temporary file was left beside the outputs.
  for (const auto& e : fs::directory_iterator(folder.Path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"copy.exe", "empty.bin", "setup.exe"}));
}

TEST_F(VantorRequest, ADownloadCutShortLeavesNothingUnderTheOutputName) {
  testutil::TempDir folder;
  struct Case {
    const char* What;
    std::string Bytes;
    int Code;
    std::string Err;
  } cases[] = {
      {"cut short", "YES\r\n100\r\n" + std::string(50, 'x'), 3,
       "Connection closed by the server after 50 of 100 bytes\n"},
      {"no size line", "YES\r\n", 3, "Connection closed by the server\n"},
      {"size not a number", "YES\r\nabc\r\n", 3, "Not a number: abc\n"},
      {"file cannot be opened", "YES\r\nERR\r\n", 1, "Error reading sub/setup.exe\n"},
  };
  // The round without an earlier file has to come first. Both rounds share the folder, and the
  // second leaves its setup.exe there.
  for (const bool existing : {false, true}) {
    for (const auto& c : cases) {
      if (existing) folder.File("setup.exe", "the file from before");
      TScriptedPeer peer([&](int fd) {
        TScriptedPeer::ReadRequest(fd);
        TScriptedPeer::Send(fd, c.Bytes);
      });
      const TRun r = Vantor({"request", "127.0.0.1:" + std::to_string(peer.Port()), "App",
                             "GETFILE", "sub/setup.exe"},
                            folder.Path());
      EXPECT_EQ(r.Code, c.Code) << c.What << ": " << r;
      EXPECT_EQ(r.Err, c.Err) << c.What;
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(folder.Path()))
        names.push_back(e.path().filename());
      // The whole folder is compared, so a partial file under another name would fail the test as
      // well. In the second round the earlier file must be there with its old contents, which
      // means a failed download may not touch the output name.
      EXPECT_EQ(names,
                existing ? std::vector<std::string>{"setup.exe"} : std::vector<std::string>{})
          << c.What;
      if (existing) {
        EXPECT_EQ(testutil::ReadAll(folder.Path() + "/setup.exe"), "the file from before")
            << c.What;
      }
    }
  }
}

TEST_F(VantorRequest, AnInterruptedDownloadLeavesNothingBehind) {
  testutil::TempDir folder;
  // Set while the peer handles the connection and read by the test's own loop, so it has to be
  // atomic.
  std::atomic<bool> asked{false};
  TScriptedPeer peer([&](int fd) {
    TScriptedPeer::ReadRequest(fd);
    asked = true;
    // Promises 100 bytes, sends 10 and then keeps the connection open. vantor is still waiting for
    // the rest when the signal arrives; a close here would end it with the "cut short" error
    // instead.
    TScriptedPeer::Send(fd, "YES\r\n100\r\n" + std::string(10, 'x'));
    TScriptedPeer::WaitForClose(fd);
  });
  const std::string out = folder.Path() + "/setup.exe";
  const std::string address = "127.0.0.1:" + std::to_string(peer.Port());
  // Started by hand because Vantor() returns only after the program has ended, while this test
  // needs the process id of a running one. The strings whose c_str() the child uses are made
  // before the fork.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execl(VANTOR_PATH, VANTOR_PATH, "request", address.c_str(), "App", "GETFILE", "setup.exe",
            "--output", out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // The request has gone out, so the unfinished file exists by now.
  for (int i = 0; i < 6000 && !asked; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above gives up after 6000 waits of 5 ms, about 30 seconds; this tells a request that
  // arrived from a wait that ran out.
  EXPECT_TRUE(asked);
  EXPECT_FALSE(fs::is_empty(folder.Path()));
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The program must be seen to die of SIGTERM itself, not to exit with a code, so that its caller
  // can tell an interruption from a failure. The unfinished file has to be gone all the same.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

TEST_F(VantorRequest, AnOutputThatCannotBeMadeAsksNothing) {
  WriteFile("setup.exe", "x");
  AddHeader({.Name = "Once", .Home = Home(), .Limit = 1});  // one download left
  // The output folder does not exist, so vantor must fail before it sends the request. Had it
  // asked first, the single download would be used up and the second request would be refused with
  // code 1.
  const TRun r =
      Request({"Once", "GETFILE", "setup.exe", "--output", Home() + "/no/such/folder/x"});
  EXPECT_EQ(r.Code, 3) << r;
  EXPECT_NE(r.Err.find("Cannot create a file in " + Home() + "/no/such/folder/"), std::string::npos)
      << r;
  // The limited header still has its download.
  const TRun ok = Request({"Once", "GETFILE", "setup.exe", "--output", "-"});
  EXPECT_EQ(ok.Code, 0) << ok;
  EXPECT_EQ(ok.Out, "x");
}

// 2684354560 bytes is 2.5 * 1024^3, more than a signed 32-bit number can hold (2147483647). A size
// or byte count kept in one anywhere along the way would break the value, the saved file or the
// message.
TEST_F(VantorRequest, AFileOf2Point5GiB) {
  testutil::TempDir folder;
  WriteSparseFile("big.iso", kBigSize);
  AddHeader({.Name = "App", .Home = Home()});
  const TRun size = Request({"App", "GETSIZE", "big.iso"});
  EXPECT_EQ(size.Code, 0) << size;
  EXPECT_EQ(size.Out, std::to_string(kBigSize) + "\n");
  const TRun get = Request({"App", "GETFILE", "big.iso"}, folder.Path());
  EXPECT_EQ(get.Code, 0) << get;
  EXPECT_EQ(get.Err, "Saved big.iso: 2684354560 bytes (2.50 GB)\n");
  // Compares marks at the two ends and the size instead of 2.5 GiB of contents;
  // DownloadsGoToTheirOutputWhole checks every byte on a smaller file.
  EXPECT_EQ(Ends(folder.Path() + "/big.iso"), "HEAD..TAIL " + std::to_string(kBigSize));
}

}  // namespace
