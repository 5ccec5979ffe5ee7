// The self-update dialog against a real server on port 0 (and, for broken
// connections, a scripted one): its log lines, boxes, downloads, the
// verification of the installer and the offer to run it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/release_signature.h"
#include "gui_test_util.h"
#include "pack/Vela_files.h"
#include "server/app/application.h"
#include "server/control/header_operations.h"
#include "server/gui/update_dialog.h"
#include "server/state/settings.h"
#include "tests/server/session_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/testutil.h"
#include "widgets/Vela_grbutton.h"
#include "widgets/Vela_memo.h"
#include "widgets/Vela_progressbar.h"
#include "window_fixture.h"

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

constexpr int64_t kInstallerSize = 1 << 20;

std::string Checking(uint16_t port) {
  return "Checking updates on 127.0.0.1:" + std::to_string(port) + "..";
}

// The memo's lines without their times.
Texts LogTexts(const TSelfUpdateDialog& d) {
  Texts out;
  for (int i = 0; i < d.LogMemo()->LineCount(); ++i) {
    const std::string line = d.LogMemo()->Line(i);
    const size_t mark = line.find("> ");
    out.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
  }
  return out;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
  return out;
}

class UpdateDialogTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    AddHeader({.Name = kUpdateHeader, .Home = Home()});
  }

  TSelfUpdateConfig Config(uint16_t port) const {
    TSelfUpdateConfig c;
    c.Host = "127.0.0.1";
    c.Port = port;
    c.OwnBuild = 117;
    c.DownloadFolder = data_.Path();
    c.NotesFolder = templates_.Path();
    return c;
  }
  TSelfUpdateConfig Config() { return Config(Port()); }

  // The installer (a PE image with the build, padded to 1 MiB) and, when
  // given, the change notes.
  std::string Publish(uint16_t build, const std::optional<std::string>& notes = std::nullopt) {
    const auto pe = testutil::MakeVersionedPe(2, 0, 0, build);
    std::string bytes(pe.begin(), pe.end());
    bytes.resize(kInstallerSize, 'I');
    if (notes) WriteFile(kUpdateNotes, *notes);
    return WriteFile(kUpdateInstaller, bytes);
  }

  std::string Saved() const { return data_.Path() + kUpdateInstaller; }

  // A dialog whose launcher only records.
  std::unique_ptr<TSelfUpdateDialog> Dialog(TSelfUpdateConfig config) {
    auto d = std::make_unique<TSelfUpdateDialog>(std::move(config), boxes_);
    d->Launcher = [this](const std::string& path, std::string*) {
      launched_.push_back(path);
      return true;
    };
    return d;
  }

  TempFolder data_, templates_, trash_;
  // The notes go into the recycle bin; here it is a temporary folder.
  testutil::EnvGuard dataHome_{"XDG_DATA_HOME", trash_.Path()};
  FakeBoxes boxes_;
  std::vector<std::string> launched_;
};

TEST_F(UpdateDialogTest, TheWindow) {
  auto d = Dialog(Config());
  EXPECT_EQ(d->windowTitle(), "Lodestar [03102009]");
  EXPECT_EQ(d->size(), QSize(574, 181));
  EXPECT_EQ(d->ProgressBar()->geometry(), QRect(0, 0, 574, 25));
  EXPECT_EQ(d->ProgressBar()->Steps(), 25);
  EXPECT_EQ(d->ProgressBar()->Max(), 100);
  EXPECT_EQ(d->LogMemo()->geometry(), QRect(0, 25, 528, 156));
  EXPECT_EQ(d->LogMemo()->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(d->CloseButton()->geometry(), QRect(528, 25, 46, 156));
  EXPECT_EQ(d->CloseButton()->Caption(), "Close");
  EXPECT_EQ(d->Config().Header, "TarnholdUpdate");
  EXPECT_EQ(d->Config().InstallerName, "TarnholdInstall.exe");
  EXPECT_EQ(d->Config().NotesName, "TarnholdInstall.txt");
}

TEST_F(UpdateDialogTest, EqualBuildsOfferNothing) {
  Publish(117, "First\nSecond\n");
  auto d = Dialog(Config());
  d->Check();
  EXPECT_EQ(LogTexts(*d), (Texts{Checking(Port()), "No update available (b117)."}));
  EXPECT_EQ(d->ProgressBar()->Position(), d->ProgressBar()->Max()) << "bar full";
  EXPECT_EQ(d->ProgressBar()->Caption(), "No update available (b117).");
  EXPECT_FALSE(d->UpdateAvailable());
  EXPECT_FALSE(d->Busy());
  EXPECT_TRUE(boxes_.questions.empty());
  EXPECT_TRUE(boxes_.notices.empty());
  EXPECT_TRUE(Entries(data_.Path()).empty()) << "nothing downloaded";
}

// Notes of one line are not shown, notes of two lines are; either way they
// are gone afterwards, from the templates folder or the private folder.
// Answered No, the installer stays in the data folder and both the log and a
// box name that folder.
TEST_F(UpdateDialogTest, NewerBuildNotesAndInstallerKeptOnNo) {
  struct Case {
    const char* What;
    std::optional<std::string> Notes;
    bool PrivateFolder;
    bool Shown;
  } cases[] = {
      {"no notes", std::nullopt, false, false},
      {"one line", "Only line\r\n", false, false},
      {"two lines", "First\r\nSecond\n", false, true},
      {"one line, private folder", "Only line\n", true, false},
      {"three lines, private folder", "A\nB\nC", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string published = Publish(120, c.Notes);
    if (!c.Notes) fs::remove(Home() + "/" + kUpdateNotes);
    fs::remove(Saved());
    TempFolder tmp;
    testutil::EnvGuard tmpdir("TMPDIR", tmp.Path());
    boxes_ = FakeBoxes();
    boxes_.answers = {false};
    auto config = Config();
    if (c.PrivateFolder) config.NotesFolder.clear();
    auto d = Dialog(config);
    d->Check();

    Texts log{Checking(Port()), "Update available (b120)."};
    if (c.Shown) log.push_back("Change notes downloaded.");
    for (const char* line : {"Downloading TarnholdInstall.exe..",
                             "TarnholdInstall.exe completed (1.00 MB)", "Update Downloaded."})
      log.push_back(line);
    log.push_back("Update saved to " + data_.Path());
    EXPECT_EQ(LogTexts(*d), log);

    Texts notices;
    if (c.Shown) notices.push_back(c.PrivateFolder ? "A\nB\nC" : "First\nSecond");
    notices.push_back("Update saved to\n" + data_.Path());
    EXPECT_EQ(boxes_.notices, notices);
    EXPECT_EQ(boxes_.questions, (Texts{"Run TarnholdInstall.exe now?"}));
    EXPECT_TRUE(launched_.empty());
    EXPECT_EQ(testutil::ReadAll(Saved()), testutil::ReadAll(published));
    EXPECT_EQ(Entries(data_.Path()), (Texts{kUpdateInstaller}));
    EXPECT_TRUE(Entries(templates_.Path()).empty()) << "notes removed";
    EXPECT_TRUE(Entries(tmp.Path()).empty()) << "private folder removed";
    EXPECT_EQ(d->ProgressBar()->Position(), d->ProgressBar()->Max());
    EXPECT_TRUE(boxes_.errors.empty());
    EXPECT_FALSE(d->Busy());
  }
  // From the templates folder the notes went the way the desktop deletes
  // files: into the recycle bin.
  EXPECT_TRUE(fs::exists(trash_.Path() + "Trash/files/TarnholdInstall.txt"));
}

TEST_F(UpdateDialogTest, YesStartsTheInstallerAndClosesTheDialog) {
  Publish(118);
  boxes_.answers = {true};
  auto d = Dialog(Config());
  d->show();
  // The check starts when the dialog is up and runs to its end.
  QApplication::processEvents();
  EXPECT_EQ(launched_, (Texts{Saved()}));
  EXPECT_TRUE(d->InstallerStarted());
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(LogTexts(*d).back(), "Update Downloaded.");
  EXPECT_TRUE(fs::exists(Saved())) << "the started installer reads its own file";

  // A launch that fails leaves the program running and says why.
  boxes_ = FakeBoxes();
  boxes_.answers = {true};
  auto failing = Dialog(Config());
  failing->Launcher = [](const std::string&, std::string* error) {
    *error = "no opener";
    return false;
  };
  failing->Check();
  EXPECT_FALSE(failing->InstallerStarted());
  EXPECT_EQ(LogTexts(*failing).back(), "Failed to launch TarnholdInstall.exe (no opener)");
  EXPECT_EQ(boxes_.errors, (Texts{"Failed to launch " + Saved() + ": no opener"}));
}

// The build request refused or unanswered: one line for the reason, then
// "Failed to retrieve build number."; no box, nothing downloaded.
TEST_F(UpdateDialogTest, BuildRequestRefused) {
  AddHeader({.Name = "Guarded", .Home = Home(), .Password = "secret"});
  AddHeader({.Name = "UsedUp", .Home = Home(), .Limit = 0});
  Publish(120);
  auto answering = [](std::string word) {
    return std::make_unique<TScriptedPeer>([word](int fd) {
      TScriptedPeer::ReadRequest(fd);
      TScriptedPeer::Send(fd, word + "\r\n");
      TScriptedPeer::WaitForClose(fd);
    });
  };
  auto silent = std::make_unique<TScriptedPeer>([](int fd) { TScriptedPeer::WaitForClose(fd); });
  auto err = answering("ERR"), ucm = answering("UCM"), odd = answering("MAYBE");
  struct Case {
    const char* What;
    std::string Header;
    std::string Installer;
    uint16_t Port;
    const char* Line;
  } cases[] = {
      {"no such file", kUpdateHeader, "Missing.exe", Port(), "File was not found on server"},
      {"no such header", "Nobody", kUpdateInstaller, Port(), "Header check failed"},
      {"password asked", "Guarded", kUpdateInstaller, Port(), "Unknown response from server"},
      {"limit used up", "UsedUp", kUpdateInstaller, Port(), "Unknown response from server"},
      {"server error", kUpdateHeader, kUpdateInstaller, err->Port(),
       "Error occured while checking update"},
      {"unknown command", kUpdateHeader, kUpdateInstaller, ucm->Port(),
       "Unknown command reply from server"},
      {"odd reply", kUpdateHeader, kUpdateInstaller, odd->Port(), "Unknown response from server"},
      {"no reply in time", kUpdateHeader, kUpdateInstaller, silent->Port(),
       "Unknown response from server"},
      {"no server", kUpdateHeader, kUpdateInstaller, TScriptedPeer::ClosedPort(),
       "Failed to connect."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto config = Config(c.Port);
    config.Header = c.Header;
    config.InstallerName = c.Installer;
    config.ReadTimeout = std::chrono::milliseconds(300);
    auto d = Dialog(config);
    d->Check();
    EXPECT_EQ(LogTexts(*d), (Texts{Checking(c.Port), c.Line, "Failed to retrieve build number."}));
    EXPECT_EQ(d->ProgressBar()->Position(), 0) << "the bar stays where it was";
    EXPECT_FALSE(d->Busy());
    EXPECT_TRUE(boxes_.errors.empty());
    EXPECT_TRUE(Entries(data_.Path()).empty());
  }
}

// A connection that breaks, or a read that times out in the middle of the
// installer, ends the check with an error box; no half file stays, and the
// dialog can check again.
TEST_F(UpdateDialogTest, BrokenRequestsEndTheCheckWithAnErrorBox) {
  const std::string body(1000, 'x');
  enum Mode { Healthy, NoBuildLine, ClosedAtOnce, BodyCut, BodyStalls };
  std::atomic<int> mode{Healthy};
  TScriptedPeer peer([&](int fd) {
    if (mode == ClosedAtOnce) return;
    const std::string header = TScriptedPeer::ReadLine(fd);
    const std::string word = TScriptedPeer::ReadLine(fd);
    const std::string file = TScriptedPeer::ReadLine(fd);
    if (word == "GETBUILD") {
      TScriptedPeer::Send(fd, mode == NoBuildLine ? "YES\r\n"
                              : mode == Healthy   ? "YES\r\n117\r\n"
                                                  : "YES\r\n120\r\n");
    } else if (word == "GETCRC32") {
      char crc[16];
      std::snprintf(crc, sizeof crc, "%X", BufferCrc32(body.data(), body.size()));
      TScriptedPeer::Send(fd, "YES\r\n" + std::string(crc) + "\r\n");
    } else if (word == "GETFILE" && file == kUpdateInstaller) {
      TScriptedPeer::Send(fd, "YES\r\n1000\r\n" + body.substr(0, 10));
      if (mode == BodyStalls) TScriptedPeer::WaitForClose(fd);
    } else if (!word.empty()) {
      TScriptedPeer::Send(fd, "FNF\r\n");
    }
  });
  struct Case {
    const char* What;
    Mode Peer;
    Texts Log;
    const char* Error;
  } cases[] = {
      {"no build line", NoBuildLine, {}, "The build number of TarnholdInstall.exe did not arrive"},
      {"closed before the reply", ClosedAtOnce, {}, "No reply from 127.0.0.1"},
      {"installer cut short",
       BodyCut,
       {"Update available (b120).", "Downloading TarnholdInstall.exe.."},
       "The download of TarnholdInstall.exe broke off"},
      {"installer stalls",
       BodyStalls,
       {"Update available (b120).", "Downloading TarnholdInstall.exe.."},
       "The download of TarnholdInstall.exe broke off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    boxes_ = FakeBoxes();
    mode = c.Peer;
    auto config = Config(peer.Port());
    config.ReadTimeout = std::chrono::milliseconds(300);
    auto d = Dialog(config);
    d->Check();
    Texts log{Checking(peer.Port())};
    log.insert(log.end(), c.Log.begin(), c.Log.end());
    EXPECT_EQ(LogTexts(*d), log);
    ASSERT_EQ(boxes_.errors.size(), 1u);
    EXPECT_EQ(boxes_.errors[0].rfind(c.Error, 0), 0u) << boxes_.errors[0];
    EXPECT_FALSE(d->Busy());
    EXPECT_TRUE(Entries(data_.Path()).empty()) << "no half installer";
    EXPECT_TRUE(boxes_.questions.empty());

    mode = Healthy;
    d->FormActivate();
    EXPECT_EQ(LogTexts(*d), (Texts{Checking(peer.Port()), "No update available (b117)."}));
    EXPECT_EQ(boxes_.errors.size(), 1u);
  }
}

// With a release key set the installer is offered only when its signature
// is good; a file that fails is deleted, one line says why, and nothing
// runs.
TEST_F(UpdateDialogTest, VerifiedInstaller) {
  testutil::TempDir keys;
  const std::string secret = keys.Path() + "/release.key";
  std::string pub, error, sigFile;
  ASSERT_TRUE(GenerateSigningKey(secret, pub, &error)) << error;
  struct Case {
    const char* What;
    bool Sign;
    bool ChangeAfterSigning;
    Texts Tail;
  } cases[] = {
      {"signed",
       true,
       false,
       {"Downloading TarnholdInstall.exe..", "TarnholdInstall.exe completed (1.00 MB)",
        "Update Downloaded."}},
      {"changed after signing",
       true,
       true,
       {"Downloading TarnholdInstall.exe..", "TarnholdInstall.exe completed (1.00 MB)",
        "Signature check of TarnholdInstall.exe failed: the signature does not match; the file "
        "was deleted",
        "Failed to download update."}},
      {"unsigned",
       false,
       false,
       {"No signature TarnholdInstall.exe.sig on the server: file not found on the server (FNF)",
        "Failed to download update."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string installer = Publish(120);
    fs::remove(installer + ".sig");
    if (c.Sign) {
      ASSERT_TRUE(SignFile(installer, secret, sigFile, &error)) << error;
    }
    if (c.ChangeAfterSigning) Publish(121);
    fs::remove(Saved());
    boxes_ = FakeBoxes();
    boxes_.answers = {true};
    launched_.clear();
    auto config = Config();
    config.PublicKey = pub;
    auto d = Dialog(config);
    d->Check();
    Texts log = LogTexts(*d);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Texts(log.begin() + 2, log.end()), c.Tail);
    if (c.Tail.back() == "Update Downloaded.") {
      EXPECT_EQ(boxes_.questions, (Texts{"Run TarnholdInstall.exe now?"}));
      EXPECT_EQ(launched_, (Texts{Saved()}));
    } else {
      EXPECT_TRUE(boxes_.questions.empty());
      EXPECT_TRUE(launched_.empty());
      EXPECT_FALSE(fs::exists(Saved()));
    }
  }
}

// Closing the dialog in the middle of the download ends the check: the
// partial file goes, nothing more is asked or started.
TEST_F(UpdateDialogTest, ClosingDuringTheDownloadEndsTheCheck) {
  Publish(120);
  TSelfUpdateDialog* dialog = nullptr;
  const std::string body(100000, 'x');
  TScriptedPeer peer([&](int fd) {
    TScriptedPeer::ReadLine(fd);
    const std::string word = TScriptedPeer::ReadLine(fd);
    const std::string file = TScriptedPeer::ReadLine(fd);
    if (word == "GETBUILD") {
      TScriptedPeer::Send(fd, "YES\r\n120\r\n");
    } else if (word == "GETCRC32") {
      TScriptedPeer::Send(fd, "YES\r\n1234\r\n");
    } else if (word == "GETFILE" && file == kUpdateInstaller) {
      TScriptedPeer::Send(fd, "YES\r\n100000\r\n" + body.substr(0, 500));
      // The operator closes the dialog while the rest is awaited.
      QMetaObject::invokeMethod(
          dialog, [dialog] { dialog->close(); }, Qt::QueuedConnection);
      TScriptedPeer::WaitForClose(fd);
    } else if (!word.empty()) {
      TScriptedPeer::Send(fd, "FNF\r\n");
    }
  });
  boxes_.answers = {true};
  auto d = Dialog(Config(peer.Port()));
  dialog = d.get();
  d->show();
  QApplication::processEvents();
  EXPECT_FALSE(d->isVisible());
  EXPECT_FALSE(d->Busy());
  EXPECT_EQ(LogTexts(*d).back(), "Downloading TarnholdInstall.exe..");
  EXPECT_TRUE(Entries(data_.Path()).empty());
  EXPECT_TRUE(boxes_.questions.empty());
  EXPECT_TRUE(boxes_.errors.empty());
  EXPECT_TRUE(launched_.empty());
}

// A new check starts when the dialog becomes active again after another
// window of the program was; its own boxes do not count.
TEST_F(UpdateDialogTest, ReactivationChecksAgain) {
  Publish(117);
  auto d = Dialog(Config());
  d->show();
  QApplication::processEvents();
  ASSERT_EQ(LogTexts(*d).size(), 2u);

  auto activate = [](QWidget* w) {
    w->activateWindow();
    for (int i = 0; i < 100 && QApplication::activeWindow() != w; ++i)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(QApplication::activeWindow(), w);
  };
  activate(d.get());
  d->LogMemo()->AddLine("marker");

  QWidget box(d.get(), Qt::Dialog);
  box.show();
  activate(&box);
  box.hide();
  activate(d.get());
  QApplication::processEvents();
  EXPECT_EQ(LogTexts(*d).back(), "marker") << "its own box is no other window";

  QWidget other;
  other.show();
  activate(&other);
  activate(d.get());
  QApplication::processEvents();
  EXPECT_EQ(LogTexts(*d), (Texts{Checking(Port()), "No update available (b117)."}));
}

// "Update" on the About page: the dialog asks the update server named in the
// settings file; the installer it starts replaces the program, which ends
// through its shut-down, so the counters of this run are saved.
class UpdateCommand : public WindowFixture {};

TEST_F(UpdateCommand, TheStartedInstallerEndsTheProgramThroughItsShutDown) {
  // The window's own listener is the update server here.
  const uint16_t port = TScriptedPeer::ClosedPort();
  data_.Write("fileserversettings.lst",
              "[mainsettings]\r\nport=" + std::to_string(port) +
                  "\r\nupdatehost=127.0.0.1\r\nupdateport=" + std::to_string(port) + "\r\n");
  Open();
  const std::string home = data_.Path() + "updates";
  fs::create_directories(home);
  int32_t own = 0;
  ProgramVersionLabel(&own);
  const auto pe = testutil::MakeVersionedPe(2, 0, 0, static_cast<uint16_t>(own + 1));
  testutil::WriteBytes(home + "/" + kUpdateInstaller, pe);
  AddHeader({.Name = kUpdateHeader, .Home = home});
  window_->StartServer();
  ASSERT_EQ(app_->Server().Listener.Port(), port);

  testutil::StandInOpener opener(data_.Path());
  boxes_->answers = {true};
  bool closed = false;
  window_->OnClosed = [&] { closed = true; };
  window_->show();
  window_->Pages()->setCurrentIndex(3);
  // Should the check end without starting anything, the dialog is closed
  // once it has finished, so the test never waits on it.
  bool seen = false;
  QTimer guard;
  guard.setInterval(10);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    auto* d = dynamic_cast<TSelfUpdateDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;
    seen = true;
    if (!d->Busy() && d->LogMemo()->LineCount() > 2) d->reject();
  });
  guard.start();
  Click(window_->UpdateButton());
  guard.stop();

  EXPECT_TRUE(seen);
  EXPECT_EQ(boxes_->questions, (Texts{"Run TarnholdInstall.exe now?"}));
  EXPECT_EQ(opener.Next(), data_.Path() + kUpdateInstaller + "\n");
  EXPECT_TRUE(closed) << "the window closed, which ends the program";
  ASSERT_TRUE(Close());
  InitHeaderTable();
  ASSERT_TRUE(LoadHeaderList(data_.Path()));
  const std::vector<TFileHeaderData> saved = HeaderSnapshot();
  DoneHeaderTable();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Hdr, kUpdateHeader);
  EXPECT_EQ(saved[0].Count, 1) << "the installer's download was counted and saved";
  EXPECT_EQ(saved[0].LastFile, kUpdateInstaller);
}

// The running program's values: host, port and key from the settings file,
// its own build, the data folder, and the templates folder of the XDG user
// directories when there is one.
TEST(SelfUpdateConfig, FromTheRunningProgram) {
  TempFolder data, config, templates;
  testutil::EnvGuard xdg("XDG_CONFIG_HOME", config.Path());
  data.Write("fileserversettings.lst",
             "[mainsettings]\r\nupdatehost=updates.example.org\r\nupdateport=5123\r\n"
             "updatepublickey=Zm9v\r\n");
  InitSettings(data.Path());
  int32_t build = 0;
  ProgramVersionLabel(&build);
  ASSERT_GT(build, 0);
  struct Case {
    std::string UserDirs;
    std::string Notes;
  } cases[] = {
      {"XDG_TEMPLATES_DIR=\"" + templates.Path() + "\"\n", templates.Path()},
      {"XDG_TEMPLATES_DIR=\"" + templates.Path() + "missing\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.UserDirs);
    config.Write("user-dirs.dirs", c.UserDirs);
    const TSelfUpdateConfig s = SelfUpdateConfigFromSettings();
    EXPECT_EQ(s.Host, "updates.example.org");
    EXPECT_EQ(s.Port, 5123);
    EXPECT_EQ(s.PublicKey, "Zm9v");
    EXPECT_EQ(s.OwnBuild, build) << "the build stamped into the running program";
    EXPECT_EQ(s.DownloadFolder, data.Path());
    EXPECT_EQ(s.NotesFolder, c.Notes);
    EXPECT_EQ(s.Header, "TarnholdUpdate");
  }
  DoneSettings();
}

}  // namespace
