// The operator's commands on the main window: its buttons, the tray menu
// and the header list's titles, driven by input events, with every box and
// dialog answered through the tests' boxes or by working the real dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "client/protocol_client.h"
#include "platform/inifile.h"
#include "server/control/control_requests.h"
#include "server/control/header_operations.h"
#include "server/gui/header_editor.h"
#include "server/gui/settings_dialog.h"
#include "server/state/log_queue.h"
#include "server/state/settings.h"
#include "server/state/statistics.h"
#include "server/storage/header_list_file.h"
#include "tests/support/testutil.h"
#include "window_fixture.h"

namespace fs = std::filesystem;

namespace {

// Password and limit are not among the parameters and keep the defaults of the type.
TFileHeaderData Row(const std::string& name, const std::string& home, int32_t count, int64_t total,
                    const std::string& ip, TDateTime time, const std::string& file,
                    const std::string& action) {
  TFileHeaderData h;
  h.Hdr = name;
  h.Home = home;
  h.Count = count;
  h.Total = total;
  h.LastIp = ip;
  h.LastTime = time;
  h.LastFile = file;
  h.LastAction = action;
  return h;
}

// Runs the main window against a real header table and log. The table changes at once, while the
// window's lists and log view catch up at RefreshTick; several tests use that gap on purpose.
// `seen_` remembers how far the log view has been read.
class Commands : public WindowFixture {
 protected:
  // A window on the File Server page with two headers.
  void OpenWithHeaders() {
    Settings();
    Open();
    AddHeader({.Name = "app", .Home = data_.Path()});
    AddHeader({.Name = "docs", .Home = data_.Path() + "docs", .Password = "secret", .Limit = 5});
    window_->show();
    window_->Pages()->setCurrentIndex(1);
    // The tick copies the new headers into the list; without it there would be no rows to select.
    window_->RefreshTick();
    // Reads past the start-up lines, so the first NewLines call in a test returns just what its
    // own commands logged.
    NewLines();
  }
  // The log view's lines added since the last call, after a tick.
  std::vector<std::string> NewLines() {
    // The tick moves queued entries into the view, so a line logged just before the call is
    // included.
    window_->RefreshTick();
    const std::vector<std::string> all = LogTexts();
    // The view ends with an empty line after the last entry.
    size_t end = all.size();
    while (end > 0 && all[end - 1].empty()) --end;
    // If the view has shrunk since the last call, the smaller of the two keeps the range valid:
    // with seen_ at 5 and 2 lines left, the result is empty. A test that clears the view must
    // therefore set seen_ back to 0 to see the lines that follow.
    std::vector<std::string> fresh(all.begin() + long(std::min(seen_, end)),
                                   all.begin() + long(end));
    seen_ = end;
    return fresh;
  }
  // Reads the table itself, in its stored order; ListNames reads what the window shows, which may
  // lag behind until a tick.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& h : HeaderSnapshot()) out.push_back(h.Hdr);
    return out;
  }
  std::vector<std::string> ListNames() const {
    std::vector<std::string> out;
    // The text of the first column is taken as shown, so a header with a password comes back with
    // its mark, as "docs*".
    for (int i = 0; i < window_->HeaderList()->Count(); ++i)
      out.push_back(SplitColumns(window_->HeaderList()->Item(i)).at(0));
    return out;
  }
  // A click on a row of the header list.
  void SelectRow(int row) {
    // Item views take mouse events on their viewport, and visualItemRect is in viewport
    // coordinates, so the click must go there and not to the list itself.
    TVela_listbox* list = window_->HeaderList();
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    // A failed ASSERT here leaves this helper but not the test that called it.
    ASSERT_EQ(list->ItemIndex(), row);
  }
  // A command that may open the header editor; whether it did.
  bool Editor(TVela_grbutton* button, const std::function<void(THeaderEditor&)>& act) {
    return WithModalDialog<THeaderEditor>([&] { Click(button); }, act);
  }

  size_t seen_ = 0;
};

}  // namespace

// The cases run on one window and one table, so the one that adds a header comes last. Cancel and
// an empty name pass without a log line, while a name already taken is reported.
TEST_F(Commands, AddOpensTheEditorAndLogsTheOutcome) {
  OpenWithHeaders();
  const struct {
    bool apply;
    std::string name;
    std::vector<std::string> lines, names;
  } cases[] = {
      {false, "new", {}, {"app", "docs"}},
      {true, "", {}, {"app", "docs"}},
      {true, "app", {"Failed to add new file header app"}, {"app", "docs"}},
      {true, "new", {"New file header added new"}, {"app", "docs", "new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.apply) + " " + c.name);
    const auto before = HeaderSnapshot();
    const bool opened = Editor(window_->AddHeaderButton(), [&](THeaderEditor& d) {
      // These defaults must show in every round, so nothing typed into an earlier editor, applied
      // or cancelled, may carry over.
      EXPECT_EQ(d.NameEdit()->Text(), "header");
      EXPECT_EQ(d.RootEdit()->Text(), "");
      EXPECT_EQ(d.PasswordEdit()->Text(), "");
      EXPECT_EQ(d.LimitEdit()->Text(), "-1");
      TypeOver(d.NameEdit(), c.name);
      TypeOver(d.RootEdit(), "/srv/other");
      TypeOver(d.LimitEdit(), "3");
      Click(c.apply ? d.ApplyButton() : d.CancelButton());
    });
    EXPECT_TRUE(opened);
    EXPECT_EQ(NewLines(), c.lines);
    EXPECT_EQ(Names(), c.names);
    // True for the three cases that add nothing. For the duplicate "app" it proves that the typed
    // "/srv/other" did not replace the home of the header already there.
    if (c.names.size() == before.size()) {
      EXPECT_EQ(HeaderSnapshot()[0].Home, before[0].Home);  // the existing one untouched
    }
  }
  // A new header goes to the end of the table, after "app" and "docs", hence index 2.
  const TFileHeaderData added = HeaderSnapshot()[2];
  EXPECT_EQ(added.Home, "/srv/other");
  EXPECT_EQ(added.LimitCnt, 3);
}

TEST_F(Commands, CommandsOnASelectedRowDoNothingWithoutOne) {
  OpenWithHeaders();
  TMainWindow& w = *window_;
  ASSERT_EQ(w.HeaderList()->ItemIndex(), -1);
  // Yes is ready for any question, so a command that wrongly went ahead would not be held back by
  // the box and would show up in the checks below.
  boxes_->answers = {true, true};
  for (TVela_grbutton* b : {w.ModifyHeaderButton(), w.DeleteHeaderButton(), w.ResetCountButton()}) {
    SCOPED_TRACE(b->Caption());
    EXPECT_FALSE(Editor(b, [](THeaderEditor&) {}));
    EXPECT_TRUE(boxes_->questions.empty());
    EXPECT_TRUE(NewLines().empty());
    EXPECT_EQ(Names(), (std::vector<std::string>{"app", "docs"}));
  }
}

TEST_F(Commands, ModifyEditsTheSelectedHeaderAndKeepsItsCounters) {
  OpenWithHeaders();
  // The access sets the counters that the edit must keep and takes one from the limit of 5, which
  // is why the editor shows 4 further down.
  RegisterAccess("docs", "a.txt", "10.1.1.1", "GET", true);
  window_->RefreshTick();
  SelectRow(1);

  // Cancel changes nothing.
  EXPECT_TRUE(Editor(window_->ModifyHeaderButton(), [](THeaderEditor& d) {
    TypeOver(d.NameEdit(), "nothing");
    Click(d.CancelButton());
  }));
  EXPECT_TRUE(NewLines().empty());
  EXPECT_EQ(Names(), (std::vector<std::string>{"app", "docs"}));

  EXPECT_TRUE(Editor(window_->ModifyHeaderButton(), [&](THeaderEditor& d) {
    EXPECT_EQ(d.NameEdit()->Text(), "docs");
    EXPECT_EQ(d.RootEdit()->Text(), data_.Path() + "docs");
    EXPECT_EQ(d.PasswordEdit()->Text(), "secret");
    EXPECT_EQ(d.LimitEdit()->Text(), "4");
    TypeOver(d.NameEdit(), "manuals");
    TypeOver(d.PasswordEdit(), "");
    // An emptied limit field is stored as -1, the value the editor shows for a new header, and not
    // as 0, which would refuse every request.
    TypeOver(d.LimitEdit(), "");
    Click(d.ApplyButton());
  }));
  // The log line carries the new name, not the one the header had when it was selected.
  EXPECT_EQ(NewLines(), std::vector<std::string>{"File header manuals modified"});
  const TFileHeaderData h = HeaderSnapshot()[1];
  EXPECT_EQ(h.Hdr, "manuals");
  EXPECT_EQ(h.Password, "");
  EXPECT_EQ(h.LimitCnt, -1);
  EXPECT_EQ(h.Count, 1);
  EXPECT_EQ(h.LastIp, "10.1.1.1");

  // The row selected is gone before the command: no editor, one line.
  DeleteHeader("manuals");
  // No tick has run since the deletion, so the list still has its selected row. The command passes
  // the selection check and fails when it looks the header up in the table.
  EXPECT_FALSE(Editor(window_->ModifyHeaderButton(), [](THeaderEditor&) {}));
  EXPECT_EQ(NewLines(), std::vector<std::string>{"Failed to locate file header to modify"});
}

TEST_F(Commands, DeleteRemovesTheSelectedHeaderWithoutAQuestion) {
  OpenWithHeaders();
  SelectRow(0);
  // NewLines ticks after this click, so the list read below has already dropped the row.
  Click(window_->DeleteHeaderButton());
  EXPECT_TRUE(boxes_->questions.empty());
  EXPECT_EQ(NewLines(), std::vector<std::string>{"File header app deleted"});
  EXPECT_EQ(Names(), std::vector<std::string>{"docs"});
  EXPECT_EQ(ListNames(), std::vector<std::string>{"docs*"});  // it has a password

  SelectRow(0);
  // Emptied without a tick, the table no longer has the header while its row stays selected, so
  // the command fails at the lookup and logs one line.
  ClearHeaderTable();
  Click(window_->DeleteHeaderButton());
  EXPECT_EQ(NewLines(), std::vector<std::string>{"Failed to get header  data"});
}

TEST_F(Commands, ResetAsksBeforeClearingTheCount) {
  OpenWithHeaders();
  RegisterAccess("docs", "a.txt", "10.1.1.1", "GET", true);
  window_->RefreshTick();
  SelectRow(1);
  // No comes first and must leave the count at 1, so the Yes that follows still has something to
  // clear.
  const struct {
    bool yes;
    int32_t count;
    std::vector<std::string> lines;
  } cases[] = {{false, 1, {}}, {true, 0, {"File header \"docs\" count reset"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yes);
    boxes_->questions.clear();
    boxes_->answers = {c.yes};
    Click(window_->ResetCountButton());
    EXPECT_EQ(boxes_->questions,
              std::vector<std::string>{"Are you sure to reset counter on selected item?"});
    EXPECT_EQ(HeaderSnapshot()[1].Count, c.count);
    // The total stays at 1 even after Yes: the reset touches the running count alone.
    EXPECT_EQ(HeaderSnapshot()[1].Total, 1);
    EXPECT_EQ(NewLines(), c.lines);
  }
}

TEST_F(Commands, ImportAsksFirstAndKeepsTheTableWhenTheFileFails) {
  OpenWithHeaders();
  // An export file of one other header.
  const std::string good = data_.Path() + "good.efileh";
  ASSERT_TRUE(WriteHeaderFile(good, {Row("imported", "/srv/i", 0, 0, "", 0, "", "")}));
  // A header count of -1 makes the import fail after the operator has already said yes, which is
  // the point where a careless import would have emptied the table.
  const std::string damaged = data_.Write("damaged.efileh", "[fileheaders]\r\nfileheaders=-1\r\n");

  // The successful import comes last because it replaces the table: "app" and "docs" are gone
  // afterwards, not merged with "imported".
  const struct {
    std::optional<std::string> file;
    std::optional<bool> answer;  // nullopt: no question expected
    std::vector<std::string> names, lines;
  } cases[] = {
      {std::nullopt, std::nullopt, {"app", "docs"}, {}},
      {good, false, {"app", "docs"}, {}},
      {damaged, true, {"app", "docs"}, {"Failed to import file header list"}},
      {good, true, {"imported"}, {"File header list imported"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("cancelled"));
    boxes_->opens.clear();
    boxes_->questions.clear();
    boxes_->openAnswer = c.file;
    // Yes is also set where no question is expected; should one appear, the check of the questions
    // fails the case.
    boxes_->answers = {c.answer.value_or(true)};
    Click(window_->ImportButton());
    // An ASSERT, because the lines below read the first request and would index an empty vector
    // without it.
    ASSERT_EQ(boxes_->opens.size(), 1u);
    EXPECT_EQ(boxes_->opens[0].Filter, "Exported Header File (*.efileh)|*.efileh");
    EXPECT_EQ(boxes_->opens[0].FileName, "");
    EXPECT_EQ(boxes_->opens[0].InitialDir, data_.Path());
    EXPECT_EQ(boxes_->questions,
              c.answer ? std::vector<std::string>{"Are you sure to import header file?"}
                       : std::vector<std::string>{});
    EXPECT_EQ(Names(), c.names);
    EXPECT_EQ(NewLines(), c.lines);
  }
}

TEST_F(Commands, ExportWritesAnOwnerOnlyFileWithoutAskingToOverwrite) {
  OpenWithHeaders();
  // The old content is not a header file, so loading this file at the end of the test proves that
  // the export replaced it.
  const std::string existing = data_.Write("exists.efileh", "old");
  const struct {
    std::optional<std::string> file;
    std::vector<std::string> lines;
  } cases[] = {
      {std::nullopt, {}},
      {data_.Path() + "TarnholdExport.efileh", {"File header list exported"}},
      {existing, {"File header list exported"}},
      {data_.Path() + "missing/x.efileh", {"Failed to export file header list"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("cancelled"));
    boxes_->saves.clear();
    boxes_->saveAnswer = c.file;
    Click(window_->ExportButton());
    ASSERT_EQ(boxes_->saves.size(), 1u);
    const TFileDialogRequest& r = boxes_->saves[0];
    EXPECT_EQ(r.Filter, "Exported Header File (*.efileh)|*.efileh");
    EXPECT_EQ(r.FileName, "TarnholdExport.efileh");
    EXPECT_EQ(r.InitialDir, data_.Path());
    // The request itself says not to confirm, and the questions checked below show that the
    // command does not ask by another way.
    EXPECT_FALSE(r.ConfirmOverwrite);
    EXPECT_EQ(NewLines(), c.lines);
    EXPECT_TRUE(boxes_->questions.empty());
  }
  struct stat st {};
  ASSERT_EQ(stat((data_.Path() + "TarnholdExport.efileh").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Both files load back into the same table.
  for (const std::string& file : {data_.Path() + "TarnholdExport.efileh", existing}) {
    // Emptied before the import, so the names checked afterwards can come from the file alone.
    ClearHeaderTable();
    ASSERT_TRUE(ImportFileHeaders(file).Done) << file;
    EXPECT_EQ(Names(), (std::vector<std::string>{"app", "docs"}));
  }
}

TEST_F(Commands, SettingsOpensTheDialogAndTheLogFileWriterFollowsIt) {
  OpenWithHeaders();
  TVela_logfile& log = app_->Server().RequestLog;
  const std::string other = data_.Path() + "other.txt";
  EXPECT_TRUE(WithModalDialog<TSettingsDialog>([&] { Click(window_->SettingsButton()); },
                                               [&](TSettingsDialog& d) {
                                                 TypeOver(d.LogFileEdit(), other);
                                                 TypeOver(d.LogLinesEdit(), "20");
                                                 Click(d.ApplyButton());
                                               }));
  // The running writer has taken both values when the dialog closes; no restart of the program or
  // the listener is needed.
  EXPECT_EQ(log.Filename(), other);
  EXPECT_EQ(log.MaxLines(), 20);

  // Cancelled, the writer takes the settings as they are; the port typed
  // is kept and saved at exit.
  EXPECT_TRUE(WithModalDialog<TSettingsDialog>([&] { Click(window_->SettingsButton()); },
                                               [&](TSettingsDialog& d) {
                                                 // The two fields fare differently under Cancel: the
                                                 // port 4996 stays in force, while the log file typed
                                                 // next to it is dropped and the writer remains on
                                                 // other.txt.
                                                 TypeOver(d.PortEdit(), "4996");
                                                 TypeOver(d.LogFileEdit(),
                                                          data_.Path() + "ignored.txt");
                                                 Click(d.CancelButton());
                                               }));
  EXPECT_EQ(log.Filename(), other);
  EXPECT_EQ(GetPort(), 4996);
  // The settings file is written during the close, so it can be read only after this succeeds.
  ASSERT_TRUE(Close());
  const TIniFile ini(data_.Path() + "fileserversettings.lst");
  // The default of -1 makes a missing key fail the check instead of passing unnoticed.
  EXPECT_EQ(ini.ReadInteger("mainsettings", "port", -1), 4996);
  // A log file in the data folder is stored by its name.
  EXPECT_EQ(ini.ReadString("mainsettings", "logfile", ""), "other.txt");
}

TEST_F(Commands, StartAndStopFromButtonsAndTrayMenuKeepOneListener) {
  OpenWithHeaders();
  TMainWindow& w = *window_;
  Click(w.StartButton());
  ASSERT_TRUE(app_->Server().Active());
  // Kept for comparison after the repeated starts, since a listener that had been replaced could
  // come up on another port.
  const uint16_t port = app_->Server().Listener.Port();
  EXPECT_EQ(w.StateIndicator()->text(), "File Running");
  // Again from the tray menu while listening: nothing new.
  w.StartAction()->trigger();
  Click(w.StartButton());
  EXPECT_EQ(app_->Server().Listener.Port(), port);
  EXPECT_EQ(w.StateIndicator()->text(), "File Running");
  // Three starts were asked for and one line was logged, so the two repeats did not even report a
  // start.
  EXPECT_EQ(NewLines(),
            std::vector<std::string>{"File server started (" + std::to_string(port) + ")"});

  // Button and tray action are mixed from here on: stop and start from the tray, then stop from
  // the button. Either must act on the listener the other one left.
  w.StopAction()->trigger();
  EXPECT_FALSE(app_->Server().Active());
  EXPECT_EQ(w.StateIndicator()->text(), "File Stopped");
  EXPECT_EQ(NewLines(), std::vector<std::string>{"File server Stopped"});
  w.StartAction()->trigger();
  EXPECT_TRUE(app_->Server().Active());
  Click(w.StopButton());
  EXPECT_FALSE(app_->Server().Active());
  // One line for the start from the tray and one for the stop from the button.
  EXPECT_EQ(NewLines().size(), 2u);
}

TEST_F(Commands, ClearStatsAsksWhetherTheOnlineShareGoesToo) {
  TDateTime now = 45000;
  // The clock reads the local `now` by reference, so the test moves time by adding to it. It is
  // set before the window opens, so that start-up already runs on it, and must be taken out again
  // before `now` goes out of scope.
  SetStatisticsClock([&] { return now; });
  OpenWithHeaders();
  TMainWindow& w = *window_;
  w.Pages()->setCurrentIndex(3);
  Click(w.StartButton());
  NewLines();
  // TDateTime counts in days, so an hour is 1/24.
  const double hour = 1.0 / 24;
  // The listener runs through both rounds. After Yes the next hour counts as wholly online and
  // shows 100.0%; after No the same hour shows 0.0%.
  const struct {
    bool yes;
    std::string percent;  // an hour after the reset
  } cases[] = {{true, "100.0%"}, {false, "0.0%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yes);
    AddConnection();
    AddBytesWritten(2048);
    // Time passes before the reset as well, so there is an online share to clear or not.
    now += hour;
    boxes_->questions.clear();
    boxes_->answers = {c.yes};
    Click(w.ClearStatsButton());
    EXPECT_EQ(boxes_->questions, std::vector<std::string>{"Clear online % too?"});
    // The answer decides about the online share alone; the totals go to 0 in both rounds.
    EXPECT_EQ(GetTotalConnections(), 0);
    EXPECT_EQ(GetTotalBytesWritten(), 0);
    EXPECT_EQ(NewLines(), std::vector<std::string>{"Statistics Reset"});
    now += hour;
    w.RefreshTick();
    EXPECT_EQ(w.LabelConnectionsTotal()->text(), "0");
    EXPECT_EQ(w.LabelOnlinePercent()->text().toStdString(), c.percent);
  }
  // Answered No, the share stays 0 until the listener starts again.
  Click(w.StopButton());
  Click(w.StartButton());
  now += hour;
  w.RefreshTick();
  EXPECT_NE(w.LabelOnlinePercent()->text(), "0.0%");
  SetStatisticsClock({});
}

TEST_F(Commands, ClearEmptiesTheViewButNotTheQueue) {
  OpenWithHeaders();
  AddLog("before");
  // The tick inside this call brings "before" into the view. The next entry is added without a
  // tick and so is still in the queue when the view is cleared.
  NewLines();
  window_->Pages()->setCurrentIndex(0);
  AddLog("queued meanwhile");
  Click(window_->ClearLogButton());
  EXPECT_TRUE(window_->LogView()->toPlainText().isEmpty());
  // The view is empty now, so counting starts from its first line again; with the old value
  // NewLines would skip the entry that was queued.
  seen_ = 0;
  EXPECT_EQ(NewLines(), std::vector<std::string>{"queued meanwhile"});
}

TEST_F(Commands, AClickOnATitleSortsTheHeaderListByThatColumn) {
  OpenWithHeaders();
  // The order b, a, c matches none of the expected ones, so a click that sorts nothing fails for
  // every column.
  const std::vector<TFileHeaderData> table = {
      Row("b", "/x", 2, 30, "10.0.0.1", 1, "m", "GET"),
      Row("a", "/z", 3, 10, "10.0.0.3", 2, "z", "CRC"),
      Row("c", "/y", 1, 20, "10.0.0.2", 3, "a", "SIZE"),
  };
  // Texts ascending, numbers and times largest first.
  const std::vector<std::string> expected[] = {
      {"a", "b", "c"}, {"b", "c", "a"}, {"a", "b", "c"}, {"b", "c", "a"},
      {"b", "c", "a"}, {"c", "a", "b"}, {"c", "b", "a"}, {"a", "b", "c"},
  };
  QHeaderView* titles = window_->HeaderTitles();
  for (int column = 0; column < 8; ++column) {
    SCOPED_TRACE(column);
    // Put back for every column, so the order left by the last sort cannot help or hide the next.
    SetHeaderTable(table);
    window_->RefreshTick();
    titles->setOffset(0);
    // Scrolls the title bar until the column starts 10 pixels from its left edge, so that titles
    // beyond the visible width can be clicked too. The lower bound keeps the first column, at
    // position 0, from asking for an offset of -10.
    titles->setOffset(std::max(0, titles->sectionPosition(column) - 10));
    // Taken after the scrolling, because the position within the viewport depends on the offset.
    const int x = titles->sectionViewportPosition(column) + titles->sectionSize(column) / 2;
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(x, titles->height() / 2));
    // The click sorts the table itself at once; the list takes the new order at the next tick.
    EXPECT_EQ(Names(), expected[column]);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"b", "a", "c"}));  // until the tick
    window_->RefreshTick();
    EXPECT_EQ(ListNames(), expected[column]);
  }
}

TEST_F(Commands, ResizedTitleBarsGiveTheirListsEveryColumnWidth) {
  OpenWithHeaders();
  const struct {
    int page;
    QHeaderView* titles;
    TVela_listbox* list;
  } views[] = {{1, window_->HeaderTitles(), window_->HeaderList()},
               {2, window_->TransferTitles(), window_->TransferList()}};
  int width = 900;
  for (const auto& v : views) {
    window_->Pages()->setCurrentIndex(v.page);
    // Lets the page change and its layout finish first, so that it is the resize below that
    // repairs the width spoiled next.
    QApplication::processEvents();
    v.list->SetColumnWidth(1, 7);  // out of step with its titles
    // The width grows in each round, to 940 and then 980, because a resize to the size the window
    // already has would send no event.
    window_->resize(width += 40, 320);
    QApplication::processEvents();
    std::vector<int> sections;
    for (int i = 0; i < v.titles->count(); ++i) sections.push_back(v.titles->sectionSize(i));
    // Compares every column, so both the spoiled one and those that follow the new window width
    // must agree with the titles.
    EXPECT_EQ(v.list->ColumnWidths(), sections);
  }
}

TEST_F(Commands, HomePageAndDataFolderHandTheOpenerOneArgument) {
  const testutil::StandInOpener opener(data_.Path());
  const struct {
    std::string setting, argument;
  } cases[] = {
      {"", std::string(kDefaultHomeHost) + "/products.html"},
      {"homehost=https://maker.example.net/\r\n", "https://maker.example.net/products.html"},
      {"homehost=www.example.net\r\n", "http://www.example.net/products.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Settings(c.setting);
    Open();
    window_->Pages()->setCurrentIndex(3);
    Click(window_->HomePageButton());
    EXPECT_EQ(opener.Next(), c.argument + "\n");
    // Ends this round's window, so the next one opens with its own settings.
    Close();
  }
  Settings();
  Open();
  Click(window_->DataFolderButton());
  EXPECT_EQ(opener.Next(), data_.Path() + "\n");
  // OpenWithHeaders was not used here, so seen_ is still 0 and the start-up lines are part of the
  // result.
  EXPECT_TRUE(NewLines().size() == 2);  // nothing logged besides the start-up
}

// An opener that is missing or fails: the operator reads why in a box and
// in the event log, for the home page and the data folder alike.
TEST_F(Commands, HomePageAndDataFolderSayWhenNothingOpens) {
  const testutil::TempDir bin;
  // Exit codes 3 and 4 have texts of their own; others are reported by number. A shell killed by
  // signal 9 counts as 128 + 9 = 137.
  const struct {
    const char* what;
    std::string opener;  // the stand-in xdg-open; empty: none on the PATH
    std::string why;
  } cases[] = {
      {"no opener", "", "the desktop's opener (xdg-open) could not be started"},
      {"nothing for it", "#!/bin/sh\nexit 3\n", "the desktop has no program for it"},
      {"its program failed", "#!/bin/sh\nexit 4\n", "the program for it failed"},
      {"killed", "#!/bin/sh\nkill -9 $$\n",
       "the desktop's opener (xdg-open) ended with code 137"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = bin.Dir(c.what);
    if (!c.opener.empty()) {
      bin.File(std::string(c.what) + "/xdg-open", c.opener);
      fs::permissions(folder + "/xdg-open", fs::perms::owner_all);
    }
    // PATH holds this one folder, so an xdg-open installed on the machine cannot be found. The
    // scripts still run, as they name their shell by its full path.
    const testutil::EnvGuard path("PATH", folder);
    Settings("homehost=www.example.net\r\n");
    Open();
    window_->show();
    window_->Pages()->setCurrentIndex(3);
    const struct {
      TVela_grbutton* button;
      std::string target;
    } buttons[] = {{window_->HomePageButton(), "the home page www.example.net/products.html"},
                   {window_->DataFolderButton(), "the data folder " + data_.Path()}};
    for (const auto& b : buttons) {
      // Cleared before the click, since the loop below takes the first error it sees as the answer
      // to this button.
      boxes_->errors.clear();
      Click(b.button);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // The failure arrives some time after the click and needs the event loop to be delivered. If
      // nothing comes within 30 seconds, the comparison below fails instead of the test hanging.
      while (boxes_->errors.empty() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
      const std::string text = "Could not open " + b.target + ": " + c.why;
      EXPECT_EQ(boxes_->errors, std::vector<std::string>{text});
      window_->RefreshTick();
      const std::vector<std::string> log = LogTexts();
      // The whole log view is searched for exactly one copy. The two buttons name different
      // targets, so the line of one does not count for the other.
      EXPECT_EQ(std::count(log.begin(), log.end(), text), 1) << "in the event log";
    }
    Close();
  }
}

TEST_F(Commands, UpdateWaitsForTheSelfUpdateDialog) {
  Settings();
  Open();
  TVela_grbutton* update = window_->UpdateButton();
  EXPECT_TRUE(update->isEnabled()) << "the self-update dialog is there from the start";
  // An empty function stands for no dialog: it must turn the button off, and the tool tip then
  // says more than the plain caption checked further down.
  window_->SetUpdateDialog({});
  EXPECT_FALSE(update->isEnabled());
  EXPECT_TRUE(update->toolTip().startsWith("Check for Updates"));
  std::vector<QWidget*> owners;
  window_->SetUpdateDialog([&](QWidget* owner) { owners.push_back(owner); });
  EXPECT_TRUE(update->isEnabled());
  EXPECT_EQ(update->toolTip(), "Check for Updates");
  window_->show();
  window_->Pages()->setCurrentIndex(3);
  Click(update);
  // One click makes one call, and the dialog is handed the main window as its owner.
  EXPECT_EQ(owners, std::vector<QWidget*>{window_.get()});
}

TEST_F(Commands, ALimitOfZeroFromTheEditorRefusesEveryRequest) {
  OpenWithHeaders();
  ASSERT_TRUE(Editor(window_->AddHeaderButton(), [&](THeaderEditor& d) {
    TypeOver(d.NameEdit(), "closed");
    TypeOver(d.RootEdit(), data_.Path());
    // Zero is a real limit, unlike -1 or an emptied field, so the header is closed from its first
    // request on.
    TypeOver(d.LimitEdit(), "0");
    Click(d.ApplyButton());
  }));
  Click(window_->StartButton());
  TClientSettings client;
  client.Host = "127.0.0.1";
  client.Port = app_->Server().Listener.Port();
  for (const char* word : {"GETSIZE", "GETFILE"}) {
    const TValueReply r = AskValue(client, "closed", word, "fileserversettings.lst");
    EXPECT_EQ(r.Reply.Status, TReplyStatus::Refused) << word;
    // The word is checked along with the status, so a refusal for another reason does not pass as
    // the limit's.
    EXPECT_EQ(r.Reply.Word, "CNT") << word;
  }
}

// The whole road: a header added in the editor, the listener started, a
// client's download, the counters and the log lines in the window, and the
// header in the list file after "Exit" from the tray menu.
TEST_F(Commands, AHeaderAddedInTheEditorServesADownloadAndIsSavedAtExit) {
  const std::string home = data_.Path() + "updates";
  fs::create_directories(home);
  const std::string body(70001, 'x');
  data_.Write("updates/setup.bin", body);
  OpenWithHeaders();
  TMainWindow& w = *window_;

  ASSERT_TRUE(Editor(w.AddHeaderButton(), [&](THeaderEditor& d) {
    TypeOver(d.NameEdit(), "product");
    // Password and limit stay at the editor's defaults, empty and -1, so the client needs no
    // password and the limit does not stop the download.
    TypeOver(d.RootEdit(), home);
    Click(d.ApplyButton());
  }));
  Click(w.StartButton());
  ASSERT_TRUE(app_->Server().Active());

  TClientSettings client;
  client.Host = "127.0.0.1";
  // Read from the running listener, so it can be asked for only once the start has succeeded.
  client.Port = app_->Server().Listener.Port();
  const std::string local = data_.Path() + "fetched.bin";
  const TDownloadReply reply = DownloadToFile(client, "product", "setup.bin", local);
  // Everything below, from the file's content to the counters and the log, depends on the
  // download, so a failure ends the test here.
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(data_.Read("fetched.bin"), body);

  // The session logs its last line to the queue before the log file, so
  // once the file holds it, the next tick must show everything.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (data_.Read("fileserverlog.txt").find(" sent (") == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  w.RefreshTick();
  const std::vector<std::string> lines = NewLines();
  // The first two lines and the last are fixed, but the session may log others between them, hence
  // a lower bound. It also guards the indexing below.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "New file header added product");
  EXPECT_EQ(lines[1], "File server started (" + std::to_string(client.Port) + ")");
  EXPECT_NE(lines.back().find("File \"setup.bin\" sent ("), std::string::npos) << lines.back();
  ASSERT_EQ(w.HeaderList()->Count(), 3);
  // The new header is the third row, after the two from OpenWithHeaders.
  const std::vector<std::string> row = SplitColumns(w.HeaderList()->Item(2));
  EXPECT_EQ(row.at(0), "product");
  EXPECT_EQ(row.at(2), "1");  // count
  EXPECT_EQ(row.at(3), "1");  // total
  EXPECT_EQ(row.at(4), "127.0.0.1");
  EXPECT_EQ(row.at(6), "setup.bin");

  // "Exit" from the tray menu ends the program, which saves the list.
  bool closed = false;
  w.OnClosed = [&] { closed = true; };
  // The window goes to the tray first, and the right click on its icon then opens the menu, so
  // that Exit is used as the operator would reach it.
  w.Tray()->Minimize();
  shell_->OnIconMessage(tmRButtonDown);
  ASSERT_EQ(shell_->menus.size(), 1u);
  w.ExitAction()->trigger();
  EXPECT_TRUE(closed);
  ASSERT_TRUE(Close());
  // The list is loaded into a table set up afresh after the close, so what is read comes from the
  // file and not from the window's memory.
  InitHeaderTable();
  ASSERT_TRUE(LoadHeaderList(data_.Path()));
  // A copy is taken because the table is torn down on the next line, before the checks.
  const std::vector<TFileHeaderData> saved = HeaderSnapshot();
  DoneHeaderTable();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[2].Hdr, "product");
  EXPECT_EQ(saved[2].Home, home);
  // The download's counters are saved with the header, not just the fields typed in the editor.
  EXPECT_EQ(saved[2].Count, 1);
  EXPECT_EQ(saved[2].Total, 1);
}
