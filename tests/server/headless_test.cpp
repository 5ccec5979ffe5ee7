// The real tarnhold program, started as a process: the headless server and
// the header commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pack/Vela_strings.h"
#include "platform/inifile.h"
#include "platform/tcpclient.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

// The tarnhold program as a child process.
class Process : public testutil::ChildProcess {
 public:
  explicit Process(std::vector<std::string> args, const std::string& input = "")
      : ChildProcess(TARNHOLD_BIN, std::move(args), input) {}
};

// Runs a command to its end; returns the exit status.
int RunTarnhold(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr,
        const std::string& input = "") {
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
  EXPECT_EQ(out, "Tarnhold r0.1.0 (build 1)\n");
  EXPECT_EQ(RunTarnhold({"--bogus"}, &out, &err), 2);
  EXPECT_NE(err.find("unknown argument --bogus"), std::string::npos);
  EXPECT_EQ(RunTarnhold({"--headless", "--port", "70000"}, &out, &err), 2);
  EXPECT_EQ(RunTarnhold({"header", "--help"}, &out), 0);
  EXPECT_NE(out.find("import FILE"), std::string::npos);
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

TEST_F(Headless, FirstStartWritesDefaultsAndAKeptPort) {
  std::unique_ptr<Process> server;
  ASSERT_NE(Start(server), 0);
  EXPECT_NE(server->Out().find("> Failed to load file header list"), std::string::npos);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  const TIniFile settings(data_ + "/fileserversettings.lst");
  EXPECT_EQ(settings.ReadInteger("mainsettings", "port", -1), 0);  // --port is kept
  EXPECT_EQ(settings.ReadInteger("mainsettings", "logmaxlines", -1), 500);
  EXPECT_EQ(settings.ReadBool("mainsettings", "startonstartup", true), false);
  EXPECT_EQ(settings.ReadString("mainsettings", "logfile", ""), data_ + "/fileserverlog.txt");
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
  EXPECT_EQ(RunTarnhold({"header", "add", "late", home_, "--data-dir", data_}, &out, &err), 1);
  EXPECT_NE(err.find("another Tarnhold process"), std::string::npos);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  // The running server's table was not overwritten by the refused command.
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_EQ(out.find("late"), std::string::npos);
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

TEST_F(Headless, HeaderCommands) {
  std::string out, err;
  EXPECT_EQ(RunTarnhold({"header", "add", "app", home_, "--limit", "3", "--data-dir", data_}, &out), 0);
  EXPECT_EQ(out, "New file header added app\n");
  EXPECT_EQ(RunTarnhold({"header", "add", "app", home_, "--data-dir", data_}, &out, &err), 1);
  EXPECT_EQ(err, "tarnhold header add: Failed to add new file header app\n");
  EXPECT_EQ(RunTarnhold({"header", "add", "priv", home_, "--password-stdin", "--data-dir", data_}, &out,
                &err, "s3cret\n"),
            0);
  EXPECT_EQ(RunTarnhold({"header", "list", "--data-dir", data_}, &out), 0);
  EXPECT_NE(out.find("app "), std::string::npos);
  EXPECT_NE(out.find("0/3"), std::string::npos);
  EXPECT_NE(out.find("priv*"), std::string::npos);
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  const TIniFile list(data_ + "/fileheaders.lst");
  EXPECT_EQ(list.ReadString("fileheader1", "password", ""), "s3cret");

  EXPECT_EQ(RunTarnhold({"header", "modify", "app", "--name", "app2", "--limit", "-1", "--data-dir", data_},
                &out),
            0);
  EXPECT_EQ(out, "File header app2 modified\n");
  EXPECT_EQ(RunTarnhold({"header", "modify", "nope", "--limit", "1", "--data-dir", data_}, &out, &err), 1);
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
  EXPECT_EQ(RunTarnhold({"header", "import", root_ + "/missing.efileh", "--data-dir", data_}, &out, &err),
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
  EXPECT_EQ(RunTarnhold({"header", "add", "x", home_, "--limit", "many", "--data-dir", data_}, &out, &err),
            2);
}
