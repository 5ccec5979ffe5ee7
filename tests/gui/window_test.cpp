// The main window on a real server application in a temporary data folder,
// rendered offscreen; the tests drive the timer themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <algorithm>
#include <memory>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "platform/inifile.h"
#include "server/app/application.h"
#include "server/gui/main_window.h"
#include "server/gui/tray_images.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/settings.h"
#include "server/state/transfer_table.h"
#include "server/storage/header_list_file.h"
#include "window_fixture.h"

namespace {

// Adds nothing to the fixture; it only gives the tests below the suite name MainWindow.
class MainWindow : public WindowFixture {};

}  // namespace

// Walks the tabs, panels, lists, status bar and tray menu against fixed numbers. A change to the
// layout has to be repeated here, and the exact pixel values are meant to fail when a page moves.
TEST_F(MainWindow, LaysOutTheDesign) {
  Settings();
  Open();
  TMainWindow& w = *window_;
  EXPECT_EQ(w.size(), QSize(807, 286));
  EXPECT_EQ(w.windowTitle(), "Tarnhold");
  const char* pages[] = {"System Log", "File Server", "Transfers", "About.."};
  // An assertion, since the loop below asks for tabs 0 to 3 by index.
  ASSERT_EQ(w.Pages()->count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.Pages()->tabText(i), pages[i]);
  EXPECT_EQ(w.Pages()->tabPosition(), QTabWidget::South);

  // Every page's buttons lie inside its panel, none over another, all of
  // the design's size, in the design's order from the top.
  w.show();
  // One row for each tab, in tab order, so that the same index picks the page and its panel. The
  // captions run parallel to the buttons; the transfers page has no buttons and gets only the
  // panel checks.
  const struct {
    TVela_gradient* panel;
    std::vector<TVela_grbutton*> buttons;
    std::vector<std::string> captions;
  } panels[] = {
      {w.LogPanel(), {w.ClearLogButton()}, {"Clear"}},
      {w.ServerPanel(),
       {w.AddHeaderButton(), w.ModifyHeaderButton(), w.DeleteHeaderButton(), w.ResetCountButton(),
        w.ImportButton(), w.ExportButton(), w.SettingsButton(), w.StartButton(), w.StopButton()},
       {"Add", "Modify", "Delete", "Reset", "Import All", "Export All", "Settings", "Start Server",
        "Stop Server"}},
      {w.TransfersPanel(), {}, {}},
      {w.AboutPanel(),
       {w.UpdateButton(), w.HomePageButton(), w.DataFolderButton(), w.ClearStatsButton()},
       {"Update", "Home Page", "Data Folder", "Clear Stats"}},
  };
  // Each page is made current and the events are processed before its geometry is read, because Qt
  // lays out a hidden tab page only when it is shown.
  for (int page = 0; page < 4; ++page) {
    w.Pages()->setCurrentIndex(page);
    QApplication::processEvents();
    const auto& p = panels[page];
    EXPECT_EQ(p.panel->x(), 0);
    EXPECT_EQ(p.panel->height(), p.panel->parentWidget()->height());
    // Starts above the panel so that a first button at y = 0 passes. QRect::bottom() is top +
    // height - 1: a button at 10 that is 22 high ends at 31, and the next may start at 32.
    int lastBottom = -1;
    for (size_t i = 0; i < p.buttons.size(); ++i) {
      const QRect r = p.buttons[i]->geometry();
      EXPECT_EQ(p.buttons[i]->Caption(), p.captions[i]);
      EXPECT_EQ(r.size(), QSize(97, 22)) << p.captions[i];
      EXPECT_TRUE(p.panel->rect().contains(r)) << p.captions[i];
      EXPECT_GT(r.top(), lastBottom) << p.captions[i];
      lastBottom = r.bottom();
    }
  }
  // The buttons anchored to the bottom sit at the panel's bottom.
  EXPECT_GE(w.StopButton()->geometry().bottom(), w.ServerPanel()->height() - 10);
  // The panel's last pixel row is height - 1, so this allows at most 9 rows below the button.
  EXPECT_GE(w.ClearStatsButton()->geometry().bottom(), w.AboutPanel()->height() - 10);

  // Built after the loop above has shown every page, because the last transfer width is read from
  // the laid-out titles. The four fixed columns take 200 + 90 + 90 + 90 = 470 px and "Time Left"
  // gets what remains.
  const struct {
    QHeaderView* header;
    TVela_listbox* list;
    std::vector<std::string> titles;
    std::vector<int> widths;
  } lists[] = {
      {w.HeaderTitles(),
       w.HeaderList(),
       {"Header", "Root directory", "Count", "Total", "Last address", "Last time", "Last file",
        "Last Action"},
       {100, 140, 45, 45, 90, 115, 85, 80}},
      // The last title takes the rest of the width.
      {w.TransferTitles(),
       w.TransferList(),
       {"Filename", "Pos", "Size", "Speed", "Time Left"},
       {200, 90, 90, 90, w.TransferTitles()->width() - 470}},
  };
  for (const auto& l : lists) {
    ASSERT_EQ(l.header->count(), int(l.titles.size()));
    for (int i = 0; i < l.header->count(); ++i) {
      EXPECT_EQ(l.header->model()->headerData(i, Qt::Horizontal).toString().toStdString(),
                l.titles[size_t(i)]);
      EXPECT_EQ(l.header->sectionSize(i), l.widths[size_t(i)]);
    }
    // Every title within the window's first width, the last one too.
    EXPECT_LE(l.header->sectionPosition(l.header->count() - 1) + 40, l.header->width());
    // The titles and the list are separate widgets, so their widths are compared here; if they
    // drifted apart the text would no longer stand below its title.
    EXPECT_EQ(l.list->ColumnWidths(), l.widths);
    EXPECT_EQ(l.list->ColumnSeparator(), "||");
    EXPECT_EQ(l.list->ItemHeight(), 16);
    EXPECT_EQ(l.list->LineColorSelected(), clYellow);
    // Dragging a title resizes the list's column below it.
    l.header->resizeSection(1, 66);
    // Checked last in the loop, because the resize changes the widths that the lines above compare
    // with the design.
    EXPECT_EQ(l.list->ColumnWidths()[1], 66);
  }

  // The status bar is at least its laid-out 21 px and shows its panels
  // whole, down to their bottom edges.
  EXPECT_GE(w.StatusBar()->height(), 21);
  EXPECT_EQ(w.StatusBar()->geometry().bottom(), w.rect().bottom());
  // A label lower than its size hint would cut its text, even when it lies wholly inside the bar.
  for (QLabel* panel : w.StatusBar()->findChildren<QLabel*>()) {
    EXPECT_TRUE(w.StatusBar()->rect().contains(panel->geometry())) << panel->text().toStdString();
    EXPECT_GE(panel->height(), panel->sizeHint().height()) << panel->text().toStdString();
  }
  // The state indicator lies over the first status panel.
  EXPECT_EQ(w.StateIndicator()->text(), "File Stopped");
  EXPECT_EQ(w.StateIndicator()->width(), 97);
  EXPECT_EQ(IndicatorColor(), QColor(255, 128, 128));

  // The menu is flattened into one string with "-" for a separator, so a single comparison covers
  // the texts, their order and the place of the separator.
  QStringList menu;
  for (QAction* a : w.TrayMenu()->actions()) menu << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(menu.join(","), "Restore,Start,Stop,Exit,-,Cancel");
}

// Runs the four combinations of the two settings, each with a new application and window on the
// same data folder.
TEST_F(MainWindow, FirstActivationMinimisesAndStartsAsTheSettingsAsk) {
  const struct {
    bool minimized, listen;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    // The trace shows the case as two digits: "10" is minimised without listening.
    SCOPED_TRACE(std::to_string(c.minimized) + std::to_string(c.listen));
    Settings(std::string("startminimized=") + (c.minimized ? "1" : "0") +
             "\r\nstartonstartup=" + (c.listen ? "1" : "0") + "\r\n");
    // Must come before Open(): it fills and gives up the process-wide header table itself, which
    // the application then loads from the saved file.
    SampleHeaderList();
    Open();
    EXPECT_FALSE(window_->Activated());
    EXPECT_FALSE(app_->Server().Active());  // nothing listens before the activation
    // Called by hand, so the test does not depend on the offscreen platform activating a window.
    window_->FormActivate();
    EXPECT_EQ(shell_->minimized, c.minimized);
    // Only the tray icon is left while minimised.
    EXPECT_EQ(shell_->hidden, c.minimized);
    EXPECT_EQ(shell_->present, c.minimized);
    EXPECT_EQ(app_->Server().Active(), c.listen);
    EXPECT_EQ(window_->StateIndicator()->text(), c.listen ? "File Running" : "File Stopped");

    // Queued log lines reach the view only with a tick, so one is needed before the texts are
    // read. The settings ask for port 0, for which the system picks a free port; the expected line
    // therefore takes the number from the listener.
    window_->RefreshTick();
    std::vector<std::string> expected = {"Tarnhold r0.1.0 (build 1)", "File header list loaded"};
    if (c.listen)
      expected.push_back("File server started (" + std::to_string(app_->Server().Listener.Port()) +
                         ")");
    EXPECT_EQ(LogTexts(), expected);

    // Later activations do nothing.
    window_->StopServer();
    // The server was stopped first to make a repeated start visible: where startonstartup is 1, a
    // second activation that ran the start-up again would leave the server active.
    window_->FormActivate();
    EXPECT_FALSE(app_->Server().Active());
    // TearDown closes only the last window, so each round closes its own before the next one
    // rewrites the files.
    Close();
  }
}

// A header list that failed to load was moved aside at start-up: the
// operator is told in a box, and the server waits for the operator to
// start it instead of serving an empty table.
TEST_F(MainWindow, ADamagedFileIsToldInABoxAndTheServerWaitsForTheOperator) {
  Settings("startonstartup=1\r\n");
  // The file announces 90000 headers but holds a section for only one of them, and the start-up is
  // expected to refuse it as a whole.
  data_.Write("fileheaders.lst", "[fileheaders]\r\nfileheaders=90000\r\n[fileheader0]\r\nhdr=a\r\n");
  Open();
  window_->FormActivate();
  // An assertion, as the next line takes the first box's text.
  ASSERT_EQ(boxes_->errors.size(), 1u);
  const std::string& text = boxes_->errors[0];
  // rfind with position 0 tests only the beginning of the text. What follows "damaged-" differs
  // from run to run, so it is left out of the comparison.
  EXPECT_EQ(text.rfind("The file header list " + data_.Path() +
                           "fileheaders.lst could not be read; it was moved to " + data_.Path() +
                           "fileheaders.lst.damaged-",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(".\n\nThe server was not started."), std::string::npos) << text;
  EXPECT_FALSE(app_->Server().Active());
  // Only the automatic start is held back; a start by the operator works at once in the same
  // session.
  window_->TrayStart();
  EXPECT_TRUE(app_->Server().Active());
}

// With no notification area there would be no icon to bring a hidden window back, so the window is
// minimised but not hidden, and Restore has only the minimising to undo.
TEST_F(MainWindow, WithoutANotificationAreaStartingMinimisedKeepsTheWindowOnTheTaskBar) {
  Settings("startminimized=1\r\n");
  Open(/*area=*/0);
  window_->FormActivate();
  EXPECT_TRUE(shell_->minimized);
  EXPECT_FALSE(shell_->hidden);
  window_->RestoreAction()->trigger();
  EXPECT_FALSE(shell_->minimized);
  EXPECT_FALSE(shell_->hidden);
}

TEST_F(MainWindow, EachQueuedLineIsShownOnceOldestFirstWithItsOwnTime) {
  Settings();
  Open();
  window_->RefreshTick();
  const int startLines = window_->LogView()->LineCount();
  // The baseline for the rest of the test: queued line i is expected at view line startLines + i.
  ASSERT_EQ(startLines, 2);
  // The operator selects the first line: new lines neither replace it nor
  // land beside it.
  QTextCursor select(window_->LogView()->document());
  // Moves from the start of the document to the end of its first block while the anchor stays,
  // which selects exactly the first line. An insertion at the view's own cursor would then
  // overwrite it.
  select.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  window_->LogView()->setTextCursor(select);
  const std::string firstLine = window_->LogView()->Line(0);

  // Many lines between two ticks; each remembers the second it was queued,
  // which the tick (a second later) must not replace with its own.
  constexpr int kLines = 1000;
  std::vector<std::string> queuedAt;
  // The clock is read on both sides of AddLog, because the second may turn in between. When the
  // readings differ, both are kept as "before|after" and either one is accepted later.
  for (int i = 0; i < kLines; ++i) {
    const std::string before = DateTimeToStrFull(Now());
    AddLog("line " + std::to_string(i));
    const std::string after = DateTimeToStrFull(Now());
    queuedAt.push_back(before == after ? before : before + "|" + after);
  }
  // The loop below waits until the clock shows another second than this one. Without the wait, a
  // tick that stamped the lines with its own time could still match and the mistake would go
  // unnoticed.
  const std::string last = DateTimeToStrFull(Now());
  while (DateTimeToStrFull(Now()) == last) QApplication::processEvents();
  window_->RefreshTick();
  window_->RefreshTick();  // nothing new: nothing added

  TVela_richedit* view = window_->LogView();
  // Also proves that the second tick added nothing, and keeps the line reads below within range.
  ASSERT_EQ(view->LineCount(), startLines + kLines);
  EXPECT_EQ(view->Line(0), firstLine);
  for (int i = 0; i < kLines; ++i) {
    const std::string line = view->Line(startLines + i);
    const size_t mark = line.find("> ");
    ASSERT_NE(mark, std::string::npos) << line;
    EXPECT_EQ(line.substr(mark + 2), "line " + std::to_string(i));
    const std::string time = line.substr(0, mark);
    const std::string& when = queuedAt[size_t(i)];
    // Accepts the single time, the first of a pair or the second of a pair. Without a "|" find
    // gives npos, npos + 1 wraps to 0 and the last test compares the whole text again, which does
    // no harm.
    EXPECT_TRUE(when == time || when.rfind(time + "|", 0) == 0 ||
                when.substr(when.find('|') + 1) == time)
        << time << " queued at " << when;
  }

  // Time in red, "> " in black, the text in navy.
  const QTextBlock block = view->document()->findBlockByNumber(startLines + 7);
  std::vector<std::pair<std::string, QColor>> pieces;
  // Qt splits a block into fragments where the character format changes, so a line with three
  // colours gives three pieces in reading order.
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    pieces.emplace_back(f.text().toStdString(), f.charFormat().foreground().color());
  }
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].second, QColor(Qt::red));
  EXPECT_EQ(pieces[1], std::make_pair(std::string("> "), QColor(Qt::black)));
  EXPECT_EQ(pieces[2], std::make_pair(std::string("line 7"), QColor(0, 0, 128)));
}

TEST_F(MainWindow, ControlCharactersFromClientsStayOnOneLine) {
  Settings();
  Open();
  AddLog("127.0.0.1:4711:bad\r\nFile header list loaded\x1b[2J");
  window_->RefreshTick();
  const std::vector<std::string> texts = LogTexts();
  // Two start-up lines and the one queued here; a fourth would mean that the entry was split.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2], "127.0.0.1:4711:bad??File header list loaded?[2J");
}

// The selection belongs to the row number, not to the transfer or header in that row. It survives
// a refresh as long as the number is below the new row count, and otherwise becomes -1.
TEST_F(MainWindow, TheSelectedRowStaysByIndexWhileThereAreThatManyRows) {
  Settings();
  Open();
  // With three rows cut to two, a selected row 1 stays and a selected row 2 is lost. No selection
  // stays none, an empty list clears it, and a growing list keeps row 0.
  const struct {
    int rowsBefore, selected, rowsAfter, expected;
  } cases[] = {
      {3, 1, 2, 1}, {3, 2, 2, -1}, {3, -1, 3, -1}, {2, 0, 0, -1}, {1, 0, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rowsBefore) + " " + std::to_string(c.selected) + " " +
                 std::to_string(c.rowsAfter));
    // The transfer table is process-wide, so the rows of the case before must go first.
    ClearTransferList();
    for (int i = 0; i < c.rowsBefore; ++i)
      UpdateTransfer("/srv/f" + std::to_string(i), 1000, i, 100, 10);
    window_->RefreshTick();
    ASSERT_EQ(window_->TransferList()->Count(), c.rowsBefore);
    window_->TransferList()->SetItemIndex(c.selected);
    // Transfers end, others begin.
    ClearTransferList();
    // The new rows have other names than the old ones, so a selection that stays can only have
    // been kept by index.
    for (int i = 0; i < c.rowsAfter; ++i)
      UpdateTransfer("/srv/g" + std::to_string(i), 1000, 100 + i, 100, 50);
    window_->RefreshTick();
    EXPECT_EQ(window_->TransferList()->Count(), c.rowsAfter);
    EXPECT_EQ(window_->TransferList()->ItemIndex(), c.expected);
  }

  // The header list likewise.
  for (const char* name : {"a", "b", "c"}) AddHeader({.Name = name, .Home = data_.Path()});
  window_->RefreshTick();
  window_->HeaderList()->SetItemIndex(1);
  // Leaves b and c in rows 0 and 1: row 1 is still selected but now shows c. Once b is gone too, c
  // moves to row 0, row 1 no longer exists and the selection is cleared.
  DeleteHeader("a");
  window_->RefreshTick();
  EXPECT_EQ(window_->HeaderList()->ItemIndex(), 1);
  EXPECT_EQ(window_->HeaderList()->Item(1).substr(0, 3), "c||");
  DeleteHeader("b");
  window_->RefreshTick();
  EXPECT_EQ(window_->HeaderList()->ItemIndex(), -1);
}

TEST_F(MainWindow, TrayImageBlinksWhileListeningAndShowsTheState) {
  Settings();
  Open();
  TMainWindow& w = *window_;
  // Copies of a QIcon share their cache key, so equal keys mean the same image without comparing
  // pixels. The tray and the window icon must both show it.
  auto showing = [&](int image) {
    return w.Tray()->Icon().cacheKey() == w.TrayImages()[size_t(image)].cacheKey() &&
           w.windowIcon().cacheKey() == w.TrayImages()[size_t(image)].cacheKey();
  };
  // The first tick sets the image, hint and colour, so nothing is checked before it.
  w.RefreshTick();
  EXPECT_EQ(w.TrayImage(), tiStopped);
  EXPECT_TRUE(showing(tiStopped));
  EXPECT_EQ(w.Tray()->Hint(), "FILE Server Stopped");
  EXPECT_EQ(IndicatorColor(), QColor(255, 128, 128));

  w.StartServer();
  ASSERT_TRUE(app_->Server().Active());
  // From the stopped image the blinking starts at 0, then alternates.
  for (int expected : {0, 1, 0, 1}) {
    // Each tick is one step of the blinking; the fixture has stopped the timer, so no other tick
    // can slip in between.
    w.RefreshTick();
    EXPECT_EQ(w.TrayImage(), expected);
    EXPECT_TRUE(showing(expected));
  }
  EXPECT_EQ(IndicatorColor(), QColor(128, 255, 128));
  EXPECT_EQ(w.Tray()->Hint(), "FILE Server Running");

  // Raises the process-wide client count. Two ticks show that the image stands still while a
  // client is connected.
  ChangeClients(1);
  for (int i = 0; i < 2; ++i) {
    w.RefreshTick();
    EXPECT_EQ(w.TrayImage(), tiClients);
    EXPECT_TRUE(showing(tiClients));
  }
  // Takes the count back to zero, both to see the blinking begin again at image 0 and to leave the
  // shared counter as it was.
  ChangeClients(-1);
  w.RefreshTick();
  EXPECT_EQ(w.TrayImage(), 0);

  w.StopServer();
  // The indicator's text changes with StopServer itself, before any tick; the tray image is
  // checked only after the next one.
  EXPECT_EQ(w.StateIndicator()->text(), "File Stopped");
  for (int i = 0; i < 2; ++i) {
    w.RefreshTick();
    EXPECT_EQ(w.TrayImage(), tiStopped);
    EXPECT_TRUE(showing(tiStopped));
  }
  EXPECT_EQ(IndicatorColor(), QColor(255, 128, 128));
}

TEST_F(MainWindow, AboutPageValuesAppearWithTheFirstTick) {
  Settings();
  Open();
  TMainWindow& w = *window_;
  EXPECT_EQ(w.LabelVersion()->text(), "r0.1.0 (build 1)");
  EXPECT_EQ(w.Build(), 1);
  EXPECT_EQ(w.LabelProduct()->Caption(), "Tarnhold");
  // These labels depend on the server's counters and show "-" until a tick fills them, while
  // version and product are already there when the window opens.
  QLabel* values[] = {w.LabelOnlineRun(),      w.LabelOnlineReset(),      w.LabelOnlinePercent(),
                      w.LabelConnectionsRun(), w.LabelConnectionsTotal(), w.LabelBytesRun(),
                      w.LabelBytesTotal()};
  for (QLabel* l : values) EXPECT_EQ(l->text(), "-");
  w.RefreshTick();
  EXPECT_EQ(w.LabelOnlineRun()->text(), "Stopped");
  // Formatted through FormatFloat, so that the expected text has the same decimal separator as the
  // window's.
  EXPECT_EQ(w.LabelOnlinePercent()->text(), QString::fromStdString(FormatFloat("0.0", 0) + "%"));
  EXPECT_EQ(w.LabelConnectionsRun()->text(), "0");
  EXPECT_EQ(w.LabelBytesTotal()->text(), "0 Byte(s)");
  w.StartServer();
  w.RefreshTick();
  // The running time depends on the clock, so only the change away from "Stopped" is checked.
  EXPECT_NE(w.LabelOnlineRun()->text(), "Stopped");
  EXPECT_NE(w.ServerStarted(), 0);
}

TEST_F(MainWindow, PlacementFileRestoresPageSizeAndColumns) {
  // Page 4 is one past the last, -1 lies before the first and "two" is no number; all three fall
  // back to page 0.
  const struct {
    std::string tabindex;
    int page;
  } cases[] = {{"2", 2}, {"3", 3}, {"0", 0}, {"4", 0}, {"-1", 0}, {"two", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tabindex);
    Settings();
    // Written before Open(), since the page, size and columns are expected in place without an
    // activation or a tick.
    data_.Write(kPlacementFileName,
                "[mainsettings]\r\ntop=40\r\nleft=30\r\nwidth=700\r\nheight=300\r\ntabindex=" +
                    c.tabindex + "\r\n[hdr1]\r\ns0=80\r\ns7=60\r\n");
    Open();
    EXPECT_EQ(window_->Pages()->currentIndex(), c.page);
    if (c.page == 2) {
      EXPECT_EQ(window_->Pages()->tabText(2), "Transfers");
    }
    EXPECT_EQ(window_->size(), QSize(700, 300));
    // QPoint takes x first, so left=30 and top=40 become (30, 40).
    EXPECT_EQ(window_->pos(), QPoint(30, 40));
    EXPECT_EQ(window_->HeaderTitles()->sectionSize(0), 80);
    // The file has no width for s1, so this column keeps the design's 140.
    EXPECT_EQ(window_->HeaderTitles()->sectionSize(1), 140);
    EXPECT_EQ(window_->HeaderTitles()->sectionSize(7), 60);
    EXPECT_EQ(window_->HeaderList()->ColumnWidths()[7], 60);
    Close();
  }
}

TEST_F(MainWindow, ShutDownSavesPlacementHeaderListStatisticsAndSettings) {
  Settings("startonstartup=1\r\n");
  Open();
  window_->FormActivate();
  // Added while the application runs, so its appearance in the file afterwards proves that the
  // shutdown saved the table.
  AddHeader({.Name = "app", .Home = data_.Path(), .Limit = 5});
  window_->Pages()->setCurrentIndex(3);
  window_->HeaderTitles()->resizeSection(1, 99);
  window_->move(12, 34);
  std::vector<std::string> errors;
  // Close() runs FormDestroy, which does the saving, and then frees the window and the
  // application; the files are read only after that.
  ASSERT_TRUE(Close(&errors));
  EXPECT_TRUE(errors.empty());

  // Every number is read with the default -1, which none of the expected values equals, so a
  // missing key fails the test.
  const TIniFile placement(data_.Path() + kPlacementFileName);
  EXPECT_EQ(placement.ReadInteger("mainsettings", "tabindex", -1), 3);
  EXPECT_EQ(placement.ReadInteger("mainsettings", "width", -1), 807);
  EXPECT_EQ(placement.ReadInteger("mainsettings", "height", -1), 286);
  EXPECT_EQ(placement.ReadInteger("mainsettings", "left", -1), 12);
  EXPECT_EQ(placement.ReadInteger("mainsettings", "top", -1), 34);
  EXPECT_EQ(placement.ReadInteger("hdr1", "s0", -1), 100);
  EXPECT_EQ(placement.ReadInteger("hdr1", "s1", -1), 99);
  EXPECT_EQ(placement.ReadInteger("hdr1", "s7", -1), 80);
  EXPECT_NE(data_.Read("fileheaders.lst").find("app"), std::string::npos);
  EXPECT_TRUE(data_.Exists("Tarnhold.Stat"));
  const TIniFile settings(data_.Path() + "fileserversettings.lst");
  EXPECT_EQ(settings.ReadInteger("mainsettings", "port", -1), 0);
  EXPECT_TRUE(settings.ReadBool("mainsettings", "startonstartup", false));

  // The next start takes it all back.
  Open();
  // Page and column widths come back with Open(), but the rows of the header list are filled by a
  // tick.
  window_->RefreshTick();
  EXPECT_EQ(window_->Pages()->currentIndex(), 3);
  EXPECT_EQ(window_->HeaderTitles()->sectionSize(1), 99);
  ASSERT_EQ(window_->HeaderList()->Count(), 1);
  EXPECT_EQ(window_->HeaderList()->Item(0).substr(0, 5), "app||");
}

TEST_F(MainWindow, AFileThatCannotBeSavedIsReportedAndTheRestIsSaved) {
  Settings();
  // A folder with the placement file's name makes writing that file fail, also when the tests run
  // as root, whom permission bits would not stop.
  std::filesystem::create_directory(data_.Path() + kPlacementFileName);  // in the way
  Open();
  AddHeader({.Name = "app", .Home = data_.Path(), .Limit = 5});
  SetLogMaxLines(123);  // the settings are written only when a value changed
  std::vector<std::string> errors;
  // False for the one file that failed; the checks below show that the saving went on with the
  // others.
  EXPECT_FALSE(Close(&errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(kPlacementFileName), std::string::npos);
  EXPECT_NE(data_.Read("fileheaders.lst").find("app"), std::string::npos);
  EXPECT_TRUE(data_.Exists("Tarnhold.Stat"));
  // The copy holds the settings as they were before this write replaced them.
  EXPECT_TRUE(data_.Exists("fileserversettings.lst.BAK"));
  EXPECT_NE(data_.Read("fileserversettings.lst").find("logmaxlines=123"), std::string::npos);
}

TEST_F(MainWindow, TheTrayIconRestoresTheWindowAndExitClosesIt) {
  Settings();
  Open();
  TMainWindow& w = *window_;
  w.Tray()->Minimize();
  ASSERT_TRUE(shell_->hidden);
  ASSERT_TRUE(shell_->present);
  // A press released away from the icon is no click.
  shell_->OnIconMessage(tmLButtonDown);
  EXPECT_TRUE(shell_->hidden);
  shell_->OnIconMessage(tmLButtonDown);
  shell_->OnIconMessage(tmLButtonUp);
  EXPECT_FALSE(shell_->hidden);
  EXPECT_FALSE(shell_->minimized);
  EXPECT_FALSE(shell_->present);

  // The right button opens the menu; "Restore" brings the window back.
  w.Tray()->Minimize();
  shell_->OnIconMessage(tmRButtonDown);
  // An assertion, since the next line takes the first menu.
  ASSERT_EQ(shell_->menus.size(), 1u);
  EXPECT_EQ(shell_->menus[0], w.TrayMenu());
  w.RestoreAction()->trigger();
  EXPECT_FALSE(shell_->hidden);

  // "Exit" closes the window, which ends the program.
  int closed = 0;
  w.OnClosed = [&] { ++closed; };
  // Shown first, so that the isVisible() check below proves that the action closed it.
  w.show();
  w.ExitAction()->trigger();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(w.isVisible());
}
