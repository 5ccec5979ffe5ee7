// The updater window, offscreen, against the real server: the log newest
// first, the captions, and the desktop's own message, save and question
// boxes answered as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "tests/server/session_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/testutil.h"
#include "updater/update_window.h"
#include "widgets/Vela_grbutton.h"
#include "widgets/Vela_listbox.h"
#include "widgets/Vela_progressbar.h"

namespace {

// Answers every modal box the window opens, and remembers what it showed.
class TDialogAnswers {
 public:
  // The button pressed on a box that has no Ok. Such a box must offer it, because button() returns
  // null for one it lacks.
  QMessageBox::StandardButton Question = QMessageBox::No;
  bool SaveAccepted = true;
  std::vector<std::string> Boxes;  // texts of message boxes, in order
  std::vector<QMessageBox::StandardButtons> Buttons;
  // The first file selected in each save dialog as it came up, or "" when nothing was selected.
  std::vector<std::string> SaveProposals;

  // A modal box blocks the code that opened it but still runs an event loop, so a timer on the
  // same thread can reach it. Every 20 ms it looks for an active modal widget, and finding none
  // does nothing.
  TDialogAnswers() {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Answer(); });
    FTimer.start();
  }

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      // Text and buttons are read before the click, because the click closes the box.
      Boxes.push_back(box->text().toStdString());
      Buttons.push_back(box->standardButtons());
      const auto buttons = box->standardButtons();
      // Ok wins whenever it is offered, so Question only decides boxes without it, such as the
      // Yes/No one about launching.
      QAbstractButton* b = box->button(buttons & QMessageBox::Ok ? QMessageBox::Ok : Question);
      b->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      const QStringList files = dialog->selectedFiles();
      SaveProposals.push_back(files.isEmpty() ? "" : files.first().toStdString());
      // QFileDialog declares accept() protected, so it is called by name through the meta-object.
      if (SaveAccepted)
        QMetaObject::invokeMethod(dialog, "accept");  // as the Save button does
      else
        dialog->reject();
    }
  }
  QTimer FTimer;
};

// Spins the event loop until `done` holds or a minute has passed.
bool RunUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  // The time limit is checked only between calls to processEvents, so a modal box opened inside
  // one must be answered before the loop can go on.
  t.start();
  while (!done() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asks once more, so a timeout gives false unless the condition came true in the last round.
  return done();
}

class UpdateWindowTest : public SessionFixture {
 protected:
  // Lays out both sides: local_ holds the installed product, Home() what the server hands out. The
  // served file has build 120 against the 117 in Config(), and the session is expected to report
  // an update.
  void SetUp() override {
    SessionFixture::SetUp();
    product_ = local_.File("brindle", "the product");
    AddHeader({.Name = "App", .Home = Home()});
    testutil::WriteBytes(Home() + "/brindle", testutil::MakeVersionedPe(1, 0, 0, 120));
    WriteFile("brindle.txt", "Brindle 2.0 is out\nIt is faster\nUpdate now\n");
    // 1 << 20 is 1048576 bytes, the size the progress bar's Max is compared with later.
    WriteFile("setup.exe", std::string(1 << 20, 'i'));
  }

  TSessionConfig Config() {
    TSessionConfig c;
    c.Params.Caption = "Brindle Update";
    c.Params.Host = "127.0.0.1";
    c.Params.Port = Port();
    c.Params.Header = "App";
    c.Params.Installer = "setup.exe";
    c.Params.LocalFile = product_;
    c.Own.Build = 117;
    c.TargetFolder = local_.Path();
    c.ReadTimeout = std::chrono::seconds(30);
    return c;
  }

  // Cuts each row after its first "> ", so "x> Done" gives "Done" and the changing prefix stays
  // out of the comparisons. Row 0 is the newest line.
  static std::vector<std::string> Rows(const TUpdaterWindow& w) {
    std::vector<std::string> rows;
    for (int i = 0; i < w.LogList()->Count(); ++i) {
      const std::string line = w.LogList()->Item(i);
      rows.push_back(line.substr(line.find("> ") + 2));
    }
    return rows;
  }

  testutil::TempDir local_;
  std::string product_;
};

TEST_F(UpdateWindowTest, ASessionNewestLineFirst) {
  TDialogAnswers answers;
  answers.Question = QMessageBox::No;
  TUpdaterWindow window(Config());
  std::vector<std::string> launched;
  // Replacing the launcher records the path instead of running the downloaded bytes, which are no
  // real program.
  window.Session().Launcher = [&](const std::string& p, std::string*) {
    launched.push_back(p);
    return true;
  };
  EXPECT_EQ(window.windowTitle().toStdString(), "Brindle Update");
  EXPECT_EQ(window.size(), QSize(489, 187));
  EXPECT_EQ(window.CloseButton()->Caption(), "Close");
  window.show();
  // This caption is the signal that the session has got through its download, so the checks below
  // wait for it.
  ASSERT_TRUE(RunUntil([&] { return window.Session().Caption() == "Update Downloaded"; }));

  EXPECT_EQ(Rows(window),
            (std::vector<std::string>{
                "setup.exe not started", "File downloaded succesfully", "Downloading setup.exe..",
                "There is update available", "Message read succesfully",
                "Checking updates on 127.0.0.1:" + std::to_string(Port()) + ".."}));
  // Only message boxes count here: the server's text, then the launch question. The save dialog
  // goes to SaveProposals.
  ASSERT_EQ(answers.Boxes.size(), 2u);
  EXPECT_EQ(answers.Boxes[0], "Brindle 2.0 is out\nIt is faster\nUpdate now");
  EXPECT_EQ(answers.Boxes[1], "Do you want to launch downloaded file now?");
  EXPECT_EQ(answers.Buttons[1], QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(answers.SaveProposals, (std::vector<std::string>{local_.Path() + "/setup.exe"}));
  EXPECT_EQ(window.ProgressBar()->Caption(), "Update Downloaded");
  EXPECT_EQ(window.ProgressBar()->Position(), window.ProgressBar()->Max());
  EXPECT_EQ(window.ProgressBar()->Max(), 1 << 20);
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(window.isVisible()) << "the window stays until closed";
  EXPECT_TRUE(std::filesystem::exists(local_.Path() + "/setup.exe"));

  // Showing the window again runs another session.
  window.hide();
  // Refusing the save dialog must end the second session as interrupted. The window is hidden
  // first because show() does nothing on a visible one.
  answers.SaveAccepted = false;
  window.show();
  ASSERT_TRUE(RunUntil([&] { return window.Session().Caption() == "Interrupted"; }));
  EXPECT_EQ(Rows(window).front(), "Updating interrupted");
  EXPECT_EQ(Rows(window).back(), "Checking updates on 127.0.0.1:" + std::to_string(Port()) + "..");
}

TEST_F(UpdateWindowTest, YesStartsTheInstallerAndClosesTheWindow) {
  TDialogAnswers answers;
  answers.Question = QMessageBox::Yes;
  TUpdaterWindow window(Config());
  std::vector<std::string> launched;
  window.Session().Launcher = [&](const std::string& p, std::string*) {
    launched.push_back(p);
    return true;
  };
  window.show();
  // Waits for both effects, since the launch and the closing of the window need not be seen in the
  // same round.
  ASSERT_TRUE(RunUntil([&] { return !launched.empty() && !window.isVisible(); }));
  EXPECT_EQ(launched, (std::vector<std::string>{local_.Path() + "/setup.exe"}));
  EXPECT_TRUE(window.Session().Launched());
}

// Needs no real server: the peer has no script, and the ten minute read timeout is far longer than
// the one minute RunUntil allows. The test can therefore pass only if Close breaks the wait.
TEST(UpdateWindowClose, CloseDuringAWaitEndsTheSession) {
  testutil::TempDir dir;
  TScriptedPeer silent(nullptr, /*backlogOnly=*/true);
  TSessionConfig c;
  c.Params.Host = "127.0.0.1";
  c.Params.Port = silent.Port();
  c.Params.LocalFile = dir.Path() + "/brindle";
  c.TargetFolder = dir.Path();
  c.ReadTimeout = std::chrono::minutes(10);  // only Close ends the wait
  TDialogAnswers answers;
  TUpdaterWindow window(c);
  window.show();
  // The 300 ms give the session time to log its first line and start waiting. Passing the window
  // as context cancels the shot if the window is destroyed first.
  QTimer::singleShot(300, &window, [&] { window.CloseButton()->OnClick(window.CloseButton()); });
  // A hidden window is not enough, as the session must also have stopped running.
  ASSERT_TRUE(RunUntil([&] { return !window.isVisible() && !window.Session().Running(); }));
  EXPECT_EQ(window.LogList()->Count(), 1) << "no line after the close";
  EXPECT_TRUE(answers.Boxes.empty());
}

}  // namespace
