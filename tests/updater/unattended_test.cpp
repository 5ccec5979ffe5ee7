// The lodestar program itself, started as a product would start it, with
// its settings file beside it: the unattended output and exit status, the
// signing commands and the usage errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/session_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/testutil.h"
#include "updater/lodestar_settings.h"

extern char** environ;

namespace {

using Texts = std::vector<std::string>;

struct TRun {
  int Status = -1;
  Texts Out;  // lines of standard output
  std::string Err;
};

Texts SplitLines(const std::string& text) {
  Texts lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A copy of the program in a folder of its own, so each test has its own
// lodestar.ini beside it.
class LodestarProgramTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    program_ = install_.Path() + "/lodestar";
    std::filesystem::copy_file(LODESTAR_BIN, program_);
    product_ = local_.File("brindle", "the product");
    AddHeader("App", Home(), "", -1);
  }

  void Settings(const std::string& ini) { install_.File("lodestar.ini", ini); }

  TRun Lodestar(const Texts& args) {
    const std::string out = install_.Path() + "/out.txt", err = install_.Path() + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{program_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The C locale's long time is hh:nn:ss; no display is needed.
    std::vector<std::string> env{"LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + install_.Path()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    TRun run;
    if (posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.Out = SplitLines(testutil::ReadAll(out));
    run.Err = testutil::ReadAll(err);
    return run;
  }

  // P1 ... P7 for the test server, installer "setup.run".
  Texts Params(const std::string& header = "App", const std::string& host = "127.0.0.1") {
    return {"Brindle Update", host, std::to_string(Port()), header, "setup.run", "", product_};
  }

  // Log lines without their time stamps; every other line as it stands.
  static Texts Texts_(const TRun& run) {
    Texts out;
    for (const auto& line : run.Out) {
      if (testutil::Shaped(line.substr(0, 10), "##:##:##> "))
        out.push_back(line.substr(10));
      else
        out.push_back("| " + line);
    }
    return out;
  }

  std::string Checking() const {
    return "Checking updates on 127.0.0.1:" + std::to_string(Port()) + "..";
  }

  testutil::TempDir install_;
  testutil::TempDir local_;
  std::string program_;
  std::string product_;
};

// An installer that leaves a mark when it runs.
std::string InstallerScript(const std::string& marker) {
  return "#!/bin/sh\necho installed > '" + marker + "'\n";
}

bool Appears(const std::string& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(path);
}

TEST_F(LodestarProgramTest, NoUpdateWhenTheServerHasTheSameBuild) {
  // The product's file on the server carries the program's own build.
  std::filesystem::copy_file(LODESTAR_BIN, Home() + "/brindle");
  auto args = Params();
  args.push_back("--unattended");
  const TRun run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Texts_(run), (Texts{Checking(), "No messages available", "No update available",
                                "| Status: No Update Available"}));
}

TEST_F(LodestarProgramTest, DownloadMessageAndLaunch) {
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 65000));
  WriteFile("brindle.txt", "Brindle 2.0 is out\r\nUpdate now\r\n");
  const std::string marker = local_.Path() + "/installed";
  WriteFile("setup.run", InstallerScript(marker));
  const std::string saved = local_.Path() + "/setup.run";
  const Texts expected{Checking(),
                       "Message read succesfully",
                       "| Brindle 2.0 is out",
                       "| Update now",
                       "There is update available",
                       "Downloading setup.run..",
                       "File downloaded succesfully",
                       "| Status: Update Downloaded"};

  // Without --launch the question is answered No: saved, not started.
  auto args = Params();
  args.push_back("--unattended");
  TRun run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Texts_(run), expected);
  EXPECT_EQ(testutil::ReadAll(saved), InstallerScript(marker));
  struct stat st {};
  ::stat(saved.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "not made executable, not started";

  args.push_back("--launch");
  run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  Texts again = expected;
  again.insert(again.begin() + 6, "Existing file deleted");
  EXPECT_EQ(Texts_(run), again);
  EXPECT_TRUE(Appears(marker)) << "the installer ran";
}

TEST_F(LodestarProgramTest, FailuresExitWithOne) {
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 65000));
  WriteFile("setup.run", "#!/bin/sh\n");
  Texts noServer = Params();
  noServer[2] = std::to_string(TScriptedPeer::ClosedPort());
  struct Case {
    const char* What;
    Texts Args;
    std::string Status;
  } cases[] = {
      {"unknown header", Params("Nobody"), "Update Failed"},
      {"no server", noServer, "Update Failed"},
  };
  for (auto& c : cases) {
    c.Args.push_back("--unattended");
    const TRun run = Lodestar(c.Args);
    EXPECT_EQ(run.Status, 1) << c.What;
    ASSERT_FALSE(run.Out.empty()) << c.What;
    EXPECT_EQ(run.Out.back(), "Status: " + c.Status) << c.What;
  }
}

// A server that answers the message request and then never stops sending,
// as one endless line or as lines without end: the program reads only what
// it may keep and stays small.
// Killed in the middle of a download, the program leaves the earlier
// installer as it was and its unfinished copy under a temporary name, which
// the next run removes before it puts the new installer in place.
TEST_F(LodestarProgramTest, AKilledDownloadKeepsTheEarlierInstaller) {
  const std::string saved = local_.Path() + "/setup.run";
  const std::string newInstaller = "#!/bin/sh\n" + std::string(1000000 - 10, '#');
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 65000));
  WriteFile("setup.run", newInstaller);
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(local_.Path())) {
      const std::string name = e.path().filename();
      if (name != "setup.run" && name != "brindle") names.push_back(name);
    }
    return names;
  };
  for (const int sig : {SIGKILL, SIGTERM}) {
    std::ofstream(saved, std::ios::binary) << "#!/bin/sh\necho the earlier installer\n";
    // A server that sends 400,020 of 1,000,000 bytes and then waits.
    std::atomic<bool> halfway{false};
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadLine(fd);
      const std::string word = TScriptedPeer::ReadLine(fd);
      TScriptedPeer::ReadLine(fd);
      if (word == "GETBUILD") TScriptedPeer::Send(fd, "YES\r\n99999\r\n");
      if (word == "GETCRC32") TScriptedPeer::Send(fd, "YES\r\n0\r\n");
      if (word != "GETFILE") return;
      TScriptedPeer::Send(fd, "YES\r\n1000000\r\n" + newInstaller.substr(0, 400020));
      halfway = true;
      TScriptedPeer::WaitForClose(fd);
    });
    Texts args = Params();
    args[2] = std::to_string(peer.Port());
    args.push_back("--unattended");
    testutil::ChildProcess lodestar(program_, args);
    auto partSize = [&]() -> int64_t {
      const auto names = leftovers();
      return names.size() == 1 ? std::filesystem::file_size(local_.Path() + "/" + names[0]) : -1;
    };
    for (int i = 0; i < 2000 && !(halfway && partSize() == 400020); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(partSize(), 400020) << lodestar.Out();
    lodestar.Signal(sig);
    EXPECT_EQ(lodestar.Wait(), 128 + sig);
    EXPECT_EQ(testutil::ReadAll(saved), "#!/bin/sh\necho the earlier installer\n") << sig;
    const auto left = leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::regex_match(left[0], std::regex(R"(\.setup\.run\.[0-9a-f]{8}\.part)")))
        << left[0];
  }

  // The next run clears the leftover away and replaces the installer only
  // once the new one is whole.
  auto args = Params();
  args.push_back("--unattended");
  const TRun run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Texts_(run), (Texts{"Removed the unfinished download of an earlier run (setup.run)",
                                Checking(), "No messages available", "There is update available",
                                "Downloading setup.run..", "Existing file deleted",
                                "File downloaded succesfully", "| Status: Update Downloaded"}));
  EXPECT_EQ(testutil::ReadAll(saved), newInstaller);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(LodestarProgramTest, AnEndlessReplyKeepsMemoryBounded) {
  const int64_t capKiB = 64 * 1024;
  struct Case {
    const char* What;
    std::string Piece;     // sent again and again after "YES"
    std::string Expected;  // a log line that must come
    bool Cut;              // the message box shows the cut line
  } cases[] = {
      {"one endless line", std::string(65536, 'x'), "Connection error on update check", false},
      {"lines without end", std::string(16000, 'm') + "\r\n", "Message cut at 1 MiB", true},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadLine(fd);
      const std::string word = TScriptedPeer::ReadLine(fd);
      TScriptedPeer::ReadLine(fd);
      if (word != "GETMESSAGE") return;
      if (TScriptedPeer::Send(fd, "YES\r\n")) TScriptedPeer::SendEndless(fd, c.Piece);
    });
    Texts args = Params();
    args[2] = std::to_string(peer.Port());
    args.push_back("--unattended");
    testutil::ChildProcess lodestar(program_, args);
    const int64_t peak = lodestar.WaitWatchingMemory(std::chrono::seconds(120), capKiB);
    EXPECT_GT(peak, 0) << c.What << ": did not end";
    EXPECT_LT(peak, capKiB) << c.What;
    const std::string out = lodestar.Out();
    EXPECT_NE(out.find("> " + c.Expected + "\n"), std::string::npos)
        << c.What << ": " << out.substr(0, 2000);
    EXPECT_EQ(out.find("(The rest was cut: the server sent more than 1 MiB.)") != std::string::npos,
              c.Cut)
        << c.What;
  }
}

TEST_F(LodestarProgramTest, SettingsFileBesideTheProgram) {
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 65000));
  WriteFile("setup.run", "#!/bin/sh\n");
  AddHeader("Default", Home(), TLodestarSettings().Password, -1);  // the default
  AddHeader("Own", Home(), "Brindle-only", -1);
  auto unattended = [&](const std::string& header) {
    Texts args = Params(header, "");  // the host comes from the settings
    args.push_back("--unattended");
    return Lodestar(args);
  };
  Settings("[settings]\r\nhost=127.0.0.1\r\n");
  TRun run = unattended("Default");  // the password's default
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.back(), "Status: Update Downloaded");

  run = unattended("Own");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(Texts_(run),
            (Texts{Checking(), "Unauthorized access, Incorrect password", "| Status: "}));

  Settings("[settings]\r\nhost=127.0.0.1\r\npassword=Brindle-only\r\n");
  run = unattended("Own");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.back(), "Status: Update Downloaded");
}

TEST_F(LodestarProgramTest, SignedReleases) {
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 65000));
  const std::string release = WriteFile("setup.run", "#!/bin/sh\necho release\n");
  const std::string key = local_.Path() + "/release.key";

  TRun made = Lodestar({"--generate-key", key});
  ASSERT_EQ(made.Status, 0) << made.Err;
  ASSERT_EQ(made.Out.size(), 1u);
  const std::string pub = made.Out[0];
  EXPECT_EQ(pub.size(), 44u);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string secret = testutil::ReadAll(key);
  made = Lodestar({"--generate-key", key});
  EXPECT_EQ(made.Status, 1);
  EXPECT_NE(made.Err.find("already exists"), std::string::npos) << made.Err;
  EXPECT_EQ(testutil::ReadAll(key), secret) << "never replaced";

  Settings("[settings]\r\npublickey=" + pub + "\r\n");
  Texts args = Params();
  args.push_back("--unattended");
  TRun run = Lodestar(args);
  EXPECT_EQ(run.Status, 1) << "unsigned";
  EXPECT_EQ(run.Out.back(), "Status: Download Failed");
  EXPECT_FALSE(std::filesystem::exists(local_.Path() + "/setup.run"));

  const TRun signing = Lodestar({"--sign", release, "--key", key});
  EXPECT_EQ(signing.Status, 0) << signing.Err;
  EXPECT_EQ(signing.Out, (Texts{"Signature written to " + release + ".sig"}));
  run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.back(), "Status: Update Downloaded");

  WriteFile("setup.run", "#!/bin/sh\necho something else\n");
  run = Lodestar(args);
  EXPECT_EQ(run.Status, 1) << "tampered";
  EXPECT_EQ(run.Out.back(), "Status: Download Failed");
  // The earlier, verified installer stays; nothing of the tampered one does.
  EXPECT_EQ(testutil::ReadAll(local_.Path() + "/setup.run"), "#!/bin/sh\necho release\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(local_.Path()),
                          std::filesystem::directory_iterator()),
            3)
      << "brindle, release.key and setup.run";

  EXPECT_EQ(Lodestar({"--sign", local_.Path() + "/missing", "--key", key}).Status, 1);
}

TEST_F(LodestarProgramTest, UsageAndHelp) {
  const TRun help = Lodestar({"--help"});
  EXPECT_EQ(help.Status, 0);
  ASSERT_FALSE(help.Out.empty());
  EXPECT_EQ(help.Out[0], "Usage:");
  for (const Texts& bad : {Texts{"--launch"}, Texts{"--bogus"},
                           Texts{"1", "2", "3", "4", "5", "6", "7", "8", "--unattended"},
                           Texts{"", "", "port", "--unattended"}, Texts{"--sign", "x"}}) {
    const TRun run = Lodestar(bad);
    EXPECT_EQ(run.Status, 2) << bad[0];
    EXPECT_TRUE(run.Out.empty()) << bad[0];
    EXPECT_NE(run.Err.find("lodestar: "), std::string::npos) << run.Err;
  }
}

}  // namespace
