// The settings dialog and the header editor on their own, driven by input
// events, with the settings record on a temporary data folder and the
// start-with-the-system entries in a temporary autostart folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QStyle>
#include <filesystem>

#include "gui_test_util.h"
#include "pack/Vela_registry.h"
#include "platform/inifile.h"
#include "server/gui/header_editor.h"
#include "server/gui/settings_dialog.h"
#include "server/state/settings.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

// The tests build a dialog on the recording boxes, act on it through `TypeOver` and `Click`, and
// then compare up to three places: the fields on show, the settings record read through the `Get`
// functions, and the files in the temporary folder. Where the file on disk matters, the dialog
// lives in an inner block, so that it is gone before the file is read. Much of what is pinned is
// timing: the port and the autostart entry take effect at once, while the other settings wait for
// Apply. Loops over cases reset the record or the recorded boxes first, because both outlive a
// single dialog.
class Dialogs : public ::testing::Test {
 protected:
  // The record is reached through free functions, not held by the fixture, so it is loaded again
  // here from this test's own folder; otherwise values set by one test would show up in the next.
  void SetUp() override { InitSettings(data_.Path()); }

  // `findChildren` searches the whole tree, so labels inside nested containers count too. Check
  // box captions are not `QLabel`s and have to be checked on the boxes themselves.
  std::vector<std::string> Texts(QWidget* w) const {
    std::vector<std::string> out;
    for (auto* l : w->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
    return out;
  }
  // A missing entry reads as an empty string, so a search in it finds nothing instead of failing.
  // Tests that care whether the file exists ask `EntryPath` instead.
  std::string Entry() const { return data_.Read("xdg/autostart/Tarnhold.desktop"); }
  std::string EntryPath() const { return data_.Path() + "xdg/autostart/Tarnhold.desktop"; }

  // Must stay ahead of `xdg_`, whose initialiser calls `data_.Path()`. Members are destroyed in
  // reverse order, so the folder is also removed last.
  TempFolder data_;
  // The autostart folder is looked up through this variable, which is why entries turn up under
  // `xdg/autostart` in the temporary folder. Nothing creates that folder here; it is absent until
  // a test or the dialog makes it.
  testutil::EnvGuard xdg_{"XDG_CONFIG_DIRS", data_.Path() + "xdg"};
  // Collects across all dialogs of one test, so a test that counts boxes per case has to clear the
  // vector it counts.
  FakeBoxes boxes_;
};

// Both texts are compared whole, so any change of wording in the dialog has to be made here as
// well.
const char* const kNotice = "Ports 21 and 80 are reserved for Ftp and Web server.";
const char* const kRunError = "Error writing the autostart entry (run on startup).";

}  // namespace

// The dialog is never shown here: title, size, captions and positions have to be right as soon as
// the constructor is done.
TEST_F(Dialogs, SettingsDialogLaysOutTheDesign) {
  TSettingsDialog d(boxes_);
  EXPECT_EQ(d.windowTitle(), "File Server Settigns");
  EXPECT_EQ(d.size(), QSize(412, 222));
  const std::vector<std::string> labels = Texts(&d);
  for (const char* text : {"Port to Listen (default 4995):", "Max lines to log:"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;
  EXPECT_EQ(d.StartWithSystemBox()->text(), "Start with the desktop session");
  EXPECT_EQ(d.ListenAtStartBox()->text(), "Start Listening on Startup");
  EXPECT_EQ(d.StartMinimizedBox()->text(), "Start minimized");
  EXPECT_EQ(d.BrowseButton()->Caption(), "browse");
  EXPECT_EQ(d.ApplyButton()->Caption(), "Apply");
  EXPECT_EQ(d.CancelButton()->Caption(), "Cancel");
  EXPECT_EQ(d.PortEdit()->EditMode(), mNumEdit);
  EXPECT_EQ(d.LogLinesEdit()->EditMode(), mNumEdit);
  EXPECT_EQ(d.LogFileEdit()->EditMode(), mTextEdit);
  // Every control inside the client area, and top to bottom as designed.
  QWidget* order[] = {d.PortEdit(),           d.LogLinesEdit(),     d.LogFileEdit(),
                      d.StartWithSystemBox(), d.ListenAtStartBox(), d.StartMinimizedBox(),
                      d.ApplyButton()};
  // Starting at -1 lets the first control sit at top 0. The strict comparison below means that no
  // two of these controls may share a row.
  int lastTop = -1;
  for (QWidget* w : order) {
    // A control's own position is relative to its parent, so it is mapped to the dialog before it
    // is compared with the dialog's area.
    const QRect r(w->mapTo(&d, QPoint(0, 0)), w->size());
    EXPECT_TRUE(d.rect().contains(r)) << w->metaObject()->className();
    EXPECT_GT(r.top(), lastTop);
    lastTop = r.top();
  }
}

// Each key commits the port, and a reserved one is replaced by the next number. For "8080" the
// field goes 8, then 80 which becomes 81 with one notice, then 818 and 8180. "210" goes 2, 21
// which becomes 22, then 220.
TEST_F(Dialogs, ThePortIsCommittedOnEveryChangeWithTheReservedPortsReplaced) {
  const struct {
    std::string typed, shown;
    int32_t port;
    size_t notices;
  } cases[] = {
      {"21", "22", 22, 1},
      {"80", "81", 81, 1},
      // Digit by digit the field holds 80 after the second key; typing goes
      // on behind the replacement.
      {"8080", "8180", 8180, 1},
      {"210", "220", 220, 1},
      {"4996", "4996", 4996, 0},
      {"8", "8", 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The case before left its own port in the record, so the start value is put back before the
    // dialog reads it.
    SetPort(4995);
    boxes_.notices.clear();
    TSettingsDialog d(boxes_);
    d.show();
    ASSERT_EQ(d.PortEdit()->Text(), "4995");
    // These are the steps of `TypeOver` done separately, so that the port can be checked while the
    // field is empty.
    d.PortEdit()->selectAll();
    QTest::keyClick(d.PortEdit(), Qt::Key_Backspace);
    EXPECT_EQ(GetPort(), 4995);  // an empty field commits nothing
    QTest::keyClicks(d.PortEdit(), QString::fromStdString(c.typed));
    EXPECT_EQ(d.PortEdit()->Text(), c.shown);
    EXPECT_EQ(GetPort(), c.port);
    // Builds as many copies of the notice as the case expects, so the count and the text are
    // checked together; 0 compares with an empty list.
    EXPECT_EQ(boxes_.notices, std::vector<std::string>(c.notices, kNotice));
  }
}

TEST_F(Dialogs, AStoredReservedPortIsReplacedWhenTheDialogOpens) {
  // The setter takes a reserved port as it is; the replacement is the dialog's work.
  SetPort(80);
  TSettingsDialog d(boxes_);
  // Constructing the dialog raises no notice yet. The replacement and its notice come with `show`,
  // when 80 turns into 81.
  EXPECT_TRUE(boxes_.notices.empty());
  d.show();
  EXPECT_EQ(d.PortEdit()->Text(), "81");
  EXPECT_EQ(boxes_.notices, std::vector<std::string>{kNotice});
  EXPECT_EQ(GetPort(), 81);
}

TEST_F(Dialogs, ApplyCommitsAndSavesAndCancelKeepsOnlyThePort) {
  const struct {
    bool apply;
    std::string lines;
    // The limit is stored as typed, even when negative, and an emptied field stores 0. After
    // Cancel the default of 500 remains.
    int32_t storedLines;
  } cases[] = {{true, "1000", 1000}, {true, "-5", -5}, {true, "", 0}, {false, "1000", 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.apply) + " " + c.lines);
    // The file saved by the case before has to go before the record is loaded again, or the
    // defaults checked below (500 lines, `fileserverlog.txt`) would not come back.
    fs::remove(data_.Path() + "fileserversettings.lst");
    InitSettings(data_.Path());
    const std::string logFile = data_.Path() + "other.txt";
    {
      // The block ends the dialog before the file is read, so anything it writes while closing or
      // being destroyed is already on disk.
      TSettingsDialog d(boxes_);
      d.show();
      EXPECT_EQ(d.LogLinesEdit()->Text(), "500");
      EXPECT_EQ(d.LogFileEdit()->Text(), data_.Path() + "fileserverlog.txt");
      EXPECT_FALSE(d.ListenAtStartBox()->isChecked());
      TypeOver(d.PortEdit(), "4996");
      TypeOver(d.LogLinesEdit(), c.lines);
      TypeOver(d.LogFileEdit(), logFile);
      Click(d.ListenAtStartBox());
      Click(d.StartMinimizedBox());
      // The later checks take `c.apply` as the expected state of the box, which only holds if this
      // click really turned it on.
      ASSERT_TRUE(d.ListenAtStartBox()->isChecked());
      Click(c.apply ? d.ApplyButton() : d.CancelButton());
      EXPECT_FALSE(d.isVisible());
      EXPECT_EQ(d.result(), c.apply ? QDialog::Accepted : QDialog::Rejected);
    }
    EXPECT_EQ(GetPort(), 4996);  // committed as typed, whatever closed the dialog
    EXPECT_EQ(GetStartOnStartup(), c.apply);
    EXPECT_EQ(GetStartMinimized(), c.apply);
    EXPECT_EQ(GetLogMaxLines(), c.storedLines);
    EXPECT_EQ(GetLogFile(), c.apply ? logFile : data_.Path() + "fileserverlog.txt");
    const TIniFile ini(data_.Path() + "fileserversettings.lst");
    // -1 is the fallback for a missing key. After Cancel the port 4996 is therefore in the record
    // but not in the file.
    EXPECT_EQ(ini.ReadInteger("mainsettings", "port", -1), c.apply ? 4996 : -1);
    // A log file in the data folder is stored by its name.
    EXPECT_EQ(ini.ReadString("mainsettings", "logfile", ""), c.apply ? "other.txt" : "");
    // The position is kept either way.
    EXPECT_TRUE(ini.ValueExists("settingwindow", "left"));
  }
}

TEST_F(Dialogs, AnApplyThatCannotSaveSaysSoAndStaysOpen) {
  // `SetUp` has already loaded the record, so only the later save meets this directory. A
  // directory in the file's place cannot be opened for writing, whatever rights the test runs
  // with.
  fs::create_directory(data_.Path() + "fileserversettings.lst");  // in the way
  TSettingsDialog d(boxes_);
  d.show();
  Click(d.ListenAtStartBox());
  Click(d.ApplyButton());
  ASSERT_EQ(boxes_.errors.size(), 1u);
  EXPECT_NE(boxes_.errors[0].find("fileserversettings.lst"), std::string::npos) << boxes_.errors[0];
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(GetStartOnStartup());  // in the record, for the save at exit
}

// Clicking the box writes or removes the entry at once, without waiting for Apply, so Cancel has
// nothing to hold back.
TEST_F(Dialogs, StartWithWindowsIsTheAutostartEntryWrittenAgainAtEveryOpening) {
  {
    TSettingsDialog d(boxes_);
    d.show();
    EXPECT_FALSE(d.StartWithSystemBox()->isChecked());
    EXPECT_FALSE(fs::exists(EntryPath()));  // opening writes nothing when there is none
    Click(d.StartWithSystemBox());
    // The entry starts this program on this data folder.
    EXPECT_NE(Entry().find("Exec=\"" + d.ProgramFile + "\" \"--data-dir\" \"" +
                           data_.Path().substr(0, data_.Path().size() - 1) + "\"\n"),
              std::string::npos)
        << Entry();
    Click(d.CancelButton());
  }
  EXPECT_TRUE(fs::exists(EntryPath()));  // Cancel does not undo it

  // An entry of an older place of the program is rewritten at opening;
  // unchecking then Cancel removes it.
  TVela_registry reg;
  const std::string old = data_.Write("old-tarnhold", "");
  // The entry left by the first block is still there; this replaces it with one that names another
  // program file.
  ASSERT_TRUE(reg.AddToRun("Tarnhold", old));
  {
    TSettingsDialog d(boxes_);
    d.show();
    EXPECT_TRUE(d.StartWithSystemBox()->isChecked());
    // Both checks are needed: the old path being gone would also be true of a deleted entry, and
    // the second shows that it was rewritten.
    EXPECT_EQ(Entry().find(old), std::string::npos);
    EXPECT_NE(Entry().find(d.ProgramFile), std::string::npos);
    Click(d.StartWithSystemBox());
    Click(d.CancelButton());
  }
  EXPECT_FALSE(fs::exists(EntryPath()));
  EXPECT_TRUE(boxes_.errors.empty());
}

TEST_F(Dialogs, AnEntryThatCannotBeWrittenShowsTheErrorOnceAtOpening) {
  // An entry that even root cannot replace: its file lives in /proc.
  fs::create_directories(data_.Path() + "xdg/autostart");
  // The link makes the entry exist, so opening finds the box checked and tries to rewrite it,
  // which is the write that fails.
  fs::create_symlink("/proc/version", EntryPath());
  TSettingsDialog d(boxes_);
  d.show();
  EXPECT_EQ(boxes_.errors, std::vector<std::string>{kRunError});
  // A failed rewrite does not uncheck the box, as the entry is still there.
  EXPECT_TRUE(d.StartWithSystemBox()->isChecked());
  Click(d.ApplyButton());
  // Still the one error from opening: Apply neither reports the entry again nor fails to save the
  // settings.
  EXPECT_EQ(boxes_.errors.size(), 1u);
}

TEST_F(Dialogs, BrowseStartsAtTheLogFilesFolderWhenItExists) {
  fs::create_directories(data_.Path() + "logs");
  const std::string existing = data_.Write("logs/server.txt", "");
  const struct {
    std::string field, initialDir;
    // No value stands for a cancelled file dialog, after which the field must keep its text.
    std::optional<std::string> chosen;
    std::string after;
  } cases[] = {
      {existing, data_.Path() + "logs", data_.Path() + "new.txt", data_.Path() + "new.txt"},
      {data_.Path() + "missing/x.txt", data_.Path(), std::nullopt, data_.Path() + "missing/x.txt"},
      {"", data_.Path(), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    boxes_.saves.clear();
    boxes_.saveAnswer = c.chosen;
    TSettingsDialog d(boxes_);
    d.show();
    TypeOver(d.LogFileEdit(), c.field);
    Click(d.BrowseButton());
    ASSERT_EQ(boxes_.saves.size(), 1u);
    const TFileDialogRequest& r = boxes_.saves[0];
    // A log file in an existing folder starts there, written without a closing slash. A missing
    // folder or an empty field falls back to the data folder, whose path keeps its slash.
    EXPECT_EQ(r.InitialDir, c.initialDir);
    EXPECT_EQ(r.Filter, "Log files (*.txt)|*.txt");
    EXPECT_EQ(r.DefaultExt, "txt");
    // The name is left empty even when the field already names an existing file.
    EXPECT_EQ(r.FileName, "");
    EXPECT_EQ(d.LogFileEdit()->Text(), c.after);
  }
}

TEST_F(Dialogs, BothDialogsKeepTheirPlaceInTheSettingsFile) {
  // Written after `SetUp` loaded the record, so the places checked below come from the file as the
  // dialogs read it themselves.
  data_.Write("fileserversettings.lst",
              "[settingwindow]\r\nleft=30\r\ntop=40\r\n"
              "[heaedereditorwindow]\r\nleft=50\r\n[headereditorwindow]\r\ntop=60\r\n");
  {
    TSettingsDialog s(boxes_);
    EXPECT_EQ(s.pos(), QPoint(30, 40));
    THeaderEditor h(boxes_);
    // The left edge comes from `heaedereditorwindow` and the top edge from `headereditorwindow`.
    // Both spellings are keys in the stored file, so changing either loses a saved position.
    EXPECT_EQ(h.pos(), QPoint(50, 60));
    s.show();
    h.show();
    s.move(31, 41);
    h.move(51, 61);
  }
  // Read once both dialogs are gone. They share one file, so this also shows that neither save
  // drops the other's keys.
  const TIniFile ini(data_.Path() + "fileserversettings.lst");
  EXPECT_EQ(ini.ReadInteger("settingwindow", "left", -1), 31);
  EXPECT_EQ(ini.ReadInteger("settingwindow", "top", -1), 41);
  EXPECT_EQ(ini.ReadInteger("heaedereditorwindow", "left", -1), 51);
  EXPECT_EQ(ini.ReadInteger("headereditorwindow", "top", -1), 61);
  // Each edge only in its own section.
  EXPECT_FALSE(ini.ValueExists("heaedereditorwindow", "top"));
  EXPECT_FALSE(ini.ValueExists("headereditorwindow", "left"));

  // A place off the screen is brought back onto it.
  data_.Write("fileserversettings.lst", "[settingwindow]\r\nleft=-20\r\ntop=-30\r\n");
  TSettingsDialog s(boxes_);
  EXPECT_EQ(s.pos(), QPoint(0, 0));
}

TEST_F(Dialogs, HeaderEditorLaysOutTheDesign) {
  THeaderEditor d(boxes_);
  EXPECT_EQ(d.windowTitle(), "Header Editor");
  EXPECT_EQ(d.size(), QSize(404, 167));
  const std::vector<std::string> labels = Texts(&d);
  for (const char* text :
       {"Header:", "Root:", "Password:", "(optional)", "Limit Cnt:", "(optional, -1 = not used)"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;
  EXPECT_EQ(d.BrowseButton()->Caption(), "Browse");
  EXPECT_EQ(d.ApplyButton()->Caption(), "Apply");
  EXPECT_EQ(d.CancelButton()->Caption(), "Cancel");
  EXPECT_EQ(d.LimitEdit()->EditMode(), mNumEdit);
  EXPECT_NE(d.PasswordEdit()->Color(), clWhite);  // the optional fields are grey
  EXPECT_NE(d.LimitEdit()->Color(), clWhite);
  // The password shows one asterisk per character.
  EXPECT_EQ(d.PasswordEdit()->echoMode(), QLineEdit::Password);
  // The echo mode only says that the text is hidden; which character stands in for it is decided
  // by the field's style, so the style is asked.
  EXPECT_EQ(d.PasswordEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                 d.PasswordEdit()),
            '*');
  QWidget* order[] = {d.NameEdit(), d.RootEdit(), d.PasswordEdit(), d.LimitEdit(), d.ApplyButton()};
  int lastTop = -1;
  for (QWidget* w : order) {
    const QRect r(w->mapTo(&d, QPoint(0, 0)), w->size());
    EXPECT_TRUE(d.rect().contains(r));
    EXPECT_GT(r.top(), lastTop);
    lastTop = r.top();
  }
}

TEST_F(Dialogs, HeaderEditorHandsBackTheFieldsAsTheyStand) {
  const struct {
    std::string name, root, password, limit;
    // An empty limit and "0" must stay apart: the first becomes -1, the second stays 0.
    int32_t expected;
  } cases[] = {
      {"spaced", "/srv/x/", "pw", "", -1},    // an emptied limit is "not used"
      {"a", "", "", "0", 0},                  // 0 refuses every request
      {"", "relative", "", "25", 25},         // nothing is checked
      {"b", "/srv/b", "", "-1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "|" + c.limit);
    THeaderEditor d(boxes_);
    d.HeaderName = "header";
    d.Root = "/old";
    d.Password = "old";
    d.Limit = 7;
    // Set to true on purpose, so that the check after `show` proves that opening resets it. The
    // other members are the caller's input, which `show` copies into the fields.
    d.Applied = true;
    d.show();
    EXPECT_FALSE(d.Applied);
    EXPECT_EQ(d.NameEdit()->Text(), "header");
    EXPECT_EQ(d.RootEdit()->Text(), "/old");
    EXPECT_EQ(d.PasswordEdit()->Text(), "old");
    EXPECT_EQ(d.LimitEdit()->Text(), "7");
    TypeOver(d.NameEdit(), c.name);
    TypeOver(d.RootEdit(), c.root);
    TypeOver(d.PasswordEdit(), c.password);
    TypeOver(d.LimitEdit(), c.limit);
    Click(d.ApplyButton());
    EXPECT_TRUE(d.Applied);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.HeaderName, c.name);
    EXPECT_EQ(d.Root, c.root);
    EXPECT_EQ(d.Password, c.password);
    EXPECT_EQ(d.Limit, c.expected);
  }

  // Texts the header list file would change on the way back are refused with
  // a reason, and the dialog stays open with the caller's values untouched.
  const struct {
    std::string name, root, password, reason;
  } refused[] = {
      {" spaced ", "/srv/x", "", "The header name begins or ends with a blank"},
      {"a||b", "/srv/x", "", "The header name holds \"||\""},
      {"a", "/srv/x ", "", "The root directory begins or ends with a blank"},
      {"a", "/srv/x", "\"pw\"", "The password is enclosed in quotes"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name + "|" + c.root + "|" + c.password);
    boxes_.errors.clear();
    THeaderEditor d(boxes_);
    d.HeaderName = "header";
    d.show();
    TypeOver(d.NameEdit(), c.name);
    TypeOver(d.RootEdit(), c.root);
    TypeOver(d.PasswordEdit(), c.password);
    Click(d.ApplyButton());
    EXPECT_FALSE(d.Applied);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.HeaderName, "header");
    ASSERT_EQ(boxes_.errors.size(), 1u);
    // `rfind` from position 0 can only match at the start, so this is a "begins with" test; the
    // message may go on after the reason.
    EXPECT_EQ(boxes_.errors[0].rfind(c.reason, 0), 0u) << boxes_.errors[0];
  }

  // Cancel after editing: the values the caller put in.
  THeaderEditor d(boxes_);
  d.HeaderName = "keep";
  d.Limit = 3;
  d.show();
  TypeOver(d.NameEdit(), "changed");
  // An emptied limit would become -1 on Apply, so the 3 expected below shows that Cancel did not
  // read the fields.
  TypeOver(d.LimitEdit(), "");
  Click(d.CancelButton());
  EXPECT_FALSE(d.Applied);
  EXPECT_EQ(d.HeaderName, "keep");
  EXPECT_EQ(d.Limit, 3);
}

TEST_F(Dialogs, HeaderEditorBrowseStartsAtTheRootsFolder) {
  fs::create_directories(data_.Path() + "Data/Files");
  const struct {
    // `start` is the root up to and including its last slash: `Data/Files` opens in `Data/`, while
    // `Data/Files/` opens in itself. An empty `chosen` means the folder box was cancelled, and the
    // field keeps its text.
    std::string root, start, chosen, after;
  } cases[] = {
      {"", data_.Path(), data_.Path() + "Data", data_.Path() + "Data"},
      {data_.Path() + "Data/Files", data_.Path() + "Data/", "", data_.Path() + "Data/Files"},
      {data_.Path() + "Data/Files/", data_.Path() + "Data/Files/", "",
       data_.Path() + "Data/Files/"},
      {data_.Path() + "missing", data_.Path(), "/srv", "/srv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    boxes_.browses.clear();
    boxes_.folderAnswer = c.chosen;
    THeaderEditor d(boxes_);
    d.Root = c.root;
    d.show();
    Click(d.BrowseButton());
    ASSERT_EQ(boxes_.browses.size(), 1u);
    EXPECT_EQ(boxes_.browses[0].Title, "Select directory");
    EXPECT_EQ(boxes_.browses[0].Initial, c.start);
    EXPECT_TRUE(boxes_.browses[0].AllowNewFolder);
    EXPECT_EQ(d.RootEdit()->Text(), c.after);
  }
}
