// The real tarnhold program, started as a process: the headless server and
// the header commands.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pack/Vela_strings.h"
#include "platform/inifile.h"
#include "platform/tcpclient.h"
#include "tests/support/child_process.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

// The tarnhold program as a child process.
class Process : public testutil::ChildProcess {
 public:
  // Runs tarnhold, or `program` (a full path) with `args`, in `cwd` when given.
  explicit Process(std::vector<std::string> args, const std::string& input = "",
                   const std::string& program = TARNHOLD_BIN, const std::string& cwd = "")
      : ChildProcess(program, std::move(args), input, cwd) {}
};

// Runs a command to its end; returns the exit status.
int RunTarnhold(std::vector<std::string> args, std::string* out = nullptr,
                std::string* err = nullptr, const std::string& input = "") {
  Process p(std::move(args), input);
  const int status = p.Wait();
  if (out) *out = p.Out();
  if (err) *err = p.Err();
  return status;
}

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnhold-e2e-XXXXXX";
    root_ = mkdtemp(tmpl);
    data_ = root_ + "/data";
    home_ = root_ + "/files";
    fs::create_directories(home_);
    fs::create_directories(data_);
    std::ofstream(home_ + "/setup.exe") << "installer bytes\r\n";
    std::ofstream(home_ + "/setup.exe.txt") << "What is new\r\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts the server on a free port and returns that port (0 on failure).
  uint16_t Start(std::unique_ptr<Process>& p, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--headless", "--data-dir", data_, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    p = std::make_unique<Process>(args);
    if (!p->WaitFor("File server started (")) return 0;
    const std::string& out = p->Out();
    const size_t at = out.find("File server started (") + 21;
    return static_cast<uint16_t>(std::stoi(out.substr(at)));
  }

  std::string Ask(uint16_t port, const std::vector<std::string>& lines) {
    TTcpClient c;
    if (!c.Connect("127.0.0.1", port)) return "<no connection>";
    for (const auto& l : lines) c.WriteLn(l);
    std::string reply;
    while (auto line = c.ReadLn()) reply += (reply.empty() ? "" : " ") + *line;
    return reply;
  }

  std::string root_, data_, home_;
};

}  // namespace

TEST(Program, HelpVersionAndBadUsage) {
  std::string out, err;
  EXPECT_EQ(RunTarnhold({"--help"}, &out), 0);
  EXPECT_NE(out.find("--headless"), std::string::npos);
  EXPECT_EQ(RunTarnhold({"--version"}, &out), 0);
  EXPECT_EQ(out, "tarnhold 0.1.0.1\n");  // the package's version
  // A usage error is one line and a pointer to --help, not the whole text.
  struct Case {
    std::vector<std::string> Args;
    const char* Error;
  } usage[] = {
      {{"--bogus"}, "tarnhold: unknown argument --bogus\n"},
      {{"--headless", "--port", "70000"}, "tarnhold: --port needs a number from 0 to 65535\n"},
      {{"--headless", "--port=x"}, "tarnhold: --port needs a number from 0 to 65535\n"},
      {{"--headless", "--listen"}, "tarnhold: --listen needs an address\n"},
      {{"--headless", "--listen="}, "tarnhold: --listen needs an address\n"},
      {{"--headless", "--drain-seconds", "-1"},
       "tarnhold: --drain-seconds needs a number of seconds (0 to 86400)\n"},
      {{"--headless", "--proxy-from"}, "tarnhold: --proxy-from needs an address or network\n"},
      {{"--headless", "--proxy-from", "10.0.0.0/33"},
       "tarnhold: --proxy-from \"10.0.0.0/33\" has a prefix length above 32\n"},
      {{"--headless", "--proxy-from", "balancer.example"},
       "tarnhold: --proxy-from \"balancer.example\" is not an IPv4 or IPv6 address or network "
       "(ADDRESS[/BITS])\n"},
      {{"--data-dir="}, "tarnhold: --data-dir needs a folder\n"},
      {{"--headless", "--metrics"}, "tarnhold: --metrics needs [ADDR:]PORT\n"},
      {{"--headless", "--metrics", "12ab"},
       "tarnhold: --metrics needs [ADDR:]PORT: \"12ab\" has no port from 0 to 65535\n"},
      {{"--check-config", "--metrics", "9464"}, "tarnhold: --check-config takes only --config\n"},
      {{"status", "--port", "1"}, "tarnhold: status takes only --data-dir\n"},
  };
  for (const Case& c : usage) {
    EXPECT_EQ(RunTarnhold(c.Args, &out, &err), 2) << c.Args[0];
    EXPECT_EQ(err, std::string(c.Error) + "Try 'tarnhold --help' for more information.\n");
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(RunTarnhold({"header", "add", "x", "--data-dir", "/tmp"}, &out, &err), 2);
  EXPECT_EQ(err,
            "tarnhold header add: wrong number of arguments\n"
            "Try 'tarnhold header --help' for more information.\n");
  EXPECT_EQ(RunTarnhold({"header", "--help"}, &out), 0);
  EXPECT_NE(out.find("import FILE"), std::string::npos);
}

TEST_F(Headless, MetricsEndpointFromTheSettings) {
  // A port taken already: the server does not start without the endpoint
  // the operator asked for.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  std::ofstream(data_ + "/fileserversettings.lst") << "[mainsettings]\nmetrics=" << where << "\n";
  std::string out, err;
  EXPECT_EQ(RunTarnhold({"--headless", "--data-dir", data_, "--port", "0"}, &out, &err), 1);
  EXPECT_NE(err.find("tarnhold: Failed to start the metrics endpoint: cannot listen on " + where),
            std::string::npos)
      << err;
  close(taken);

  // A port alone listens on the loopback address.
  std::ofstream(data_ + "/fileserversettings.lst") << "[mainsettings]\nmetrics=0\n";
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server), 0) << server->Out() << server->Err();
  EXPECT_TRUE(server->WaitFor("> Metrics endpoint started (127.0.0.1:")) << server->Out();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Err();
}

TEST_F(Headless, RequestsSurviveARestart) {
  ASSERT_EQ(RunTarnhold({"header", "add", "app", home_, "--data-dir", data_}), 0);
  std::unique_ptr<Process> server;
  const uint16_t port = Start(server);
  ASSERT_NE(port, 0) << server->Out() << server->Err();
  EXPECT_NE(server->Out().find("> Tarnhold r0.1.0 (build 1)"), std::string::npos);
  EXPECT_NE(server->Out().find("> File header list loaded"), std::string::npos);

  for (const char* word : {"GETBUILD", "GETSIZE", "GETCRC32", "GETDATE", "GETDATETIME", "GETLIST",
                           "GETFOLDER", "GETMESSAGE"})
    EXPECT_EQ(Ask(port, {"app", word, "setup.exe"}).substr(0, 3), "YES") << word;
  EXPECT_EQ(Ask(port, {"app", "GETFILE", "setup.exe"}), "YES 17 installer bytes");
  EXPECT_EQ(Ask(port, {"nobody", "GETSIZE", "x"}), "HDR");
  // Every log line reaches standard output as it is queued.
  EXPECT_TRUE(server->WaitFor("> File \"setup.exe\" sent (17 Byte(s))"));
  EXPECT_TRUE(server->WaitFor("> Header check failed nobody"));

  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Err();
  EXPECT_NE(server->Out().find("> File server Stopped"), std::string::npos);

  const TIniFile list(data_ + "/fileheaders.lst");
  EXPECT_EQ(list.ReadInteger("fileheader0", "count", -9), 1);
  EXPECT_EQ(list.ReadInteger("fileheader0", "total", -9), 1);
  EXPECT_EQ(list.ReadString("fileheader0", "lastaction", ""), "GET");
  EXPECT_EQ(list.ReadString("fileheader0", "lastfile", ""), "setup.exe");
  EXPECT_EQ(list.ReadString("fileheader0", "lastip", ""), "127.0.0.1");
  std::vector<std::string> stat;
  ASSERT_TRUE(LoadTextLines(data_ + "/Tarnhold.Stat", stat));
  ASSERT_EQ(stat.size(), 9u);
  EXPECT_EQ(stat[0], "connections=10");
  EXPECT_EQ(stat[3], "byteswritten=17");
  // The log file has the answered requests.
  std::vector<std::string> log;
  ASSERT_TRUE(LoadTextLines(data_ + "/fileserverlog.txt", log));
  EXPECT_EQ(log.size(), 8u);  // five values, two listings, one download

  // A restart loads what the first run saved.
  std::string out;
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("127.0.0.1"), std::string::npos);
  const uint16_t again = Start(server);
  ASSERT_NE(again, 0);
  EXPECT_EQ(Ask(again, {"app", "GETFILE", "setup.exe"}), "YES 17 installer bytes");
  server->Signal(SIGINT);
  EXPECT_EQ(server->Wait(), 0);
  const TIniFile list2(data_ + "/fileheaders.lst");
  EXPECT_EQ(list2.ReadInteger("fileheader0", "total", -9), 2);
  ASSERT_TRUE(LoadTextLines(data_ + "/Tarnhold.Stat", stat));
  EXPECT_EQ(stat[0], "connections=11");
  EXPECT_EQ(stat[3], "byteswritten=34");
}

TEST_F(Headless, FirstStartWritesDefaultsButNotTheOneOffPort) {
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server), 0);
  EXPECT_NE(server->Out().find("> Failed to load file header list"), std::string::npos);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  const TIniFile settings(data_ + "/fileserversettings.lst");
  // --port 0 was for that run only.
  EXPECT_EQ(settings.ReadInteger("mainsettings", "port", -1), 4995);
  EXPECT_EQ(settings.ReadInteger("mainsettings", "logmaxlines", -1), 500);
  EXPECT_EQ(settings.ReadBool("mainsettings", "startonstartup", true), false);
  // The log file of the data folder is stored by its name.
  EXPECT_EQ(settings.ReadString("mainsettings", "logfile", ""), "fileserverlog.txt");
  struct stat st {};
  ASSERT_EQ(stat((data_ + "/fileheaders.lst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Headless, PortTakenFailsToStart) {
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  std::string out, err;
  EXPECT_EQ(RunTarnhold({"--headless", "--data-dir", data_, "--port", port}, &out, &err), 1);
  EXPECT_NE(out.find("> Failed to start File Server"), std::string::npos) << out;
  EXPECT_NE(err.find("Failed to start File Server"), std::string::npos) << err;
  close(blocker);
}

TEST_F(Headless, OneProcessPerDataFolder) {
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server), 0);
  std::string out, err;
  EXPECT_EQ(RunTarnhold({"--headless", "--data-dir", data_, "--port", "0"}, &out, &err), 1);
  EXPECT_NE(err.find("another Tarnhold process is using the data folder"), std::string::npos);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
}

TEST_F(Headless, HeaderListThatCannotBeSavedFailsTheExit) {
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server), 0);
  // A folder where the list file should be: the rename over it must fail.
  fs::create_directories(data_ + "/fileheaders.lst");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 1);
  EXPECT_NE(server->Err().find("Unable to write to"), std::string::npos) << server->Err();
  // The later steps still ran.
  EXPECT_TRUE(fs::exists(data_ + "/Tarnhold.Stat"));
  EXPECT_TRUE(fs::exists(data_ + "/fileserversettings.lst"));
}

// The data folder is stored as a full path, whatever folder the program
// was started from; one that cannot be made is reported with the reason.
// A deleted header's password leaves the list and the exports written
// over a longer table.
TEST_F(Headless, ADeletedHeadersPasswordLeavesTheFiles) {
  std::string out, err;
  const std::string exported = root_ + "/all.efileh";
  EXPECT_EQ(RunTarnhold({"header", "add", "app", home_, "--data-dir", data_}, &out), 0);
  EXPECT_EQ(RunTarnhold({"header", "add", "priv", home_, "--password-stdin", "--data-dir", data_},
                        &out, &err, "s3cret\n"),
            0);
  EXPECT_EQ(RunTarnhold({"header", "export", exported, "--data-dir", data_}, &out), 0);
  EXPECT_NE(testutil::ReadAll(exported).find("s3cret"), std::string::npos);
  EXPECT_EQ(RunTarnhold({"header", "delete", "priv", "--data-dir", data_}, &out), 0);
  EXPECT_EQ(testutil::ReadAll(data_ + "/fileheaders.lst").find("s3cret"), std::string::npos)
      << testutil::ReadAll(data_ + "/fileheaders.lst");
  EXPECT_EQ(RunTarnhold({"header", "export", exported, "--data-dir", data_}, &out), 0);
  EXPECT_EQ(testutil::ReadAll(exported).find("s3cret"), std::string::npos)
      << testutil::ReadAll(exported);
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("app "), std::string::npos) << out;
  EXPECT_EQ(out.find("priv"), std::string::npos) << out;
}

// A copied data folder logs its requests into itself, not into the folder
// it was copied from; and a request log that reaches its line limit keeps
// its previous lines as "<name>.1".
TEST_F(Headless, TheRequestLogStaysWithItsFolderAndKeepsItsPreviousLines) {
  ASSERT_EQ(RunTarnhold({"header", "add", "app", home_, "--data-dir", data_}), 0);
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server), 0) << server->Err();
  server->Signal(SIGTERM);
  ASSERT_EQ(server->Wait(), 0) << server->Err();
  const std::string settings = data_ + "/fileserversettings.lst";
  ASSERT_TRUE(fs::exists(settings));
  {
    TIniFile ini(settings);
    ini.WriteInteger("mainsettings", "logmaxlines", 3);
    ASSERT_TRUE(ini.UpdateFile());
  }
  const std::string old = data_;
  data_ = root_ + "/copy";
  fs::copy(old, data_);
  fs::remove(old + "/fileserverlog.txt");

  const uint16_t port = Start(server);
  ASSERT_NE(port, 0) << server->Err();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}), "YES 17");
  server->Signal(SIGTERM);
  ASSERT_EQ(server->Wait(), 0) << server->Err();
  EXPECT_FALSE(fs::exists(old + "/fileserverlog.txt"));
  std::vector<std::string> now, before;
  ASSERT_TRUE(LoadTextLines(data_ + "/fileserverlog.txt", now));
  ASSERT_TRUE(LoadTextLines(data_ + "/fileserverlog.txt.1", before));
  EXPECT_EQ(now.size(), 1u);
  EXPECT_EQ(before.size(), 4u);
}

TEST_F(Headless, DataFolderIsMadeFullAndAFailureSaysWhy) {
  {
    Process p({"--headless", "--data-dir", "data", "--port", "0"}, "", TARNHOLD_BIN, root_);
    ASSERT_TRUE(p.WaitFor("File server started (")) << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
  }
  // The settings were written into the folder made full.
  const TIniFile settings(data_ + "/fileserversettings.lst");
  EXPECT_EQ(settings.ReadString("mainsettings", "logfile", ""), "fileserverlog.txt");

  std::ofstream(root_ + "/plain") << "a file, not a folder";
  struct Case {
    std::string Folder;
    const char* Reason;
  } cases[] = {{root_ + "/plain/data", "Not a directory"}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (geteuid() != 0) {
    fs::create_directories(root_ + "/locked");
    fs::permissions(root_ + "/locked", fs::perms(0500));
    all.push_back({root_ + "/locked/data", "Permission denied"});
  }
  for (const Case& c : all) {
    std::string out, err;
    EXPECT_EQ(RunTarnhold({"--headless", "--data-dir", c.Folder, "--port", "0"}, &out, &err), 1);
    EXPECT_EQ(err, "tarnhold: cannot make the data folder " + c.Folder + "/: " + c.Reason + "\n");
  }
}

TEST_F(Headless, HeaderCommands) {
  std::string out, err;
  // A data folder that is not there is not made by a header command.
  const std::string missing = root_ + "/missing";
  EXPECT_EQ(RunTarnhold({"header", "add", "app", home_, "--data-dir", missing}, &out, &err), 1);
  EXPECT_EQ(err, "tarnhold header add: the data folder " + missing + "/ does not exist\n");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(RunTarnhold({"header", "add", "app", home_, "--limit", "3", "--data-dir", data_}, &out),
            0);
  EXPECT_EQ(out, "New file header added app\n");
  EXPECT_EQ(RunTarnhold({"header", "add", "app", home_, "--data-dir", data_}, &out, &err), 1);
  EXPECT_EQ(err,
            "tarnhold header add: Failed to add new file header app (header app already "
            "exists)\n");
  EXPECT_EQ(RunTarnhold({"header", "add", "priv", home_, "--password-stdin", "--data-dir", data_},
                        &out, &err, "s3cret\n"),
            0);
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("app "), std::string::npos);
  EXPECT_NE(out.find("0/3"), std::string::npos);
  EXPECT_NE(out.find("priv*"), std::string::npos);
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  const TIniFile list(data_ + "/fileheaders.lst");
  EXPECT_EQ(list.ReadString("fileheader1", "password", ""), "s3cret");

  EXPECT_EQ(RunTarnhold(
                {"header", "modify", "app", "--name", "app2", "--limit", "-1", "--data-dir", data_},
                &out),
            0);
  EXPECT_EQ(out, "File header app2 modified\n");
  EXPECT_EQ(
      RunTarnhold({"header", "modify", "nope", "--limit", "1", "--data-dir", data_}, &out, &err),
      1);
  EXPECT_EQ(err, "tarnhold header modify: Failed to locate file header to modify\n");
  EXPECT_EQ(RunTarnhold({"header", "reset", "app2", "--data-dir", data_}, &out), 0);
  EXPECT_EQ(out, "File header \"app2\" count reset\n");

  const std::string exported = root_ + "/all.efileh";
  EXPECT_EQ(RunTarnhold({"header", "export", exported, "--data-dir", data_}, &out), 0);
  EXPECT_EQ(out, "File header list exported\n");
  struct stat st {};
  ASSERT_EQ(stat(exported.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(RunTarnhold({"header", "delete", "app2", "--data-dir", data_}, &out), 0);
  EXPECT_EQ(out, "File header app2 deleted\n");
  EXPECT_EQ(RunTarnhold({"header", "delete", "app2", "--data-dir", data_}, &out, &err), 1);
  EXPECT_EQ(err, "tarnhold header delete: Failed to delete file header app2\n");

  // A failed import leaves the table as it was.
  EXPECT_EQ(
      RunTarnhold({"header", "import", root_ + "/missing.efileh", "--data-dir", data_}, &out, &err),
      1);
  EXPECT_EQ(err, "tarnhold header import: Failed to import file header list\n");
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("priv*"), std::string::npos);
  // A good one replaces it.
  EXPECT_EQ(RunTarnhold({"header", "import", exported, "--data-dir", data_}, &out), 0);
  EXPECT_EQ(out, "File header list imported\n");
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("app2"), std::string::npos);

  EXPECT_EQ(RunTarnhold({"header", "frobnicate", "--data-dir", data_}, &out, &err), 2);
  EXPECT_EQ(RunTarnhold({"header", "add", "x", "--data-dir", data_}, &out, &err), 2);
  EXPECT_EQ(RunTarnhold({"header", "add", "x", home_, "--limit", "many", "--data-dir", data_}, &out,
                        &err),
            2);
}

namespace {

// The number of the section of the header list that holds `name`; -1 when
// the file has no such header.
int HeaderSection(const TIniFile& list, const std::string& name) {
  for (int i = 0; i < 100; ++i)
    if (list.ReadString("fileheader" + std::to_string(i), "hdr", "") == name) return i;
  return -1;
}

// A download whose client reads nothing until told to: a small receive
// buffer and a large file keep the server's send waiting.
class SlowDownload {
 public:
  SlowDownload(uint16_t port, const std::string& header, const std::string& file) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string request = header + "\r\nGETFILE\r\n" + file + "\r\n";
    connected_ = write(fd_, request.data(), request.size()) == ssize_t(request.size());
  }
  ~SlowDownload() { close(fd_); }
  bool Connected() const { return connected_; }
  // Reads to the end of the connection; the bytes received.
  int64_t ReadToEnd() {
    int64_t total = 0;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) total += n;
    return total;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

constexpr int64_t kBigSize = 64 << 20;

class Service : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    // Sparse: large enough to outlast every socket buffer, cheap to make.
    std::ofstream(home_ + "/big.bin").close();
    fs::resize_file(home_ + "/big.bin", kBigSize);
    ASSERT_EQ(RunTarnhold({"header", "add", "app", home_, "--data-dir", data_}), 0);
  }
  std::string Settings() { return data_ + "/fileserversettings.lst"; }
};

}  // namespace

// SIGHUP reads the log settings again and opens the log file again, so a
// rotation that moved the file away works; the server serves on.
TEST_F(Service, ReloadReopensTheLogAndServesOn) {
  std::unique_ptr<Process> server;
  const uint16_t port = Start(server);
  ASSERT_NE(port, 0) << server->Err();
  EXPECT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}), "YES 17");
  const std::string log = data_ + "/fileserverlog.txt";
  ASSERT_TRUE(testutil::Eventually([&] { return fs::exists(log) && fs::file_size(log) > 0; },
                                   std::chrono::seconds(20)));
  fs::rename(log, log + ".1");
  {
    TIniFile settings(Settings());
    settings.WriteInteger("mainsettings", "logmaxlines", 7);
    ASSERT_TRUE(settings.UpdateFile());
  }
  server->Signal(SIGHUP);
  EXPECT_TRUE(server->WaitFor("> Settings reloaded, log file reopened (" + log + ", 7 lines)"))
      << server->Out();
  EXPECT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}), "YES 17");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Err();
  std::vector<std::string> lines;
  ASSERT_TRUE(LoadTextLines(log, lines));
  EXPECT_EQ(lines.size(), 1u);
  ASSERT_TRUE(LoadTextLines(log + ".1", lines));
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(TIniFile(Settings()).ReadInteger("mainsettings", "logmaxlines", -1), 7);
}

// The command line's port, addresses and drain time are for one run; the
// settings file is written only when the run changed a value, so an edit
// made on disk while the server ran stays.
TEST_F(Service, OneOffOptionsAndDiskEditsAreNotWrittenBack) {
  {
    TIniFile settings(Settings());
    settings.WriteInteger("mainsettings", "port", 4321);
    settings.WriteInteger("mainsettings", "logmaxlines", 500);
    ASSERT_TRUE(settings.UpdateFile());
  }
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server, {"--listen", "127.0.0.1", "--drain-seconds=0"}), 0) << server->Err();
  {
    TIniFile settings(Settings());
    settings.WriteInteger("mainsettings", "logmaxlines", 77);
    ASSERT_TRUE(settings.UpdateFile());
  }
  const std::string edited = testutil::ReadAll(Settings());
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Err();
  EXPECT_EQ(testutil::ReadAll(Settings()), edited);
}

// --listen, and the "listen" key when the command line names none: the
// server answers on those addresses only.
TEST_F(Service, ListensWhereItIsTold) {
  struct Case {
    const char* Key;  // the settings' "listen"; nullptr: none
    std::vector<std::string> Args;
    bool OnV4, OnV6;
  } cases[] = {
      {nullptr, {"--listen", "127.0.0.1"}, true, false},
      {"127.0.0.1", {}, true, false},
      {"127.0.0.1", {"--listen=[::1]"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? c.Key : c.Args.back());
    {
      TIniFile settings(Settings());
      if (c.Key) settings.WriteString("mainsettings", "listen", c.Key);
      ASSERT_TRUE(settings.UpdateFile());
    }
    std::unique_ptr<Process> server;
    const uint16_t port = Start(server, c.Args);
    if (port == 0 && c.OnV6) GTEST_SKIP() << "no IPv6 loopback here: " << server->Err();
    ASSERT_NE(port, 0) << server->Err();
    EXPECT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}) == "YES 17", c.OnV4);
    TTcpClient v6;
    const bool reached = v6.Connect("::1", port);
    EXPECT_EQ(reached, c.OnV6);
    std::string out;
    EXPECT_EQ(RunTarnhold({"status", "--data-dir", data_}, &out), 0);
    const std::string bound = c.OnV4 ? "127.0.0.1:" : "[::1]:";
    EXPECT_NE(out.find("Listening:   " + bound + std::to_string(port) + "\n"), std::string::npos)
        << out;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Err();
  }
}

// A header added through the control socket while a download runs is
// served at once and is on disk at once; counters reach the disk a few
// seconds after a request; kill -9 loses neither.
TEST_F(Service, LiveChangesAndCountersSurviveAKill) {
  std::unique_ptr<Process> server;
  const uint16_t port = Start(server);
  ASSERT_NE(port, 0) << server->Err();
  SlowDownload running(port, "app", "big.bin");
  ASSERT_TRUE(running.Connected());
  ASSERT_TRUE(server->WaitFor("> Sending file \"big.bin\".."));

  std::string out, err;
  EXPECT_EQ(RunTarnhold({"header", "add", "live", home_, "--data-dir", data_}, &out, &err), 0)
      << err;
  EXPECT_EQ(out, "New file header added live\n");
  EXPECT_TRUE(server->WaitFor("> New file header added live"));
  EXPECT_EQ(Ask(port, {"live", "GETFILE", "setup.exe"}), "YES 17 installer bytes");
  EXPECT_EQ(RunTarnhold({"header", "add", "live", home_, "--data-dir", data_}, &out, &err), 1);
  EXPECT_EQ(err,
            "tarnhold header add: Failed to add new file header live (header live already "
            "exists)\n");
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("\nlive "), std::string::npos) << out;

  EXPECT_EQ(RunTarnhold({"status", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("Downloads:   1 running\n"), std::string::npos) << out;
  EXPECT_NE(out.find("big.bin"), std::string::npos) << out;
  // The same for scripts: one JSON object.
  EXPECT_EQ(RunTarnhold({"status", "--json", "--data-dir", data_}, &out), 0);
  EXPECT_EQ(out.rfind("{\"running\":true,\"data_dir\":", 0), 0u) << out;
  EXPECT_NE(out.find(",\"listening\":true,\"endpoints\":[\""), std::string::npos) << out;
  EXPECT_NE(out.find(",\"downloads\":[{\"file\":\""), std::string::npos) << out;
  EXPECT_NE(out.find("big.bin"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 3), "]}\n") << out;

  // The saver writes the counters a few seconds after the download.
  const std::string listFile = data_ + "/fileheaders.lst";
  const std::string statFile = data_ + "/Tarnhold.Stat";
  EXPECT_TRUE(testutil::Eventually([&] {
    const TIniFile list(listFile);
    const int live = HeaderSection(list, "live");
    std::vector<std::string> stat;
    return live >= 0 && list.ReadInteger("fileheader" + std::to_string(live), "count", 0) == 1 &&
           LoadTextLines(statFile, stat) && stat.size() == 9 && stat[3] == "byteswritten=17";
  }));
  server->Signal(SIGKILL);
  server->Wait();

  const TIniFile list(listFile);
  const int live = HeaderSection(list, "live");
  ASSERT_GE(live, 0);
  const std::string section = "fileheader" + std::to_string(live);
  EXPECT_EQ(list.ReadInteger(section, "count", -9), 1);
  EXPECT_EQ(list.ReadString(section, "lastaction", ""), "GET");
  EXPECT_EQ(list.ReadString(section, "lastfile", ""), "setup.exe");
  // The next start finds what the killed one saved.
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("setup.exe"), std::string::npos) << out;
}

// The line of `header list` that shows `name`; empty when none does.
std::string ListedLine(const std::string& data, const std::string& name) {
  std::string out;
  RunTarnhold({"header", "list", "--data-dir", data}, &out);
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (line.rfind(name + " ", 0) == 0) return line;
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return "";
}

// A home that holds the list's column mark is listed as one column, and the
// columns after it stay in their places.
TEST_F(Headless, AHomeHoldingTheColumnMarkIsListedWhole) {
  const std::string home = root_ + "/a||b";
  std::string out, err;
  ASSERT_EQ(
      RunTarnhold({"header", "add", "odd", home, "--limit", "4", "--data-dir", data_}, &out, &err),
      0)
      << err;
  const std::string line = ListedLine(data_, "odd");
  const size_t at = line.find(" " + home + " ");
  ASSERT_NE(at, std::string::npos) << line;
  std::istringstream after(line.substr(at + home.size() + 1));
  std::string count, total, address;
  after >> count >> total >> address;
  EXPECT_EQ(count, "0/4") << line;
  EXPECT_EQ(total, "0") << line;
  EXPECT_EQ(address, "-") << line;
}

// A rename or an import of the table while a download of a limited header
// runs: the download holds its slot throughout and counts for the header
// it became.
TEST_F(Service, RenameOrImportDuringADownloadKeepsItsSlotAndCount) {
  const std::string exported = root_ + "/table.efileh";
  struct Case {
    const char* What;
    std::vector<std::string> Command;
    const char* NameAfter;
  } cases[] = {
      {"rename", {"header", "modify", "lim", "--name", "lim2", "--data-dir", data_}, "lim2"},
      {"import", {"header", "import", exported, "--data-dir", data_}, "lim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(data_ + "/fileheaders.lst");
    ASSERT_EQ(RunTarnhold({"header", "add", "lim", home_, "--limit", "1", "--data-dir", data_}), 0);
    ASSERT_EQ(RunTarnhold({"header", "export", exported, "--data-dir", data_}), 0);
    std::unique_ptr<Process> server;
    const uint16_t port = Start(server);
    ASSERT_NE(port, 0) << server->Err();
    {
      SlowDownload running(port, "lim", "big.bin");
      ASSERT_TRUE(running.Connected());
      ASSERT_TRUE(server->WaitFor("> Sending file \"big.bin\".."));
      std::string err;
      ASSERT_EQ(RunTarnhold(c.Command, nullptr, &err), 0) << err;
      // The running download still holds the only slot.
      EXPECT_EQ(Ask(port, {c.NameAfter, "GETFILE", "setup.exe"}), "CNT");
      const std::string sizeLine = "YES\r\n" + std::to_string(kBigSize) + "\r\n";
      EXPECT_EQ(running.ReadToEnd(), int64_t(sizeLine.size()) + kBigSize);
    }
    ASSERT_TRUE(server->WaitFor("> File \"big.bin\" sent ("));
    const std::string listed = ListedLine(data_, c.NameAfter);
    EXPECT_NE(listed.find(" 1/0 "), std::string::npos) << listed;
    EXPECT_EQ(Ask(port, {c.NameAfter, "GETFILE", "setup.exe"}), "CNT");
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Err();
  }
}

// A client that stops taking bytes is cut after the send stall time, logged
// as a cut download is, and the limit's slot it held goes to the next one.
TEST_F(Service, AClientThatTakesNothingIsCutAndGivesItsSlotBack) {
  std::ofstream(Settings()) << "[mainsettings]\r\nsendstallseconds=1\r\n";
  ASSERT_EQ(RunTarnhold({"header", "add", "one", home_, "--limit", "1", "--data-dir", data_}), 0);
  std::unique_ptr<Process> server;
  const uint16_t port = Start(server);
  ASSERT_NE(port, 0) << server->Err();
  SlowDownload stalled(port, "one", "big.bin");
  ASSERT_TRUE(stalled.Connected());
  ASSERT_TRUE(server->WaitFor(
      ":one> Download cut, the client took no byte for 1 s: header one, file \"big.bin\", "))
      << server->Out();
  EXPECT_EQ(Ask(port, {"one", "GETFILE", "setup.exe"}), "YES 17 installer bytes");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Err();
  std::vector<std::string> log;
  ASSERT_TRUE(LoadTextLines(data_ + "/fileserverlog.txt", log));
  bool logged = false;
  for (const std::string& line : log)
    logged = logged || line.find("the client took no byte for 1 s") != std::string::npos;
  EXPECT_TRUE(logged);
}

// The data folder removed under a running server: the server makes it again
// with its lock, control socket and files within its save interval, so no
// second server takes it and nothing done is lost.
TEST_F(Service, ADataFolderRemovedWhileRunningIsMadeAgain) {
  std::unique_ptr<Process> server;
  const uint16_t port = Start(server);
  ASSERT_NE(port, 0) << server->Err();
  std::string out, err;
  ASSERT_EQ(RunTarnhold({"header", "add", "early", home_, "--data-dir", data_}, &out, &err), 0)
      << err;
  std::error_code removed;
  fs::remove_all(data_, removed);
  ASSERT_TRUE(server->WaitFor("> The data folder " + data_ +
                              "/ was removed while the server ran; made again"))
      << server->Out();
  EXPECT_TRUE(fs::exists(data_ + "/.tarnhold.sock"));
  EXPECT_EQ(RunTarnhold({"--headless", "--data-dir", data_, "--port", "0"}, &out, &err), 1);
  EXPECT_NE(err.find("another Tarnhold process is using the data folder"), std::string::npos)
      << err;
  EXPECT_EQ(RunTarnhold({"status", "--data-dir", data_}, &out, &err), 0) << err;
  EXPECT_EQ(RunTarnhold({"header", "add", "late", home_, "--data-dir", data_}, &out, &err), 0)
      << err;
  EXPECT_EQ(out, "New file header added late\n");
  EXPECT_TRUE(server->WaitFor("> New file header added late"));
  EXPECT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}), "YES 17");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Err();
  const TIniFile list(data_ + "/fileheaders.lst");
  for (const char* name : {"app", "early", "late"}) EXPECT_GE(HeaderSection(list, name), 0) << name;
  EXPECT_TRUE(fs::exists(data_ + "/Tarnhold.Stat"));
}

// A same-user peer that trickles its request into the control socket holds
// up no header command: the command is answered and done.
TEST_F(Service, ATricklingControlPeerHoldsUpNoCommand) {
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server), 0) << server->Err();
  const int stuck = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = data_ + "/.tarnhold.sock";
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(stuck, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(send(stuck, "100000:", 7, MSG_NOSIGNAL), 7);
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done && send(stuck, "0:,", 3, MSG_NOSIGNAL) == 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  std::string out, err;
  EXPECT_EQ(RunTarnhold({"header", "add", "live", home_, "--data-dir", data_}, &out, &err), 0)
      << err;
  EXPECT_EQ(out, "New file header added live\n");
  done = true;
  trickle.join();
  close(stuck);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Err();
}

// SIGTERM: no new connections; a running download finishes within the drain
// time, or with a drain time of 0 is cut and logged.
TEST_F(Service, StopLetsDownloadsFinishOrCutsThem) {
  for (const bool drain : {true, false}) {
    SCOPED_TRACE(drain ? "drain" : "cut");
    std::unique_ptr<Process> server;
    const uint16_t port = Start(server, {"--drain-seconds", drain ? "600" : "0"});
    ASSERT_NE(port, 0) << server->Err();
    SlowDownload download(port, "app", "big.bin");
    ASSERT_TRUE(download.Connected());
    ASSERT_TRUE(server->WaitFor("> Sending file \"big.bin\".."));
    server->Signal(SIGTERM);
    if (drain) {
      ASSERT_TRUE(server->WaitFor("> Waiting up to 600 s for 1 running download(s) to finish"))
          << server->Out();
      EXPECT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}), "<no connection>");
      const std::string sizeLine = "YES\r\n" + std::to_string(kBigSize) + "\r\n";
      EXPECT_EQ(download.ReadToEnd(), int64_t(sizeLine.size()) + kBigSize);
      EXPECT_EQ(server->Wait(), 0) << server->Err();
      EXPECT_NE(server->Out().find("> File \"big.bin\" sent ("), std::string::npos);
      EXPECT_EQ(server->Out().find("cut by the shut-down"), std::string::npos);
    } else {
      EXPECT_EQ(server->Wait(), 0) << server->Err();
      const std::string& out = server->Out();
      const size_t at = out.find(
          ":app> Download cut by the shut-down: header app, file "
          "\"big.bin\", ");
      ASSERT_NE(at, std::string::npos) << out;
      const std::string rest = out.substr(at);
      EXPECT_NE(rest.find(" of " + std::to_string(kBigSize) + " bytes sent\n"), std::string::npos)
          << rest;
      std::vector<std::string> log;
      ASSERT_TRUE(LoadTextLines(data_ + "/fileserverlog.txt", log));
      ASSERT_FALSE(log.empty());
      EXPECT_NE(log.back().find("Download cut by the shut-down"), std::string::npos);
    }
  }
}

// Only the server's own user (and root) may use its control socket: the
// socket file is the owner's alone, and even when the mode lets another
// user connect the server checks the peer's user id.
TEST_F(Service, AnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "running a command as another user needs root (setpriv)";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server), 0) << server->Err();
  for (const std::string& dir : {root_, data_}) fs::permissions(dir, fs::perms(0755));
  auto asNobody = [&](std::vector<std::string> args, std::string& err) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", TARNHOLD_BIN});
    Process p(args, "", "/usr/bin/setpriv");
    const int status = p.Wait();
    err = p.Err();
    return status;
  };
  const std::string socketFile = data_ + "/.tarnhold.sock";
  std::string err;
  EXPECT_EQ(asNobody({"status", "--data-dir", data_}, err), 1);
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  // As if the file system ignored the mode.
  fs::permissions(socketFile, fs::perms(0666));
  EXPECT_EQ(asNobody({"status", "--data-dir", data_}, err), 1);
  EXPECT_NE(err.find("the server runs as user root"), std::string::npos) << err;
  EXPECT_EQ(asNobody({"header", "delete", "app", "--data-dir", data_}, err), 1);
  EXPECT_NE(err.find("the server runs as user root"), std::string::npos) << err;
  std::string out;
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("\napp "), std::string::npos);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
}

// --check-config and a server started with --config tell the same problems,
// one line each with file and line; the server serves on with the rest and
// never writes the file or a settings file of its own.
TEST_F(Headless, ConfigFileProblemsAreWarnedAndChecked) {
  const std::string config = root_ + "/tarnhold.conf";
  const std::string bad =
      "port=5404\n"
      "[mainsettings]\n"
      "# a comment; blank lines too\n"
      "\n"
      "prot=1\n"
      "logmaxlines=abc\n"
      "port=0\n"
      "listen = 127.0.0.1\n"
      "[other]\n"
      "not a setting\n";
  std::ofstream(config) << bad;
  const std::vector<std::string> problems = {
      config + ":1: port is outside [mainsettings] and is ignored",
      config + ":5: unknown key \"prot\"",
      config + ":6: logmaxlines=abc is not a number of lines (0 or more)",
      config + ":9: unknown section [other]",
      config + ":10: \"not a setting\" is not a setting (key=value)",
  };
  std::string expected;
  for (const std::string& p : problems) expected += p + "\n";

  std::string out, err;
  EXPECT_EQ(RunTarnhold({"--check-config", "--config", config}, &out, &err), 1);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(err, "");

  // The server warns at start with the same lines and takes the good keys.
  auto server = std::make_unique<Process>(
      std::vector<std::string>{"--headless", "--config", config, "--data-dir", data_});
  ASSERT_TRUE(server->WaitFor("File server started (")) << server->Out() << server->Err();
  for (const std::string& p : problems) EXPECT_NE(server->Out().find("> " + p + "\n"), std::string::npos) << p;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Err();
  EXPECT_EQ(testutil::ReadAll(config), bad);
  EXPECT_FALSE(fs::exists(data_ + "/fileserversettings.lst"));

  struct Case {
    std::string Text;
    int Code;
    std::string Out;
  } cases[] = {
      {"[mainsettings]\nport=4995\nlogmaxlines=$10\nstartonstartup=1\n", 0,
       config + ": no problems found\n"},
      {"", 0, config + ": no problems found\n"},
      {"[MainSettings]\nPort=70000\nupdateport=0\ndrainseconds=-1\n", 1,
       config + ":2: port=70000 is not a port (0 to 65535)\n" + config +
           ":3: updateport=0 is not a port (1 to 65535)\n" + config +
           ":4: drainseconds=-1 is not a number of seconds (0 or more)\n"},
      {"[mainsettings]\nmetrics=9464\n", 0, config + ": no problems found\n"},
      {"[mainsettings]\nmetrics=[::1]:9464\n", 0, config + ": no problems found\n"},
      {"[mainsettings]\nmetrics=host:\n", 1, config + ":2: metrics=host: is not [ADDR:]PORT\n"},
      {"[mainsettings]\ncluster=redis://:hunter2@10.0.0.5:6379/1\nclusterprefix=shop:\n"
       "clusterpasswordfile=/etc/tarnhold/redis-password\nclusterkeyfile=cluster.key\n"
       "clustername=replica1\n",
       0, config + ": no problems found\n"},
      // The password is never shown, not even of a URL that will not do.
      {"[mainsettings]\ncluster=rediss://:hunter2@10.0.0.5\nclusterprefix=a b\n", 1,
       config + ":2: cluster=rediss://:***@10.0.0.5 is not a cluster URL: TLS (rediss://) is " +
           "not supported; use redis:// on a trusted network\n" + config +
           ":3: clusterprefix=a b will not do: the cluster's key prefix \"a b\" holds a blank or "
           "a control character\n"},
      // Last, as the start below runs the file of the last case.
      {"[mainsettings]\nproxyfrom=10.0.0.0/8, fd00::/8 192.0.2.7\n", 0,
       config + ": no problems found\n"},
      {"[mainsettings]\nproxyfrom=10.0.0.0/8,balancer\n", 1,
       config + ":2: proxyfrom=10.0.0.0/8,balancer has a bad entry: \"balancer\" is not an IPv4 "
                "or IPv6 address or network (ADDRESS[/BITS])\n"},
  };
  for (const Case& c : cases) {
    std::ofstream(config, std::ios::trunc) << c.Text;
    EXPECT_EQ(RunTarnhold({"--check-config", "--config", config}, &out), c.Code) << c.Text;
    EXPECT_EQ(out, c.Out) << c.Text;
  }
  // A balancer that is no address: trusting other addresses than meant is
  // worse than not serving, so the server does not start.
  EXPECT_EQ(RunTarnhold({"--headless", "--config", config, "--data-dir", data_}, &out, &err), 1);
  EXPECT_NE(out.find("Failed to start File Server: proxyfrom \"balancer\" is not"),
            std::string::npos)
      << out;
  // A config file that is not there: the check says so, the server does not start.
  EXPECT_EQ(RunTarnhold({"--check-config", "--config", root_ + "/none.conf"}, &out), 1);
  EXPECT_EQ(out.rfind(root_ + "/none.conf: cannot be read (", 0), 0u) << out;
  EXPECT_EQ(RunTarnhold({"--headless", "--config", root_ + "/none.conf", "--data-dir", data_},
                        &out, &err),
            1);
  EXPECT_EQ(err.rfind("tarnhold: cannot read the config file " + root_ + "/none.conf (", 0), 0u)
      << err;
}

// Without --data-dir, the commands that ask a server find the service's
// folder through TARNHOLD_DATA_DIR.
TEST_F(Headless, StatusFindsTheFolderOfTheEnvironment) {
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server), 0);
  std::string out;
  {
    testutil::EnvGuard env("TARNHOLD_DATA_DIR", data_);
    EXPECT_EQ(RunTarnhold({"status", "--json"}, &out), 0) << out;
    EXPECT_EQ(out.rfind("{\"running\":true,\"data_dir\":\"" + data_ + "/\"", 0), 0u) << out;
  }
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  testutil::EnvGuard env("TARNHOLD_DATA_DIR", data_);
  EXPECT_EQ(RunTarnhold({"status", "--json"}, &out), 3);
  EXPECT_EQ(out, "{\"running\":false,\"data_dir\":\"" + data_ + "/\"}\n");
}
