// The folder picker: what it is set up to show, and what choosing and
// cancelling give back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>

#include "widgets/Vela_browse.h"
#include "widgets/Vela_graphics.h"

namespace {

// A temporary tree holding "sub folder/deeper", removed with the object. The space in the name
// checks that paths come back unquoted and whole.
class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/tarnhold-browse-XXXXXX";
    // mkdtemp writes the unique name into its argument, so the template has to be a writable array
    // and not a string literal.
    path_ = mkdtemp(tmpl);
    std::filesystem::create_directories(path_ + "/sub folder/deeper");
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Clicks one of the picker's buttons.
void Press(QFileDialog& d, QDialogButtonBox::StandardButton which) {
  // A failed ASSERT returns only from this function. The caller carries on, and Browse then
  // rejects the picker if it is still open.
  auto* box = d.findChild<QDialogButtonBox*>();
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->button(which), nullptr);
  box->button(which)->click();
}

// Runs BrowseForFolder and `act` on its picker once it is shown.
std::string Browse(const std::string& initial, const std::function<void(QFileDialog&)>& act) {
  // BrowseForFolder does not return until the picker closes, so the timer has to be running
  // beforehand to act from inside its event loop.
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;
    // Stopped before acting, so that events handled during the action cannot start it a second
    // time.
    poll.stop();
    act(*d);
    if (d->isVisible()) d->reject();  // a failed step must not leave it waiting
  });
  poll.start();
  return BrowseForFolder("Select directory", initial, true);
}

}  // namespace

TEST(FolderPicker, ShowsFoldersOnlyFromTheInitialFolder) {
  Folder tmp;
  const struct { bool allowNewFolder; } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowNewFolder);
    // With no parent given, the test owns the picker and must delete it.
    std::unique_ptr<QFileDialog> d(
        MakeFolderPicker(nullptr, "Select directory", tmp.Path(), c.allowNewFolder));
    EXPECT_EQ(d->windowTitle(), "Select directory");
    EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(d->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(d->directory().absolutePath(), QString::fromStdString(tmp.Path()));
    auto* newFolder = d->findChild<QToolButton*>("newFolderButton");
    ASSERT_NE(newFolder, nullptr);
    // The picker is never shown, so isVisible() would be false in both cases. isVisibleTo() tells
    // whether the button would appear along with the dialog.
    EXPECT_EQ(newFolder->isVisibleTo(d.get()), c.allowNewFolder);
    // ReadOnly is the reverse of allowNewFolder, which blocks creating folders by other means than
    // the button.
    EXPECT_EQ(d->testOption(QFileDialog::ReadOnly), !c.allowNewFolder);
  }
}

TEST(FolderPicker, GivesTheChosenFolderOrNothing) {
  Folder tmp;
  const std::string sub = tmp.Path() + "/sub folder";
  // Choosing at once takes the folder it opened in.
  EXPECT_EQ(Browse(sub, [](QFileDialog& d) { Press(d, QDialogButtonBox::Open); }), sub);
  EXPECT_EQ(Browse(tmp.Path(),
                   [&](QFileDialog& d) {
                     auto* name = d.findChild<QLineEdit*>("fileNameEdit");
                     ASSERT_NE(name, nullptr);
                     // An absolute path typed into the name field must win over the folder the
                     // picker opened in.
                     name->setText(QString::fromStdString(sub + "/deeper"));
                     Press(d, QDialogButtonBox::Open);
                   }),
            sub + "/deeper");
  // Cancel gives an empty string, not the initial folder, so a caller can tell it from a choice.
  EXPECT_EQ(Browse(sub, [](QFileDialog& d) { Press(d, QDialogButtonBox::Cancel); }), "");
}
