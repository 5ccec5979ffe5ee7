// The lodestar program itself, started as a product would start it, with
// its settings file beside it: the unattended output and exit status, the
// signing and stamping commands and the usage errors. Each test runs with
// the lodestar of the window build and with the one built without Qt.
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

// Tests the finished program from outside, through its arguments, settings file, output and exit
// status. The fixture copies the program under test into a fresh folder; Lodestar() starts that
// copy, waits for its end and returns what it wrote, while tests that must act in the middle of a
// run use ChildProcess. Texts_() strips the time stamps, so that whole logs can be compared. Most
// servers here are the real one of the base fixture; scripted peers stand in for servers that
// stall or never stop sending. The suite is instantiated at the end of the file, once for each
// program that Programs() lists.
extern char** environ;

namespace {

using Texts = std::vector<std::string>;

struct TRun {
  // Stays -1 when the program could not be started or did not exit by itself, for instance after a
  // signal.
  int Status = -1;
  Texts Out;  // lines of standard output
  std::string Err;
};

// A final line break adds no empty line: "a\nb\n" gives two lines and an empty text gives none. A
// carriage return would stay at the end of its line.
Texts SplitLines(const std::string& text) {
  Texts lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A copy of the program in a folder of its own, so each test has its own
// lodestar.ini beside it.
class LodestarProgramTest : public SessionFixture,
                            public ::testing::WithParamInterface<std::string> {
 protected:
  // The program is copied because tests put a lodestar.ini beside it and even stamp the file
  // itself; the built one must stay unchanged for the tests that follow.
  void SetUp() override {
    SessionFixture::SetUp();
    program_ = install_.Path() + "/lodestar";
    std::filesystem::copy_file(GetParam(), program_);
    product_ = local_.File("brindle", "the product");
    AddHeader({.Name = "App", .Home = Home()});
  }

  // Has to be called before the run that should use it; a second call replaces the file for later
  // runs.
  void Settings(const std::string& ini) { install_.File("lodestar.ini", ini); }

  // Blocks until the program has ended, however long that takes. Output goes to files and not to
  // pipes, so the program cannot stall on a full pipe while the test waits for it.
  TRun Lodestar(const Texts& args) {
    const std::string out = install_.Path() + "/out.txt", err = install_.Path() + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC makes each run start with empty files, so out.txt and err.txt hold the output of the
    // latest run only.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv needs writable character pointers, and these point into the strings of this vector.
    // They are therefore collected only after the last insertion, since a growing vector moves its
    // strings, and the vector has to outlive the spawn call.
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
    // posix_spawn returns 0 on success and an error number otherwise; on failure Status keeps its
    // -1. The child gets only the environment built above, so a DISPLAY of the machine running the
    // tests does not reach it.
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
    // Tests change single entries by index: 1 is the host, 2 the port, 3 the header and 5 the
    // option bits, which are left empty here. The last entry is the full path of the product, and
    // the installer is saved in its folder.
    return {"Brindle Update", host, std::to_string(Port()), header, "setup.run", "", product_};
  }

  // Log lines without their time stamps; every other line as it stands.
  static Texts Texts_(const TRun& run) {
    Texts out;
    for (const auto& line : run.Out) {
      // A stamp such as "12:34:56> " has ten characters. Lines without one, such as the message
      // text and the final status, get "| " in front, so an expected list also shows which lines
      // bore a stamp.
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

  // Kept apart from local_ on purpose: the program, its settings and the captured output lie here,
  // while local_ holds the product and the download. Tests that look for leftovers in local_ thus
  // need not sort out the program's own files.
  testutil::TempDir install_;
  testutil::TempDir local_;
  std::string program_;
  std::string product_;
};

// An installer that leaves a mark when it runs.
std::string InstallerScript(const std::string& marker) {
  // Serves as content to compare with the saved copy and as a real script: the marker file appears
  // only if the script was executed.
  return "#!/bin/sh\necho installed > '" + marker + "'\n";
}

// Polls for up to 1000 times 10 ms, that is ten seconds. The installer is a process of its own and
// may write its mark after lodestar has already exited.
bool Appears(const std::string& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(path);
}

TEST_P(LodestarProgramTest, NoUpdateWhenTheServerHasTheSameBuild) {
  // The product's file on the server carries the program's own build.
  std::filesystem::copy_file(LODESTAR_BIN, Home() + "/brindle");
  auto args = Params();
  args.push_back("--unattended");
  const TRun run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Texts_(run), (Texts{Checking(), "No messages available", "No update available",
                                "| Status: No Update Available"}));
}

TEST_P(LodestarProgramTest, DownloadMessageAndLaunch) {
  // Build 65000 is meant to be above the program's own, so an update is found; a version field
  // ends at 65535.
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
                       "setup.run not started (--launch starts it)",
                       "| Status: Update Downloaded"};

  // Without --launch nothing is started: saved, and the log says so.
  auto args = Params();
  args.push_back("--unattended");
  TRun run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Texts_(run), expected);
  EXPECT_EQ(testutil::ReadAll(saved), InstallerScript(marker));
  struct stat st {};
  ::stat(saved.c_str(), &st);
  // No execute bit may be set for owner, group or others as long as the installer is not to be
  // started.
  EXPECT_EQ(st.st_mode & 0111, 0u) << "not made executable, not started";

  args.push_back("--launch");
  run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  Texts again = expected;
  // The second run finds the installer saved by the first. The new line goes in at index 6, right
  // after "Downloading setup.run..", which moves the launch line from index 7 to 8, where it is
  // then replaced.
  again.insert(again.begin() + 6, "Existing file deleted");
  again[8] = "Started setup.run";
  EXPECT_EQ(Texts_(run), again);
  EXPECT_TRUE(Appears(marker)) << "the installer ran";
}

TEST_P(LodestarProgramTest, FailuresExitWithOne) {
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 65000));
  WriteFile("setup.run", "#!/bin/sh\n");
  Texts noServer = Params();
  // A port on which nothing listens, so the connection is refused, unlike the unknown header,
  // which a running server answers.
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
    // The last line gives the session's caption and has no time stamp, so it is compared as it
    // stands.
    EXPECT_EQ(run.Out.back(), "Status: " + c.Status) << c.What;
  }
}

// Killed in the middle of a download, the program leaves the earlier
// installer as it was and its unfinished copy under a temporary name, which
// the next run removes before it puts the new installer in place.
TEST_P(LodestarProgramTest, AKilledDownloadKeepsTheEarlierInstaller) {
  const std::string saved = local_.Path() + "/setup.run";
  // The first line has 10 characters, so the whole is exactly the 1,000,000 bytes that the
  // scripted server announces.
  const std::string newInstaller = "#!/bin/sh\n" + std::string(1000000 - 10, '#');
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 65000));
  WriteFile("setup.run", newInstaller);
  // Names everything in the product's folder except the product and the installer, so a stray file
  // of any name is noticed.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(local_.Path())) {
      const std::string name = e.path().filename();
      if (name != "setup.run" && name != "brindle") names.push_back(name);
    }
    return names;
  };
  for (const int sig : {SIGKILL, SIGTERM}) {
    // Written anew for each signal, so both rounds start from the same earlier installer.
    std::ofstream(saved, std::ios::binary) << "#!/bin/sh\necho the earlier installer\n";
    // A server that sends 400,020 of 1,000,000 bytes and then waits.
    std::atomic<bool> halfway{false};
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadLine(fd);
      const std::string word = TScriptedPeer::ReadLine(fd);
      TScriptedPeer::ReadLine(fd);
      // The message request gets no reply, and the connection just closes after it; the session
      // goes on to the build, and 99999 makes it download.
      if (word == "GETBUILD") TScriptedPeer::Send(fd, "YES\r\n99999\r\n");
      if (word == "GETCRC32") TScriptedPeer::Send(fd, "YES\r\n0\r\n");
      if (word != "GETFILE") return;
      TScriptedPeer::Send(fd, "YES\r\n1000000\r\n" + newInstaller.substr(0, 400020));
      halfway = true;
      // Keeps the connection open after 400,020 bytes. Closing it would let the program see a
      // broken download and clean up before the signal comes.
      TScriptedPeer::WaitForClose(fd);
    });
    Texts args = Params();
    args[2] = std::to_string(peer.Port());
    args.push_back("--unattended");
    testutil::ChildProcess lodestar(program_, args);
    // The size of the one leftover file, or -1 if there is none or more than one.
    auto partSize = [&]() -> int64_t {
      const auto names = leftovers();
      return names.size() == 1 ? std::filesystem::file_size(local_.Path() + "/" + names[0]) : -1;
    };
    // Waits up to 20 seconds for both conditions. "halfway" alone would be too early, as bytes
    // sent may not be on disk yet. The size alone could mislead in the second round, because the
    // leftover of the first has the same size until the new run removes it.
    for (int i = 0; i < 2000 && !(halfway && partSize() == 400020); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(partSize(), 400020) << lodestar.Out();
    lodestar.Signal(sig);
    // 128 plus the signal number is how the helper reports a death by signal: 137 for SIGKILL and
    // 143 for SIGTERM.
    EXPECT_EQ(lodestar.Wait(), 128 + sig);
    EXPECT_EQ(testutil::ReadAll(saved), "#!/bin/sh\necho the earlier installer\n") << sig;
    const auto left = leftovers();
    // One leftover in the second round too, so that run removed the file of the first before it
    // made its own.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::regex_match(left[0], std::regex(R"(\.setup\.run\.[0-9a-f]{8}\.part)")))
        << left[0];
  }

  // The next run clears the leftover away and replaces the installer only
  // once the new one is whole.
  auto args = Params();
  args.push_back("--unattended");
  // This run goes to the real server of the fixture, which has the same installer whole. The first
  // log line speaks of the leftover, before the server is contacted.
  const TRun run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Texts_(run), (Texts{"Removed the unfinished download of an earlier run (setup.run)",
                                Checking(), "No messages available", "There is update available",
                                "Downloading setup.run..", "Existing file deleted",
                                "File downloaded succesfully",
                                "setup.run not started (--launch starts it)",
                                "| Status: Update Downloaded"}));
  EXPECT_EQ(testutil::ReadAll(saved), newInstaller);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A server that answers the message request and then never stops sending,
// as one endless line or as lines without end: the program reads only what
// it may keep and stays small.
TEST_P(LodestarProgramTest, AnEndlessReplyKeepsMemoryBounded) {
  // In KiB, so the limit is 64 MiB. That leaves ample room above the 1 MiB of message that the
  // program keeps, yet a reply collected without limit would soon pass it.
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
      // The endless part starts only if the "YES" could be sent. Other requests are closed without
      // a reply.
      if (TScriptedPeer::Send(fd, "YES\r\n")) TScriptedPeer::SendEndless(fd, c.Piece);
    });
    Texts args = Params();
    args[2] = std::to_string(peer.Port());
    args.push_back("--unattended");
    testutil::ChildProcess lodestar(program_, args);
    // Waits at most 120 seconds for the end and gives the peak memory in KiB; a result that is not
    // positive means the program did not end in time.
    const int64_t peak = lodestar.WaitWatchingMemory(std::chrono::seconds(120), capKiB);
    EXPECT_GT(peak, 0) << c.What << ": did not end";
    EXPECT_LT(peak, capKiB) << c.What;
    const std::string out = lodestar.Out();
    // The "> " in front and the line break behind make this match a whole log line, not a piece of
    // the peer's text.
    EXPECT_NE(out.find("> " + c.Expected + "\n"), std::string::npos)
        << c.What << ": " << out.substr(0, 2000);
    // Both sides are booleans: the note about the cut has to be there in the second case and must
    // be missing in the first.
    EXPECT_EQ(out.find("(The rest was cut: the server sent more than 1 MiB.)") != std::string::npos,
              c.Cut)
        << c.What;
  }
}

TEST_P(LodestarProgramTest, SettingsFileBesideTheProgram) {
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 65000));
  WriteFile("setup.run", "#!/bin/sh\n");
  // The default password.
  AddHeader({.Name = "Default", .Home = Home(), .Password = TLodestarSettings().Password});
  AddHeader({.Name = "Own", .Home = Home(), .Password = "Brindle-only"});
  auto unattended = [&](const std::string& header) {
    Texts args = Params(header, "");  // the host comes from the settings
    args.push_back("--unattended");
    return Lodestar(args);
  };
  Settings("[settings]\r\nhost=127.0.0.1\r\n");
  // The settings name only the host, so the program falls back to the default password, which is
  // the one this header was given.
  TRun run = unattended("Default");  // the password's default
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.back(), "Status: Update Downloaded");

  run = unattended("Own");
  EXPECT_EQ(run.Status, 1);
  // The wrong password ends the session before any caption is set, so the status line ends after
  // its colon. The exit status is 1 nevertheless.
  EXPECT_EQ(Texts_(run),
            (Texts{Checking(), "Unauthorized access, Incorrect password", "| Status: "}));

  Settings("[settings]\r\nhost=127.0.0.1\r\npassword=Brindle-only\r\n");
  run = unattended("Own");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.back(), "Status: Update Downloaded");
}

TEST_P(LodestarProgramTest, SignedReleases) {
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
  // Only the owner may read or write the secret key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string secret = testutil::ReadAll(key);
  // A second key under the same name has to be refused: replacing the first would leave its public
  // half, already given out in settings, without a key to sign with.
  made = Lodestar({"--generate-key", key});
  EXPECT_EQ(made.Status, 1);
  EXPECT_NE(made.Err.find("already exists"), std::string::npos) << made.Err;
  EXPECT_EQ(testutil::ReadAll(key), secret) << "never replaced";

  Settings("[settings]\r\npublickey=" + pub + "\r\n");
  Texts args = Params();
  args.push_back("--unattended");
  TRun run = Lodestar(args);
  // With a public key in the settings, a release without a signature counts as a failed download
  // and nothing is saved.
  EXPECT_EQ(run.Status, 1) << "unsigned";
  EXPECT_EQ(run.Out.back(), "Status: Download Failed");
  EXPECT_FALSE(std::filesystem::exists(local_.Path() + "/setup.run"));

  const TRun signing = Lodestar({"--sign", release, "--key", key});
  EXPECT_EQ(signing.Status, 0) << signing.Err;
  EXPECT_EQ(signing.Out, (Texts{"Signature written to " + release + ".sig"}));
  run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.back(), "Status: Update Downloaded");

  // Replaces the release but leaves the .sig of the old content beside it, so the signature no
  // longer fits.
  WriteFile("setup.run", "#!/bin/sh\necho something else\n");
  run = Lodestar(args);
  EXPECT_EQ(run.Status, 1) << "tampered";
  EXPECT_EQ(run.Out.back(), "Status: Download Failed");
  // The earlier, verified installer stays; nothing of the tampered one does.
  EXPECT_EQ(testutil::ReadAll(local_.Path() + "/setup.run"), "#!/bin/sh\necho release\n");
  // Counts the folder's entries, which would also reveal a partial file that the rejected download
  // had left under another name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(local_.Path()),
                          std::filesystem::directory_iterator()),
            3)
      << "brindle, release.key and setup.run";

  EXPECT_EQ(Lodestar({"--sign", local_.Path() + "/missing", "--key", key}).Status, 1);
}

TEST_P(LodestarProgramTest, UsageErrorsSayWhatIsWrongInOneLine) {
  const struct {
    Texts Args;
    std::string Why;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--launch"}, "--launch goes with --unattended"},
      {{"--unattended=maybe"}, "--unattended takes no value"},
      {{"--launch=no", "--unattended"}, "--launch takes no value"},
      {{"--sign"}, "--sign needs a file name"},
      {{"--sign", "x"}, "--sign FILE and --key SECRET_FILE go together"},
      {{"--generate-key"}, "--generate-key needs a file name"},
      {{"--stamp-version"}, "--stamp-version needs a version MAJOR.MINOR.RELEASE.BUILD and a file"},
      {{"--stamp-version", "1.2.3", "f"},
       "--stamp-version needs a version MAJOR.MINOR.RELEASE.BUILD, each 0 to 65535 (not "
       "\"1.2.3\")"},
      {{"--stamp-version", "1.2.3.4"}, "--stamp-version needs one file to stamp"},
      {{"--output", "o"}, "--output goes with --stamp-version"},
  };
  for (const auto& c : cases) {
    const TRun run = Lodestar(c.Args);
    // Usage errors end with 2, failed updates and commands with 1, so a calling product can tell a
    // wrong call from a failed one.
    EXPECT_EQ(run.Status, 2) << c.Why;
    EXPECT_TRUE(run.Out.empty()) << c.Why;
    EXPECT_EQ(run.Err, "lodestar: " + c.Why + "\nTry 'lodestar --help' for more information.\n");
  }
}

TEST_P(LodestarProgramTest, HelpAndVersion) {
  const TRun help = Lodestar({"--help"});
  EXPECT_EQ(help.Status, 0);
  ASSERT_FALSE(help.Out.empty());
  EXPECT_EQ(help.Out[0], "Usage:");
  // Read from the file because the texts searched for may stand anywhere in the output. It has to
  // happen before the next Lodestar() call, which empties the file.
  const std::string text = testutil::ReadAll(install_.Path() + "/out.txt");
  EXPECT_NE(text.find("Settings: " + install_.Path() + "/lodestar.ini, section [settings]"),
            std::string::npos)
      << "names the settings file it reads";
  for (const char* said : {"--stamp-version", "1  after a download, ask whether to start",
                           "2  compare build numbers", "4  compare dates", "No Build Number"})
    EXPECT_NE(text.find(said), std::string::npos) << said;

  // The package's version; a product's stamp is named beside it.
  TRun version = Lodestar({"--version"});
  EXPECT_EQ(version.Status, 0);
  // The macro is a string literal, so the compiler joins it to the text before it.
  EXPECT_EQ(version.Out, Texts{"lodestar " TARNHOLD_PROJECT_VERSION});
  // The program stamps the very file it was started from. The next run reports its package version
  // as before and names the stamp in a second line.
  ASSERT_EQ(Lodestar({"--stamp-version", "2.5.0.117", program_}).Status, 0);
  version = Lodestar({"--version"});
  EXPECT_EQ(version.Out,
            (Texts{"lodestar " TARNHOLD_PROJECT_VERSION,
                   "stamped with the product version 2.5.0.117 (compares build 117)"}));
}

TEST_P(LodestarProgramTest, WithoutADisplayItSaysSoAndExitsTwo) {
  // The test's environment names no display.
  const TRun run = Lodestar(Params());
  EXPECT_EQ(run.Status, 2);
  EXPECT_TRUE(run.Out.empty());
  if (GetParam() == LODESTAR_BIN && LODESTAR_HAS_WINDOW)
    EXPECT_EQ(run.Err,
              "lodestar: no display (DISPLAY is not set); use --unattended to update "
              "without a window\n");
  else
    EXPECT_EQ(run.Err,
              "lodestar: this build has no window; use --unattended\n"
              "Try 'lodestar --help' for more information.\n");
}

// ------------------------------------------------------------ build numbers

// A small program of the system's, to stamp as a product would stamp its
// own: any ELF file, not one of ours.
std::string SystemProgram() {
  // Takes the first path that exists. The empty result makes the copy_file of the callers throw,
  // so a system without the program shows up as a failed test.
  for (const char* p : {"/usr/bin/true", "/bin/true"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

TEST_P(LodestarProgramTest, StampedFilesAnswerTheirBuildThroughTheServer) {
  const std::string foreign = Home() + "/tool";  // no version block yet
  std::filesystem::copy_file(SystemProgram(), foreign);
  const std::string ours = Home() + "/ours";  // carries one already
  std::filesystem::copy_file(GetParam(), ours);
  const std::string copy = Home() + "/copy";

  const struct {
    Texts Args;
    // Written is the path that the success line names, the target of --output if there is one.
    // Asked is the name of the same file as the server knows it, relative to Home().
    std::string Written;
    std::string Asked;
    std::string Build;
  } cases[] = {
      {{"--stamp-version", "2.5.0.117", foreign}, foreign, "tool", "117"},
      {{"--stamp-version", "2.5.0.118", foreign}, foreign, "tool", "118"},  // again, in place
      {{"--stamp-version", "3.0.0.7", ours}, ours, "ours", "7"},
      {{"--stamp-version", "1.0.0.65535", ours, "--output", copy}, copy, "copy", "65535"},
  };
  // The cases build on each other: the second stamps again what the first has stamped, and the
  // fourth copies from the file that the third gave build 7. They have to run in this order.
  for (const auto& c : cases) {
    const TRun run = Lodestar(c.Args);
    EXPECT_EQ(run.Status, 0) << c.Written << ": " << run.Err;
    EXPECT_EQ(run.Out, Texts{"Version " + c.Args[1] + " stamped into " + c.Written});
    // The build comes back through the server's own reading of the file, so the stamp is proved to
    // be in a form that the server understands. 65535 is the highest build a stamp can hold.
    EXPECT_EQ(Ask({"App", "GETBUILD", c.Asked}), "YES " + c.Build) << c.Written;
  }
  // --output left its source as it was.
  EXPECT_EQ(Ask({"App", "GETBUILD", "ours"}), "YES 7");

  // Stamped programs still run, with their mode kept.
  struct stat st {};
  ASSERT_EQ(::stat(foreign.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(testutil::ChildProcess(foreign, {}).Wait(), 0);
  // The test sets the owner's execute bit itself, so running the copy does not depend on the mode
  // that --output gives a new file.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(testutil::ChildProcess(copy, {"--help"}).Wait(), 0);
}

TEST_P(LodestarProgramTest, StampRefusesWhatItCannotStamp) {
  const std::string text = WriteFile("notes.txt", "just text\n");
  const std::string readOnly = Home() + "/readonly";
  std::filesystem::copy_file(SystemProgram(), readOnly);
  ::chmod(readOnly.c_str(), 0555);
  // An ELF image with a payload after it, as an AppImage carries its files.
  std::string appImage = testutil::ReadAll(SystemProgram()) + "hsqs payload of the image";
  const std::string bundle = WriteFile("bundle.AppImage", appImage);
  const std::string missing = Home() + "/missing";

  const struct {
    std::string File;
    std::string Why;
  } cases[] = {
      {text, "cannot stamp " + text + ": not an ELF file"},
      {readOnly, "cannot stamp " + readOnly + ": it is read-only"},
      {bundle, "cannot stamp " + bundle +
                   ": it carries data after its ELF image (an AppImage or a self-extracting "
                   "archive?); publish it with a .build file instead"},
      {missing, "cannot stamp " + missing + ": No such file or directory"},
      {Home(), "cannot stamp " + Home() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    // Taken before the run for the comparison afterwards. The missing path and the folder have no
    // content to compare and are passed over there.
    const std::string before =
        std::filesystem::is_regular_file(c.File) ? testutil::ReadAll(c.File) : "";
    const TRun run = Lodestar({"--stamp-version", "1.2.3.4", c.File});
    EXPECT_EQ(run.Status, 1) << c.File;
    EXPECT_TRUE(run.Out.empty()) << c.File;
    EXPECT_EQ(run.Err, "lodestar: " + c.Why + "\n");
    if (std::filesystem::is_regular_file(c.File)) {
      // Compared inside EXPECT_TRUE, so that a failure prints the file's name and not the bytes of
      // two whole programs.
      EXPECT_TRUE(testutil::ReadAll(c.File) == before) << "left as it was: " << c.File;
    }
  }
  // Nothing half-written is left beside them.
  for (const auto& entry : std::filesystem::directory_iterator(Home()))
    EXPECT_TRUE(entry.path().filename() == "notes.txt" || entry.path().filename() == "readonly" ||
                entry.path().filename() == "bundle.AppImage")
        << entry.path();
}

TEST_P(LodestarProgramTest, StampedLodestarUpdatesToTheNextBuildAndLaunches) {
  // The product ships a lodestar stamped with its own version, 117, and
  // signs its releases.
  ASSERT_EQ(Lodestar({"--stamp-version", "2.5.0.117", program_}).Status, 0);
  const std::string key = local_.Path() + "/release.key";
  const TRun made = Lodestar({"--generate-key", key});
  ASSERT_EQ(made.Status, 0) << made.Err;
  // The stamped program now has both its build and the public key that its downloads must be
  // signed for. at(0) throws if the key command printed nothing.
  Settings("[settings]\r\npublickey=" + made.Out.at(0) + "\r\n");

  // Release 118 of the product on the server, and its installer.
  const std::string product = Home() + "/brindle";
  std::filesystem::copy_file(SystemProgram(), product);
  // The stamped lodestar is used as the tool that stamps the next release. The server's 118
  // against its own 117 is what makes the update.
  ASSERT_EQ(Lodestar({"--stamp-version", "2.5.0.118", product}).Status, 0);
  const std::string marker = local_.Path() + "/installed";
  const std::string installer = WriteFile("setup.run", InstallerScript(marker));
  ASSERT_EQ(Lodestar({"--sign", installer, "--key", key}).Status, 0);

  // Option bits 2: the window would not ask to start it; --launch starts it.
  Texts args = Params();
  // 2 compares builds without the bit that asks about starting. The launch in the log below
  // therefore comes from --launch alone.
  args[5] = "2";
  args.push_back("--unattended");
  args.push_back("--launch");
  const TRun run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Texts_(run), (Texts{Checking(), "No messages available", "There is update available",
                                "Downloading setup.run..", "File downloaded succesfully",
                                "Started setup.run", "| Status: Update Downloaded"}));
  EXPECT_TRUE(Appears(marker)) << "the installer ran";
}

TEST_P(LodestarProgramTest, ServerFileWithoutABuildIsNeverSilent) {
  WriteFile("brindle", "a release that is no program");
  WriteFile("setup.run", "#!/bin/sh\n");
  Texts args = Params();
  args.push_back("--unattended");
  TRun run = Lodestar(args);
  // The log says "No update available", yet the exit status is 1: without a build nothing could be
  // compared, and a script has to notice that.
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(Texts_(run),
            (Texts{Checking(), "No messages available",
                   "The server has no build number for brindle (no version block in it, no "
                   "brindle.build beside it)",
                   "No update available", "| Status: No Build Number"}));

  // A build file beside it is what such a release publishes.
  WriteFile("brindle.build", "2.5.0.65000\n");
  run = Lodestar(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.back(), "Status: Update Downloaded");
}

TEST_P(LodestarProgramTest, EightParametersWorkAsSeven) {
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 65000));
  WriteFile("setup.run", "#!/bin/sh\n");
  Texts seven = Params();
  seven.push_back("--unattended");
  const TRun asSeven = Lodestar(seven);
  // Removed so that the second run logs no "Existing file deleted" and its log can equal the first
  // apart from the one added line.
  std::filesystem::remove(local_.Path() + "/setup.run");

  Texts eight = Params();
  eight.push_back("--product-flag");  // whatever a product passes on
  eight.insert(eight.begin(), "--unattended");
  // The call becomes --unattended, --, the seven parameters and --product-flag. After the "--"
  // nothing is taken for an option, so the flag counts as the eighth parameter instead of ending
  // the run as an unknown option.
  eight.insert(eight.begin() + 1, "--");
  const TRun asEight = Lodestar(eight);
  EXPECT_EQ(asEight.Status, asSeven.Status) << asEight.Err;
  Texts expected = Texts_(asSeven);
  expected.insert(expected.begin(), "Parameters after the seventh are ignored (8 given)");
  EXPECT_EQ(Texts_(asEight), expected);
  EXPECT_EQ(asEight.Out.back(), "Status: Update Downloaded");

  // Option bits that are no number read as the default, 3.
  Texts words = Params();
  words[5] = "all";
  words.push_back("--unattended");
  std::filesystem::remove(local_.Path() + "/setup.run");
  const TRun asDefault = Lodestar(words);
  EXPECT_EQ(asDefault.Status, 0) << asDefault.Err;
  EXPECT_EQ(Texts_(asDefault).at(0), "Options \"all\" are no number; 3 is used");
  EXPECT_EQ(asDefault.Out.back(), "Status: Update Downloaded");
}

std::vector<std::string> Programs() {
  // The paths are fixed when the tests are compiled. The second program is listed only if the
  // build defines it, and it comes last, which the library test below relies on.
  std::vector<std::string> programs{LODESTAR_BIN};
#ifdef LODESTAR_NOQT_BIN
  programs.push_back(LODESTAR_NOQT_BIN);
#endif
  return programs;
}

INSTANTIATE_TEST_SUITE_P(Builds, LodestarProgramTest, ::testing::ValuesIn(Programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // program's path cannot serve as one and the kind of build is named
                           // instead.
                           const bool window = info.param == LODESTAR_BIN && LODESTAR_HAS_WINDOW;
                           return std::string(window ? "WindowBuild" : "WithoutQt");
                         });

// The lodestar built without Qt loads none of it.
TEST(LodestarWithoutQt, LoadsNoQtLibrary) {
  // The last entry is the separate build without Qt if there is one, and otherwise the main
  // program. The test is skipped when that main program has a window.
  const std::string program = Programs().back();
  if (program == LODESTAR_BIN && LODESTAR_HAS_WINDOW) GTEST_SKIP() << "no Qt-free build here";
  testutil::ChildProcess ldd("/usr/bin/ldd", {program});
  EXPECT_EQ(ldd.Wait(), 0);
  const std::string out = ldd.Out();
  // Shows that ldd did list libraries. Without this, empty output would satisfy the two checks
  // below that look for names which must be missing.
  EXPECT_NE(out.find("libc.so"), std::string::npos) << out;
  EXPECT_EQ(out.find("Qt"), std::string::npos) << out;
  EXPECT_EQ(out.find("xcb"), std::string::npos) << out;
}

}  // namespace
