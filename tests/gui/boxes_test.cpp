// The desktop's boxes behind the operator interface: the standard message
// boxes with their buttons, and the file dialogs set up from a request.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "gui_test_util.h"
#include "server/gui/operator_boxes.h"

namespace {

// Runs `start`, which shows a modal dialog of type D, and `act` on it.
template <class D, class R>
R Answer(const std::function<R()>& start, const std::function<void(D&)>& act) {
  // The result comes back through a reference capture, so this relies on the helper returning
  // after `start` has. If the dialog never shows, the EXPECT below fails and the default value
  // goes back.
  R result{};
  EXPECT_TRUE(WithModalDialog<D>([&] { result = start(); }, act));
  return result;
}

}  // namespace

// A filter is a row of label and pattern pairs split by "|". Semicolons between patterns turn into
// spaces and pairs are joined by ";;", so "Logs|*.txt|All|*" becomes "Logs (*.txt);;All (*)". A
// label that already ends in its pattern does not get it a second time.
TEST(OperatorBoxes, FiltersTakeQtsForm) {
  const struct {
    std::string filter, qt;
  } cases[] = {
      {"Exported Header File (*.efileh)|*.efileh", "Exported Header File (*.efileh)"},
      {"Log files (*.txt)|*.txt", "Log files (*.txt)"},
      {"Logs|*.txt;*.log", "Logs (*.txt *.log)"},
      {"Logs|*.txt|All|*", "Logs (*.txt);;All (*)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QtFileFilter(c.filter), c.qt) << c.filter;
}

TEST(OperatorBoxes, OnlyYesConsents) {
  auto boxes = MakeQtOperatorBoxes();
  const struct {
    QMessageBox::StandardButton press;
    bool consent;
  } cases[] = {{QMessageBox::Yes, true}, {QMessageBox::No, false}};
  for (const auto& c : cases) {
    // Ask blocks in the box's own event loop, so it is the click made by the second lambda that
    // lets it return.
    const bool consent = Answer<QMessageBox, bool>(
        [&] { return boxes->Ask(nullptr, "Clear online % too?"); },
        [&](QMessageBox& m) {
          // The percent sign must come through as typed, not be taken as a placeholder.
          EXPECT_EQ(m.text(), "Clear online % too?");
          EXPECT_EQ(m.standardButtons(), QMessageBox::Yes | QMessageBox::No);
          m.button(c.press)->click();
        });
    EXPECT_EQ(consent, c.consent);
  }
  // Closed without an answer: no consent.
  EXPECT_FALSE((Answer<QMessageBox, bool>([&] { return boxes->Ask(nullptr, "Sure?"); },
                                          [](QMessageBox& m) { m.reject(); })));

  // Both notices share their checks and differ in the icon alone, so the table pairs the call with
  // the icon it must show.
  const struct {
    std::function<void()> show;
    QMessageBox::Icon icon;
  } notices[] = {
      {[&] { boxes->Inform(nullptr, "notice"); }, QMessageBox::Information},
      {[&] { boxes->ShowError(nullptr, "notice"); }, QMessageBox::Critical},
  };
  for (const auto& n : notices) {
    EXPECT_TRUE(WithModalDialog<QMessageBox>(n.show, [&](QMessageBox& m) {
      EXPECT_EQ(m.text(), "notice");
      // Texts hold file names and what servers send: never read as markup.
      EXPECT_EQ(m.textFormat(), Qt::PlainText);
      EXPECT_EQ(m.icon(), n.icon);
      EXPECT_EQ(m.standardButtons(), QMessageBox::Ok);
      m.button(QMessageBox::Ok)->click();
    }));
  }
}

TEST(OperatorBoxes, FileDialogsShowTheRequest) {
  TempFolder tmp;
  auto boxes = MakeQtOperatorBoxes();
  TFileDialogRequest r;
  r.Filter = "Exported Header File (*.efileh)|*.efileh";
  r.FileName = "TarnholdExport.efileh";
  r.InitialDir = tmp.Path();
  // Finding the buttons, and the name field further down, as child widgets works with Qt's own
  // file dialog; a native one of the platform has no such children.
  auto press = [](QFileDialog& d, QDialogButtonBox::StandardButton which) {
    d.findChild<QDialogButtonBox*>()->button(which)->click();
  };

  const auto saved = Answer<QFileDialog, std::optional<std::string>>(
      [&] { return boxes->SaveFileName(nullptr, r); },
      [&](QFileDialog& d) {
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d.nameFilters(), QStringList{"Exported Header File (*.efileh)"});
        // Qt gives the folder without a slash at its end while the temporary folder's path has
        // one, hence the added "/".
        EXPECT_EQ(d.directory().absolutePath() + "/", QString::fromStdString(tmp.Path()));
        EXPECT_EQ(d.findChild<QLineEdit*>("fileNameEdit")->text(), "TarnholdExport.efileh");
        // The request leaves ConfirmOverwrite at its default, and the dialog must then not ask
        // before an existing file is chosen.
        EXPECT_TRUE(d.testOption(QFileDialog::DontConfirmOverwrite));
        press(d, QDialogButtonBox::Save);
      });
  EXPECT_EQ(saved, tmp.Path() + "TarnholdExport.efileh");

  // A log file: a name typed without its extension gets ".txt".
  TFileDialogRequest log;
  log.Filter = "Log files (*.txt)|*.txt";
  log.DefaultExt = "txt";
  log.InitialDir = tmp.Path();
  const auto named = Answer<QFileDialog, std::optional<std::string>>(
      [&] { return boxes->SaveFileName(nullptr, log); },
      [&](QFileDialog& d) {
        d.findChild<QLineEdit*>("fileNameEdit")->setText("server");
        press(d, QDialogButtonBox::Save);
      });
  EXPECT_EQ(named, tmp.Path() + "server.txt");

  // The file has to be on disk before the dialog opens, because ExistingFile mode does not accept
  // a name that is not there. Its content plays no part.
  const std::string existing = tmp.Write("old.efileh", "");
  // The request is the one used for saving and still carries the export name, so the name field is
  // overwritten before Open is pressed.
  const auto opened = Answer<QFileDialog, std::optional<std::string>>(
      [&] { return boxes->OpenFileName(nullptr, r); },
      [&](QFileDialog& d) {
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
        d.findChild<QLineEdit*>("fileNameEdit")->setText("old.efileh");
        press(d, QDialogButtonBox::Open);
      });
  EXPECT_EQ(opened, existing);
  const auto cancelled = Answer<QFileDialog, std::optional<std::string>>(
      [&] { return boxes->OpenFileName(nullptr, r); },
      [&](QFileDialog& d) { press(d, QDialogButtonBox::Cancel); });
  // Cancel must give no value at all, which a caller can tell from an empty name.
  EXPECT_EQ(cancelled, std::nullopt);
}
