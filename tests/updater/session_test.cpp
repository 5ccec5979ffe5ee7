// The update session against the real server on port 0: its log lines,
// captions, questions and downloads, with a recording view in place of the
// window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/release_signature.h"
#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "recording_view.h"
#include "server/state/statistics.h"
#include "tests/server/session_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/testutil.h"
#include "updater/lodestar_settings.h"

namespace {

using Texts = std::vector<std::string>;

// Drives a whole update session in the test's own process: a session built from Config() talks
// over loopback to the server of the base fixture, and TRecordingView takes the place of its
// window. A test publishes files in Home(), calls Run(), which returns when the session has ended,
// and then compares the recorded log, captions and questions with exact texts. Run() leaves the
// results of the latest session in launched_, caption_ and connections_. The UpdateSessionFaults
// tests do without this fixture and give the session hand-written replies from a scripted peer
// instead.
class UpdateSessionTest : public SessionFixture {
 protected:
  void SetUp() override {
    // An override replaces the base method, so the base set-up runs only because it is called
    // here.
    SessionFixture::SetUp();
    // The product beside which the installer is saved.
    product_ = local_.File("brindle", "the product");
    AddHeader({.Name = "App", .Home = Home()});
  }

  // The session a product starts: header "App", installer "setup.exe",
  // local file "brindle" (whose name the server is asked about), own build
  // 117.
  TSessionConfig Config(uint32_t options = kOptionAskLaunch | kOptionCompareBuild) {
    // The values fit the rest of the fixture. Build 117 makes Publish(117) an equal build and
    // Publish(120) a newer one, date 40000 is the day from which the date test counts its deltas,
    // and the target folder is the one Saved() looks in. The password is the default of the
    // settings, which the password test gives to its header as well.
    TSessionConfig c;
    c.Params.Host = "127.0.0.1";
    c.Params.Port = Port();
    c.Params.Header = "App";
    c.Params.Installer = "setup.exe";
    c.Params.Options = options;
    c.Params.LocalFile = product_;
    c.Password = TLodestarSettings().Password;
    c.Own.Build = 117;
    c.Own.Date = 40000;
    c.TargetFolder = local_.Path();
    c.ReadTimeout = std::chrono::seconds(30);
    return c;
  }

  // Runs a session; the launcher only records.
  void Run(TSessionConfig config, TRecordingView& view) {
    // Cleared for each run, so that a test which calls Run() in a loop finds just the launches of
    // the latest session.
    launched_.clear();
    // The counter is read before and after the session and the difference is kept, so connections
    // of earlier runs in the same test do not count.
    const int64_t before = GetRunConnections();
    TUpdateSession session(view, std::move(config));
    // Returning true makes the session log "Started setup.exe" although nothing was executed. A
    // test that needs a failing launcher builds its own session, because this assignment would
    // replace it.
    session.Launcher = [this](const std::string& path, std::string*) {
      launched_.push_back(path);
      return true;
    };
    // Lets a view callback reach the running session, as the cancel test does from OnPosition. It
    // is set back to null after Run() because the session is a local object and the pointer would
    // dangle.
    session_ = &session;
    session.Run();
    session_ = nullptr;
    // Copied while the session still exists; the tests read it after the object is gone.
    caption_ = session.Caption();
    WaitIdle();
    connections_ = GetRunConnections() - before;
  }

  // A PE file with the given build, published as "brindle" (what the
  // session asks the build of) and an installer.
  void Publish(uint16_t build, const std::string& installer = std::string(1 << 20, 'I')) {
    // The build is the last of the four version numbers, so Publish(120) gives the file version
    // 1.0.0.120. The default installer is 1 << 20, that is 1,048,576 bytes of the letter I.
    testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, build));
    WriteFile("setup.exe", installer);
  }

  std::string Saved() const { return local_.Path() + "/setup.exe"; }
  const std::string& Product() const { return product_; }
  const testutil::TempDir& Local() const { return local_; }

  testutil::TempDir local_;
  std::string product_;
  std::vector<std::string> launched_;
  std::string caption_;
  int64_t connections_ = 0;
  // Null except while Run() is inside the session, so a callback has to test it before use.
  TUpdateSession* session_ = nullptr;
};

std::string Checking(uint16_t port) {
  return "Checking updates on 127.0.0.1:" + std::to_string(port) + "..";
}

// The message request comes first, and its answer about the header already ends the session. Each
// request takes a connection of its own, so the count of 1 shows that no build was asked for.
TEST_F(UpdateSessionTest, UnknownHeaderEndsAfterTheFirstRequest) {
  Publish(120);
  TRecordingView view;
  auto c = Config();
  c.Params.Header = "Nobody";
  Run(c, view);
  EXPECT_EQ(view.Log, (Texts{Checking(Port()), "Header requested does not exist on server"}));
  EXPECT_EQ(caption_, "Update Failed");
  EXPECT_EQ(connections_, 1);
  EXPECT_EQ(view.Position, 0) << "an ended session leaves the bar where it was";
}

// The message file bears the name of the file asked about plus ".txt". Its lines may end in CRLF
// or LF; the text shown has CRLF after each, the last one included. None of the three outcomes
// stops the build comparison that follows.
TEST_F(UpdateSessionTest, MessageTexts) {
  Publish(117);
  struct Case {
    const char* What;
    std::optional<std::string> Text;  // the message file; nullopt: none
    Texts Log;
    Texts Shown;
  } cases[] = {
      {"three lines",
       "First\r\nSecond\nThird\n",
       {"Message read succesfully", "No update available"},
       {"First\r\nSecond\r\nThird\r\n"}},
      {"empty file", "", {"Message was empty", "No update available"}, {}},
      {"no message file", std::nullopt, {"No messages available", "No update available"}, {}},
  };
  for (const auto& c : cases) {
    // The cases share one Home(), so the file of the case before has to go first. Removing a file
    // that is not there is no error, which the first case relies on.
    std::filesystem::remove(Home() + "/brindle.txt");
    // Tests whether a text is present, not whether it is empty: "" writes an empty file, while
    // nullopt writes none. The two cases expect different log lines.
    if (c.Text) WriteFile("brindle.txt", *c.Text);
    TRecordingView view;
    Run(Config(), view);
    Texts expected{Checking(Port())};
    expected.insert(expected.end(), c.Log.begin(), c.Log.end());
    EXPECT_EQ(view.Log, expected) << c.What;
    EXPECT_EQ(view.Messages, c.Shown) << c.What;
  }
}

TEST_F(UpdateSessionTest, EqualBuildsMeanNoUpdate) {
  Publish(117);
  TRecordingView view;
  Run(Config(), view);
  EXPECT_EQ(view.Log, (Texts{Checking(Port()), "No messages available", "No update available"}));
  EXPECT_EQ(caption_, "No Update Available");
  EXPECT_EQ(view.Position, view.Max) << "bar full";
  EXPECT_TRUE(view.SaveProposals.empty());
  EXPECT_TRUE(view.Questions.empty());
  // One connection for the message and one for the build; equal builds ask for nothing more.
  EXPECT_EQ(connections_, 2);
}

// The "Downloading" line is logged before the save dialog opens, so it is there even though the
// user cancels and no file is written. The proposed path is the installer's name in the target
// folder.
TEST_F(UpdateSessionTest, CancelledSaveDialog) {
  Publish(120);
  TRecordingView view;
  view.OnSave = [](const std::string&) { return std::nullopt; };
  Run(Config(), view);
  EXPECT_EQ(view.Log, (Texts{Checking(Port()), "No messages available", "There is update available",
                             "Downloading setup.exe..", "Updating interrupted"}));
  EXPECT_EQ(view.SaveProposals, (Texts{Local().Path() + "/setup.exe"}));
  EXPECT_EQ(caption_, "Interrupted");
  EXPECT_FALSE(std::filesystem::exists(Saved()));
}

// Limit 0 is used up from the start. The refused message request is passed over as "No messages
// available", although brindle.txt exists, whereas the same refusal of the build request ends the
// session.
TEST_F(UpdateSessionTest, UsedUpLimitAnswersCntToEveryRequest) {
  Publish(120);
  WriteFile("brindle.txt", "A message\n");
  AddHeader({.Name = "Spent", .Home = Home(), .Limit = 0});
  TRecordingView view;
  auto c = Config();
  c.Params.Header = "Spent";
  Run(c, view);
  EXPECT_EQ(view.Log,
            (Texts{Checking(Port()), "No messages available", "Invalid server response (CNT)"}));
  EXPECT_EQ(caption_, "Update Failed");
}

TEST_F(UpdateSessionTest, DownloadOfOneMebibyte) {
  std::string installer(1 << 20, '\0');
  // The pattern repeats every 253 bytes, which no power of two is a multiple of. A block lost,
  // doubled or swapped at a buffer boundary would therefore shift the bytes and show in the
  // comparison below.
  for (size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i % 253);
  Publish(120, installer);
  // The first pass needs this file to log "Existing file deleted"; the second pass finds the
  // installer that the first one saved.
  std::ofstream(Saved()) << "an older installer";
  for (const bool yes : {false, true}) {
    TRecordingView view;
    view.AnswerYes = yes;
    Run(Config(), view);
    EXPECT_EQ(view.Log, (Texts{Checking(Port()), "No messages available",
                               "There is update available", "Downloading setup.exe..",
                               "Existing file deleted", "File downloaded succesfully",
                               yes ? "Started setup.exe" : "setup.exe not started"}));
    // The captions of the download, in order: the size, the progress, the end.
    ASSERT_GE(view.Captions.size(), 3u);
    // Sizes are counted in units of 1024: 1,048,576 bytes read "1.00 MB". The check of at least
    // three captions above keeps the index size() - 2 within the vector.
    EXPECT_EQ(view.Captions.front(), "Downloading 1.00 MB..");
    EXPECT_EQ(view.Captions[view.Captions.size() - 2], "1.00 MB/1.00 MB");
    EXPECT_EQ(view.Captions.back(), "Update Downloaded");
    EXPECT_EQ(view.Questions, (Texts{"Do you want to launch downloaded file now?"}));
    EXPECT_EQ(testutil::ReadAll(Saved()), installer);
    EXPECT_EQ(view.Position, view.Max);
    // During a download the bar counts bytes, so its maximum is the size of the installer.
    EXPECT_EQ(view.Max, 1 << 20);
    EXPECT_EQ(launched_, yes ? Texts{Saved()} : Texts{});
  }
  // Without option bit 0 nothing is asked or started.
  TRecordingView quiet;
  // The view would say yes, so an empty launched_ shows that the question was not put at all, not
  // that it was declined.
  quiet.AnswerYes = true;
  Run(Config(kOptionCompareBuild), quiet);
  EXPECT_TRUE(quiet.Questions.empty());
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(caption_, "Update Downloaded");
}

TEST_F(UpdateSessionTest, ALaunchDecidedBeforehandAsksNothing) {
  Publish(120, "installer");
  // Decided (unattended --launch or not): option bit 0 only decides
  // whether a window would ask.
  for (const uint32_t options : {kOptionCompareBuild, kOptionAskLaunch | kOptionCompareBuild})
    for (const bool launch : {false, true}) {
      TRecordingView view;
      // The view's answer is the opposite of the decision. If the session did ask, the launch
      // would go the wrong way and the test would notice it twice.
      view.AnswerYes = !launch;
      auto c = Config(options);
      // Launch stays unset in the other tests of this fixture, and there option bit 0 decides.
      // Once it holds a value, true or false, that value settles the launch, and a false one also
      // gets the longer log line that names --launch.
      c.Launch = launch;
      Run(c, view);
      EXPECT_TRUE(view.Questions.empty()) << options << launch;
      EXPECT_EQ(launched_, launch ? Texts{Saved()} : Texts{}) << options;
      EXPECT_EQ(view.Log.back(),
                launch ? "Started setup.exe" : "setup.exe not started (--launch starts it)");
      EXPECT_EQ(caption_, "Update Downloaded");
    }
}

TEST_F(UpdateSessionTest, NoBuildOnTheServerIsSaid) {
  WriteFile("setup.exe", "installer");
  for (const char* file : {"no version block", ""}) {
    WriteFile("brindle", file);
    TRecordingView view;
    // Built directly instead of through Run(), because NoServerBuild() has to be read from the
    // session after it has ended. No launcher is set, since without an update nothing is
    // downloaded.
    TUpdateSession session(view, Config());
    session.Run();
    EXPECT_EQ(view.Log, (Texts{Checking(Port()), "No messages available",
                               "The server has no build number for brindle (no version block in "
                               "it, no brindle.build beside it)",
                               "No update available"}));
    EXPECT_EQ(session.Caption(), "No Update Available");
    EXPECT_TRUE(session.NoServerBuild());
  }
  // A build the server knows is compared as before.
  Publish(117);
  TRecordingView view;
  TUpdateSession session(view, Config());
  session.Run();
  EXPECT_FALSE(session.NoServerBuild());
  EXPECT_EQ(view.Log.back(), "No update available");
}

// Bit 2 compares builds and bit 4 compares dates, so 6 stands for both and 1 for neither. The
// connection count shows which questions were put: one for the message, plus one for each
// comparison made. With options 6 and own build 120 the builds are equal, so the date is asked
// too, which makes three; with own build 117 the server's 120 decides at once, which makes two.
TEST_F(UpdateSessionTest, OptionBitsChooseTheComparisons) {
  Publish(120);
  // The server's file is dated day 40000 + delta (local time).
  const auto dated = [&](int delta) {
    // The half day puts the file at noon. Delta 0 thus gives 40000.5 against the own date 40000
    // and still has to mean no update, so the time of day must not count.
    const time_t t = DateTimeToUnix(40000 + delta + 0.5);
    const timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, (Home() + "/brindle").c_str(), times, 0);
  };
  struct Case {
    uint32_t Options;
    int64_t OwnBuild;
    int DateDelta;
    Texts Log;  // after "No messages available"
    int Connections;
  } cases[] = {
      // Dates only: the date decides, no build is asked.
      {4,
       117,
       1,
       {"There is update available", "Downloading setup.exe..", "Updating interrupted"},
       2},
      {4, 117, 0, {"No update available"}, 2},
      {4, 117, -1, {"No update available"}, 2},
      // Both: the date is asked only when the build found nothing.
      {6,
       120,
       1,
       {"No update available", "There is update available", "Downloading setup.exe..",
        "Updating interrupted"},
       3},
      {6,
       117,
       -1,
       {"There is update available", "Downloading setup.exe..", "Updating interrupted"},
       2},
      // Neither: nothing to compare.
      {1, 117, 1, {}, 1},
  };
  for (const auto& c : cases) {
    // Publish() ran once before the loop; each case only moves the date of that same file.
    dated(c.DateDelta);
    TRecordingView view;
    // Cancelling at the dialog keeps the download's connections out of the count, so the number
    // speaks for the comparisons alone.
    view.OnSave = [](const std::string&) { return std::nullopt; };
    auto config = Config(c.Options);
    // 120 equals the published build, 117 is older than it.
    config.Own.Build = c.OwnBuild;
    Run(config, view);
    Texts expected{Checking(Port()), "No messages available"};
    expected.insert(expected.end(), c.Log.begin(), c.Log.end());
    EXPECT_EQ(view.Log, expected) << "options " << c.Options << ", date " << c.DateDelta;
    EXPECT_EQ(connections_, c.Connections) << "options " << c.Options;
  }
}

TEST_F(UpdateSessionTest, PasswordHeaderEndToEnd) {
  Publish(120, "installer");
  WriteFile("brindle.txt", "Behind a password\n");
  AddHeader({.Name = "Locked", .Home = Home(), .Password = TLodestarSettings().Password});
  TRecordingView view;
  auto c = Config();
  c.Params.Header = "Locked";
  Run(c, view);
  EXPECT_EQ(view.Log, (Texts{Checking(Port()), "Message read succesfully",
                             "There is update available", "Downloading setup.exe..",
                             "File downloaded succesfully", "setup.exe not started"}));
  EXPECT_EQ(caption_, "Update Downloaded");
  EXPECT_EQ(testutil::ReadAll(Saved()), "installer");

  TRecordingView refused;
  c.Password = "1234";
  Run(c, refused);
  EXPECT_EQ(refused.Log, (Texts{Checking(Port()), "Unauthorized access, Incorrect password"}));
  // The wrong password is answered on the message request, and that ends the session: unlike a
  // missing message, it is not passed over.
  EXPECT_EQ(connections_, 1);
  EXPECT_EQ(refused.Position, 0);
}

TEST_F(UpdateSessionTest, InstallerOfTwoAndAHalfGibibytes) {
  // Sparse on the server; the copy is real, so it is removed at once.
  const int64_t size = int64_t{5} << 29;
  testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 120));
  {
    std::ofstream f(Home() + "/setup.exe", std::ios::binary);
    f << "HEAD";
    // Seeking past the end leaves a hole, so the file takes hardly any room where the file system
    // supports sparse files. Writing four bytes at size - 4 gives it exactly the wanted length.
    f.seekp(size - 4);
    f << "TAIL";
  }
  // The copy goes to memory when there is room, not to a shared disk.
  std::string folder = Local().Path();
  struct statvfs shm {};
  char tmpl[] = "/dev/shm/lodestar-big-XXXXXX";
  // The order of the conditions matters: mkdtemp comes last, so the folder is created only when
  // twice the size is free. It also writes the final name into tmpl, which is why folder takes its
  // value afterwards.
  const bool inMemory =
      ::statvfs("/dev/shm", &shm) == 0 &&
      static_cast<int64_t>(shm.f_bavail) * static_cast<int64_t>(shm.f_frsize) > 2 * size &&
      ::mkdtemp(tmpl) != nullptr;
  if (inMemory) folder = tmpl;
  const std::string saved = folder + "/setup.exe";
  TRecordingView view;
  auto c = Config(kOptionCompareBuild);
  c.TargetFolder = folder;
  Run(c, view);
  EXPECT_EQ(view.Log.back(), "setup.exe not started");
  EXPECT_EQ(caption_, "Update Downloaded");
  EXPECT_EQ(view.Captions.front(), "Downloading 2.50 GB..");
  EXPECT_EQ(view.Captions[view.Captions.size() - 2], "2.50 GB/2.50 GB");
  EXPECT_EQ(std::filesystem::file_size(saved), static_cast<uintmax_t>(size));
  // The two marks prove that the beginning and the very end arrived in their places; the bytes
  // between them are not compared.
  std::ifstream in(saved, std::ios::binary);
  char head[4], tail[4];
  in.read(head, 4);
  in.seekg(size - 4);
  in.read(tail, 4);
  EXPECT_EQ(std::string(head, 4), "HEAD");
  EXPECT_EQ(std::string(tail, 4), "TAIL");
  std::filesystem::remove(saved);
  if (inMemory) std::filesystem::remove_all(folder);
}

TEST_F(UpdateSessionTest, AChangedServerFileIsRejectedAndDeleted) {
  Publish(120, std::string(1 << 20, 'a'));
  TRecordingView view;
  view.AnswerYes = true;
  // Once the last byte has arrived, the publisher replaces the file.
  view.OnPosition = [&](double p) {
    // The new content has the same length as the old, so the size gives nothing away. The session
    // receives a full file of "a", but the checksum it then gets from the server is that of the
    // "b" file.
    if (p == 1 << 20) WriteFile("setup.exe", std::string(1 << 20, 'b'));
  };
  Run(Config(), view);
  ASSERT_GE(view.Log.size(), 2u);
  EXPECT_EQ(view.Log[view.Log.size() - 2], "Downloading setup.exe..");
  // rfind with position 0 matches only at the beginning of the line, so this is a test for a
  // prefix. The checksum values after it are left open.
  EXPECT_EQ(view.Log.back().rfind("Checksum mismatch: setup.exe has CRC-32 ", 0), 0u)
      << view.Log.back();
  EXPECT_NE(view.Log.back().find("; the file was deleted"), std::string::npos);
  EXPECT_EQ(caption_, "Download Failed");
  EXPECT_FALSE(std::filesystem::exists(Saved()));
  EXPECT_TRUE(view.Questions.empty());
  EXPECT_TRUE(launched_.empty());
}

TEST_F(UpdateSessionTest, SignaturesWhenAPublicKeyIsSet) {
  // The secret key goes to a file and the public one into pub. A session whose configuration holds
  // a public key demands a signature that fits the installer.
  std::string pub, error, sigFile;
  const std::string key = Local().Path() + "/release.key";
  ASSERT_TRUE(GenerateSigningKey(key, pub, &error)) << error;
  struct Case {
    const char* What;
    bool Sign;
    std::string ChangeAfterSigning;
    std::string Caption;
    std::string LastLine;  // its beginning
  } cases[] = {
      {"signed", true, "", "Update Downloaded", "Started setup.exe"},
      {"tampered", true, "a different installer", "Download Failed",
       "Signature check of setup.exe failed: the signature does not match; the file was deleted"},
      {"unsigned", false, "", "Download Failed",
       "No signature setup.exe.sig on the server: file not found on the server (FNF)"},
  };
  for (const auto& c : cases) {
    // Each case starts without a signature; otherwise the unsigned case would find the one left by
    // the case before.
    std::filesystem::remove(Home() + "/setup.exe.sig");
    Publish(120, "the real installer");
    if (c.Sign) {
      ASSERT_TRUE(SignFile(Home() + "/setup.exe", key, sigFile, &error)) << error;
    }
    // Changed after signing, so the .sig file stays but belongs to other content. The server's
    // checksum fits the changed file, and only the signature check can reject it.
    if (!c.ChangeAfterSigning.empty()) WriteFile("setup.exe", c.ChangeAfterSigning);
    TRecordingView view;
    view.AnswerYes = true;
    auto config = Config();
    config.PublicKey = pub;
    Run(config, view);
    EXPECT_EQ(caption_, c.Caption) << c.What;
    EXPECT_EQ(view.Log.back().rfind(c.LastLine, 0), 0u) << c.What << ": " << view.Log.back();
    EXPECT_EQ(std::filesystem::exists(Saved()), c.Caption == "Update Downloaded") << c.What;
    EXPECT_EQ(launched_.size(), c.Caption == "Update Downloaded" ? 1u : 0u) << c.What;
    // An installer saved by the signed case would still be there in the next case and upset its
    // check that no file exists.
    std::filesystem::remove(Saved());
  }
}

TEST_F(UpdateSessionTest, LaunchFailureIsReported) {
  Publish(120, "installer");
  TRecordingView view;
  view.AnswerYes = true;
  TUpdateSession session(view, Config());
  // The text put into *error appears in parentheses in the log line. The session is built here
  // because Run() would install its own launcher.
  session.Launcher = [](const std::string&, std::string* error) {
    *error = "cannot start xdg-open: No such file or directory";
    return false;
  };
  session.Run();
  EXPECT_EQ(view.Log.back(),
            "Failed to launch setup.exe (cannot start xdg-open: No such file or directory)");
  EXPECT_EQ(session.Caption(), "Launch Failed");
  EXPECT_EQ(view.Errors.size(), 1u);
  EXPECT_FALSE(session.Launched());
}

TEST_F(UpdateSessionTest, CancelDuringTheDownloadStopsEverything) {
  Publish(120, std::string(4 << 20, 'c'));
  TRecordingView view;
  view.AnswerYes = true;
  view.OnPosition = [&](double p) {
    // Cancel() is called from within the session's own position callback, while Run() is still on
    // the stack. No line about the end is logged afterwards, so "Downloading setup.exe.." stays
    // the last one.
    if (p > 10 && session_) session_->Cancel();
  };
  Run(Config(), view);
  EXPECT_EQ(view.Log.back(), "Downloading setup.exe..");
  EXPECT_FALSE(std::filesystem::exists(Saved()));
  EXPECT_TRUE(view.Questions.empty());
  EXPECT_TRUE(launched_.empty());
}

TEST_F(UpdateSessionTest, LogLinesStartWithTheLongTime) {
  const TFormatSettings saved = GetFormatSettings();
  TFormatSettings fs = saved;
  fs.LongTimeFormat = "hh:nn:ss";
  SetFormatSettings(fs);
  Publish(117);
  TRecordingView view;
  Run(Config(), view);
  // The settings are shared by the whole process. They are put back before the checks, because a
  // failing ASSERT leaves the test at once and would skip a later restore.
  SetFormatSettings(saved);
  ASSERT_FALSE(view.Stamps.empty());
  for (const auto& stamp : view.Stamps) {
    EXPECT_TRUE(testutil::Shaped(stamp, "##:##:##> ")) << stamp;
  }
}

// What a healthy server never does.

TSessionConfig PeerConfig(uint16_t port, const std::string& folder) {
  // Build 1 is lower than the 2 that the peer of the broken downloads reports, so the session
  // there goes on to the download.
  TSessionConfig c;
  c.Params.Host = "127.0.0.1";
  c.Params.Port = port;
  c.Params.Header = "App";
  c.Params.Installer = "setup.exe";
  c.Params.LocalFile = folder + "/brindle";
  c.Own.Build = 1;
  c.TargetFolder = folder;
  c.ReadTimeout = std::chrono::seconds(30);
  return c;
}

TEST(UpdateSessionFaults, ASilentServer) {
  testutil::TempDir dir;
  TScriptedPeer silent(nullptr, /*backlogOnly=*/true);
  auto c = PeerConfig(silent.Port(), dir.Path());
  // Shortens the 30 seconds of PeerConfig, since a request to this peer gets no reply and has to
  // run into the timeout. The message request is passed over, and the build request then ends the
  // session with an empty answer, hence the "()".
  c.ReadTimeout = std::chrono::milliseconds(200);
  TRecordingView view;
  TUpdateSession session(view, c);
  session.Run();
  EXPECT_EQ(view.Log,
            (Texts{"Checking updates on 127.0.0.1:" + std::to_string(silent.Port()) + "..",
                   "No messages available", "Invalid server response ()"}));
  EXPECT_EQ(session.Caption(), "Update Failed");
}

TEST(UpdateSessionFaults, BrokenDownloadsLeaveNoFile) {
  testutil::TempDir dir;
  struct Case {
    const char* What;
    // The session reads the status word first, then the size, then the content. The cases break
    // off at each of these stages: 1000 bytes announced but 500 sent, "ERR" or "12x" in place of
    // the size, and a refusal in the first line. "12x" must not pass for 12.
    std::string FileReply;  // after GETFILE
    Texts Tail;
    std::string Caption;
  } cases[] = {
      {"cut short",
       "YES\r\n1000\r\n" + std::string(500, 'x'),
       {"Connection error on update check"},
       "Update Failed"},
      {"size ERR", "YES\r\nERR\r\n", {"Error retrieving file size"}, "Download Failed"},
      {"size not a number",
       "YES\r\n12x\r\n",
       {"Connection error on update check"},
       "Update Failed"},
      {"refused", "FNF\r\n", {"Invalid server response (FNF)"}, "Update Failed"},
      // The limit's line changes no caption: none was set before it.
      {"limit", "CNT\r\n", {"Maximum download count exceeded."}, ""},
  };
  for (const auto& c : cases) {
    // Serves one connection. A request has three lines, the header, the command and the file name,
    // and only the command chooses the reply. Build 2 beats the own build 1, and "ERR" to the
    // message request logs "No messages available".
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadLine(fd);
      const std::string word = TScriptedPeer::ReadLine(fd);
      TScriptedPeer::ReadLine(fd);
      if (word == "GETBUILD") TScriptedPeer::Send(fd, "YES\r\n2\r\n");
      if (word == "GETMESSAGE") TScriptedPeer::Send(fd, "ERR\r\n");
      if (word == "GETCRC32") TScriptedPeer::Send(fd, "YES\r\n1234\r\n");
      if (word == "GETFILE") TScriptedPeer::Send(fd, c.FileReply);
    });
    TRecordingView view;
    TUpdateSession session(view, PeerConfig(peer.Port(), dir.Path()));
    session.Run();
    Texts expected{"Checking updates on 127.0.0.1:" + std::to_string(peer.Port()) + "..",
                   "No messages available", "There is update available", "Downloading setup.exe.."};
    expected.insert(expected.end(), c.Tail.begin(), c.Tail.end());
    EXPECT_EQ(view.Log, expected) << c.What;
    EXPECT_EQ(session.Caption(), c.Caption) << c.What;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/setup.exe")) << c.What;
  }
}

}  // namespace
