/*
 * Tests a tray icon component against a fake shell that answers from plain fields and logs the
 * icon calls. Input comes in three ways: icon messages, timer ticks and the callbacks the
 * component sets on the shell. Results are read from the component's events and from the fake's
 * fields. The component owns its shell, so the fixture's raw pointer is valid just as long as the
 * tray icon lives. The last tests use the Qt side: the watch that turns mouse events and
 * activations into icon messages, and the shell that acts on a form.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>

#include "tests/support/utf8_cases.h"
#include "widgets/Vela_trayicon.h"

namespace {

// A notification area and application kept in plain fields.
class FakeShell : public TTrayShell {
 public:
  // Logged before the failure check, so refused attempts show in the log too. An area of 0 refuses
  // as well, and only success changes present and shown.
  bool AddIcon(const TNotifyIconData& d) override {
    log.push_back("add");
    if (addFails || area == 0) return false;
    present = true;
    shown = d;
    return true;
  }
  // The tip goes into the log entry so that tests can see the order of tips. Without an icon in
  // place it fails, as after RestartArea.
  bool ModifyIcon(const TNotifyIconData& d) override {
    log.push_back("modify:" + d.Tip);
    if (!present) return false;
    shown = d;
    return true;
  }
  // A failed delete leaves present as it is. The journal takes a copy of the entry because log is
  // gone once the tray icon has destroyed its shell.
  bool DeleteIcon(const TNotifyIconData&) override {
    log.push_back("delete");
    if (journal) journal->push_back("delete");
    if (deleteFails) return false;
    present = false;
    return true;
  }
  quintptr NotificationArea() override { return area; }
  QPoint CursorPos() override { return cursor; }
  TShiftState KeyState() override { return keys; }
  void PopupMenu(QMenu* menu, const QPoint& at) override { menus.push_back({menu, at}); }
  QIcon ApplicationIcon() override { return appIcon; }
  std::string ApplicationTitle() override { return title; }
  void SetApplicationTitle(const std::string& t) override { title = t; }
  void HideApplication() override {
    appHidden = true;
    log.push_back("hide app");
  }
  void ShowApplication() override {
    appHidden = false;
    log.push_back("show app");
  }
  void MinimizeApplication() override { appMinimized = true; }
  void RestoreApplication() override { appMinimized = false; }
  void MinimizeForm() override { formMinimized = true; }

  // The desktop restarts its notification area: our icon is gone.
  void RestartArea() {
    present = false;
    // The new number is what tells this area from the old one; no callback announces the restart.
    ++area;
  }

  bool present = false;
  TNotifyIconData shown;
  bool addFails = false;
  bool deleteFails = false;
  quintptr area = 1;
  QPoint cursor{500, 700};
  // Modifiers alone; the component adds the flag of the pressed button itself.
  TShiftState keys = 0;
  std::vector<std::pair<QMenu*, QPoint>> menus;
  QIcon appIcon;
  std::string title = "Tarnhold";
  bool appHidden = false;
  bool appMinimized = false;
  bool formMinimized = false;
  std::vector<std::string> log;
  std::vector<std::string>* journal = nullptr;  // outlives the shell
};

// Copies of an icon share a cacheKey while two separately built ones differ, so tests can tell by
// the key which icon was handed over.
QIcon SomeIcon(Qt::GlobalColor c) {
  QPixmap pm(16, 16);
  pm.fill(c);
  return QIcon(pm);
}

// Some tests call SetUp again to get a fresh fake and component; the old pair is destroyed then
// and shell_ points to the new fake. tray_ is declared last and so dies before form_, which it was
// given.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto shell = std::make_unique<FakeShell>();
    shell_ = shell.get();
    shell_->appIcon = SomeIcon(Qt::green);
    tray_ = std::make_unique<TVela_trayicon>(&form_, std::move(shell));
  }
  void Message(int m) { tray_->HandleIconMessage(m); }

  QWidget form_;
  FakeShell* shell_ = nullptr;  // owned by the tray icon
  std::unique_ptr<TVela_trayicon> tray_;
};

}  // namespace

TEST_F(TrayTest, StartsWithTheDesignValues) {
  EXPECT_FALSE(tray_->DoNotHide());
  EXPECT_FALSE(tray_->HideTitle());
  EXPECT_TRUE(tray_->AutoShowIcon());
  EXPECT_TRUE(tray_->AutoHideIcon());
  EXPECT_EQ(tray_->Hint(), "");
  EXPECT_EQ(tray_->HintDelay(), 500u);
  EXPECT_FALSE(tray_->Visible());
  EXPECT_FALSE(tray_->MinimizeOnStartup());
  EXPECT_FALSE(tray_->Added());
  EXPECT_FALSE(shell_->present);
  const std::string v = tray_->Version();
  tray_->SetVersion("x");
  EXPECT_EQ(tray_->Version(), v);
}

TEST_F(TrayTest, VisibleAddsTheIconWithTheApplicationsIconWhenItHasNone) {
  tray_->SetVisible(true);
  ASSERT_TRUE(shell_->present);
  EXPECT_TRUE(tray_->Added());
  EXPECT_EQ(shell_->shown.Size, 488u);
  EXPECT_EQ(shell_->shown.ID, 0u);
  EXPECT_EQ(shell_->shown.CallbackMessage, 1025u);
  EXPECT_EQ(shell_->shown.Flags, NIF_MESSAGE | NIF_ICON);
  EXPECT_EQ(shell_->shown.Icon.cacheKey(), shell_->appIcon.cacheKey());

  const QIcon own = SomeIcon(Qt::red);
  tray_->SetIcon(own);
  EXPECT_EQ(shell_->shown.Icon.cacheKey(), own.cacheKey());
  // Setting an icon while visible goes straight to the shell as a modify; the hint is still empty,
  // hence the bare entry.
  EXPECT_EQ(shell_->log.back(), "modify:");

  tray_->SetVisible(false);
  EXPECT_FALSE(shell_->present);
  EXPECT_FALSE(tray_->Added());
}

TEST_F(TrayTest, WithoutAnyIconTheFlagsSayNoIcon) {
  shell_->appIcon = QIcon();
  tray_->SetVisible(true);
  EXPECT_EQ(shell_->shown.Flags, NIF_MESSAGE);
}

TEST_F(TrayTest, HintIsCutAt127CharactersAndClearedFirst) {
  tray_->SetVisible(true);
  tray_->SetHint(std::string(200, 'x'));
  EXPECT_EQ(shell_->shown.Tip, std::string(127, 'x'));
  EXPECT_EQ(shell_->shown.Flags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  EXPECT_EQ(tray_->Hint(), std::string(200, 'x'));

  shell_->log.clear();
  tray_->SetHint("Server running");
  EXPECT_EQ(shell_->log, (std::vector<std::string>{"modify:", "modify:Server running"}));

  // Characters, not bytes: a tip of Nordic letters is not cut inside one.
  std::string nordic;
  for (int i = 0; i < 150; ++i) nordic += "\xC3\xA5";  // å
  tray_->SetHint(nordic);
  EXPECT_EQ(shell_->shown.Tip, nordic.substr(0, 254));
}

// The cut falls between UTF-8 pieces, invalid ones included.
TEST_F(TrayTest, HintCutKeepsWholeUtf8Pieces) {
  tray_->SetVisible(true);
  for (const auto& c : testutil::Utf8Cases()) {
    // 126 characters leave room for exactly one more, so the tip must end with the whole first
    // piece of the case and nothing of what follows.
    const std::string lead(126, 'x');
    tray_->SetHint(lead + c.Bytes + "tail");
    EXPECT_EQ(shell_->shown.Tip, lead + c.Bytes.substr(0, c.Pieces[0].Length)) << c.Name;
  }
}

TEST_F(TrayTest, PressAndReleaseOnTheIconClicks) {
  std::vector<std::string> order;
  tray_->OnMouseDown = [&](QObject* s, TMouseButton b, TShiftState shift, int x, int y) {
    EXPECT_EQ(s, tray_.get());
    EXPECT_EQ(b, mbLeft);
    EXPECT_EQ(shift, ssLeft | ssCtrl);
    EXPECT_EQ(QPoint(x, y), QPoint(500, 700));
    order.push_back("down");
  };
  tray_->OnClick = [&](QObject*) { order.push_back("click"); };
  tray_->OnMouseUp = [&](QObject*, TMouseButton b, TShiftState, int, int) {
    EXPECT_EQ(b, mbLeft);
    order.push_back("up");
  };
  shell_->keys = ssCtrl;
  Message(tmLButtonDown);
  Message(tmLButtonUp);
  EXPECT_EQ(order, (std::vector<std::string>{"down", "click", "up"}));
}

TEST_F(TrayTest, PressMoveAwayAndReleaseElsewhereGivesNoClick) {
  int clicks = 0;
  tray_->OnClick = [&](QObject*) { ++clicks; };
  Message(tmLButtonDown);
  Message(tmMouseMove);
  // The release happens away from the icon: it never reports it.
  EXPECT_EQ(clicks, 0);
  // A release without a press on the icon is no click either.
  TVela_trayicon other(&form_, std::make_unique<FakeShell>());
  int otherClicks = 0;
  other.OnClick = [&](QObject*) { ++otherClicks; };
  other.HandleIconMessage(tmLButtonUp);
  EXPECT_EQ(otherClicks, 0);
}

TEST_F(TrayTest, RightPressOpensTheMenuAtThePointer) {
  std::vector<std::string> order;
  tray_->OnMouseDown = [&](QObject*, TMouseButton b, TShiftState, int, int) {
    EXPECT_EQ(b, mbRight);
    order.push_back("down, menus open: " + std::to_string(shell_->menus.size()));
  };
  Message(tmRButtonDown);  // no menu: nothing opens
  EXPECT_TRUE(shell_->menus.empty());

  QMenu menu;
  tray_->SetPopupMenu(&menu);
  shell_->cursor = QPoint(1200, 880);
  Message(tmRButtonDown);
  ASSERT_EQ(shell_->menus.size(), 1u);
  EXPECT_EQ(shell_->menus[0].first, &menu);
  EXPECT_EQ(shell_->menus[0].second, QPoint(1200, 880));
  EXPECT_EQ(order.back(), "down, menus open: 0");  // the event comes first
}

TEST_F(TrayTest, DoubleClicksOfEveryButton) {
  int dbl = 0;
  tray_->OnDblClick = [&](QObject*) { ++dbl; };
  for (int m : {tmLButtonDblClk, tmRButtonDblClk, tmMButtonDblClk}) Message(m);
  EXPECT_EQ(dbl, 3);
}

// Minimising sets Visible as well as showing the icon, and restoring clears it again, since both
// automatic switches are on by default.
TEST_F(TrayTest, MinimiseHidesTheApplicationAndShowsTheIconRestoreUndoesIt) {
  std::vector<std::string> events;
  tray_->OnMinimize = [&](QObject*) { events.push_back("minimize"); };
  tray_->OnHide = [&](QObject*) { events.push_back("hide"); };
  tray_->OnRestore = [&](QObject*) { events.push_back("restore"); };
  tray_->OnShow = [&](QObject*) { events.push_back("show"); };

  tray_->Minimize();
  EXPECT_TRUE(shell_->appMinimized);
  EXPECT_TRUE(shell_->appHidden);
  EXPECT_TRUE(shell_->present);
  EXPECT_TRUE(tray_->Visible());
  EXPECT_TRUE(tray_->Hidden());

  tray_->Restore();
  EXPECT_FALSE(shell_->appMinimized);
  EXPECT_FALSE(shell_->appHidden);
  EXPECT_FALSE(shell_->present);
  EXPECT_FALSE(tray_->Visible());
  EXPECT_FALSE(tray_->Hidden());
  EXPECT_EQ(events, (std::vector<std::string>{"minimize", "hide", "restore", "show"}));
}

TEST_F(TrayTest, TheShellReportsTheUsersMinimiseAndRestore) {
  // These callbacks are set on the shell by the component. They must lead to the same hiding and
  // showing as Minimize and Restore, though neither is called here.
  shell_->OnApplicationMinimize();
  EXPECT_TRUE(shell_->appHidden);
  shell_->OnApplicationRestore();
  EXPECT_FALSE(shell_->appHidden);
}

// Row by row: the defaults; DoNotHide, which also keeps the icon away although autoShow is on; no
// autoShow, where the application hides without an icon; no autoHide, where the icon outlasts the
// restore.
TEST_F(TrayTest, SwitchesOfHiding) {
  struct Case {
    bool doNotHide, autoShow, autoHide;
    bool hiddenAfterMinimize, iconAfterMinimize, iconAfterRestore;
  } cases[] = {
      {false, true, true, true, true, false},
      {true, true, true, false, false, false},
      {false, false, true, true, false, false},
      {false, true, false, true, true, true},
  };
  for (const Case& c : cases) {
    // A fresh component for each row, or the icon left by one row would carry over into the next.
    SetUp();
    tray_->SetDoNotHide(c.doNotHide);
    tray_->SetAutoShowIcon(c.autoShow);
    tray_->SetAutoHideIcon(c.autoHide);
    tray_->Minimize();
    EXPECT_EQ(shell_->appHidden, c.hiddenAfterMinimize);
    EXPECT_EQ(shell_->present, c.iconAfterMinimize);
    tray_->Restore();
    EXPECT_FALSE(shell_->appHidden);
    EXPECT_EQ(shell_->present, c.iconAfterRestore);
  }
}

TEST_F(TrayTest, HideTitleEmptiesTheTitleWhileHidden) {
  tray_->SetHideTitle(true);
  tray_->Minimize();
  EXPECT_EQ(shell_->title, "");
  tray_->Restore();
  EXPECT_EQ(shell_->title, "Tarnhold");

  tray_->SetHideTitle(false);
  tray_->Minimize();
  EXPECT_EQ(shell_->title, "Tarnhold");
  tray_->Restore();
}

TEST_F(TrayTest, MinimizeOnStartup) {
  tray_->SetMinimizeOnStartup(true);
  // Loaded is where the switch takes effect: the form is minimised and the application hidden.
  // With DoNotHide, below, just the minimising remains.
  tray_->Loaded();
  EXPECT_TRUE(shell_->formMinimized);
  EXPECT_TRUE(shell_->appHidden);
  EXPECT_TRUE(tray_->Hidden());
  EXPECT_TRUE(shell_->present);

  SetUp();
  tray_->SetMinimizeOnStartup(true);
  tray_->SetDoNotHide(true);
  tray_->Loaded();
  EXPECT_TRUE(shell_->formMinimized);
  EXPECT_FALSE(shell_->appHidden);
  EXPECT_FALSE(shell_->present);
}

TEST_F(TrayTest, TheIconComesBackWhenTheNotificationAreaReappears) {
  tray_->SetVisible(true);
  ASSERT_TRUE(shell_->present);
  shell_->RestartArea();
  // Looked up every 21st tick of 100 ms.
  for (int i = 0; i < 20; ++i) tray_->Tick();
  EXPECT_FALSE(shell_->present);
  // The 21st tick finds area 2 where 1 was and adds the icon again.
  tray_->Tick();
  EXPECT_TRUE(shell_->present);
  EXPECT_TRUE(tray_->Added());
}

TEST_F(TrayTest, WithoutANotificationAreaTheIconWaitsForOne) {
  shell_->area = 0;
  // 21 ticks take in one lookup, so the component has looked while there was no area.
  for (int i = 0; i < 21; ++i) tray_->Tick();
  tray_->SetVisible(true);
  EXPECT_FALSE(tray_->Added());  // a failed add leaves added false...
  shell_->area = 5;
  for (int i = 0; i < 21; ++i) tray_->Tick();
  EXPECT_TRUE(shell_->present);  // ...and the next area takes it
}

TEST_F(TrayTest, FailedAddIsRetriedAndFailedDeleteKeepsAdded) {
  shell_->addFails = true;
  tray_->SetVisible(true);
  EXPECT_FALSE(tray_->Added());
  shell_->addFails = false;
  // Setting a hint tries the add again, because the icon is wanted but not yet added.
  tray_->SetHint("again");
  EXPECT_TRUE(tray_->Added());
  shell_->deleteFails = true;
  tray_->SetVisible(false);
  EXPECT_TRUE(tray_->Added());
}

TEST_F(TrayTest, PointerEnterAndLeaveFromTheTimer) {
  // Trace from (500, 700): the first move gives the enter and takes the countdown to 1, (503, 702)
  // takes it to 0, and (504, 703) finds it at 0 and gives the leave. A move counts when x and y
  // both change.
  int enters = 0, leaves = 0;
  tray_->OnMouseEnter = [&](QObject*) { ++enters; };
  tray_->OnMouseLeave = [&](QObject*) { ++leaves; };
  auto moveTo = [&](int x, int y) {
    shell_->cursor = QPoint(x, y);
    tray_->Tick();
  };
  Message(tmMouseMove);  // the icon saw the pointer: countdown 2
  moveTo(501, 701);
  EXPECT_EQ(enters, 1);
  moveTo(501, 701);  // not moved: nothing
  moveTo(502, 701);  // only x moved: not a move
  moveTo(503, 702);
  EXPECT_EQ(leaves, 0);
  moveTo(504, 703);  // the countdown ran out and the pointer moves on
  EXPECT_EQ(leaves, 1);
  moveTo(505, 704);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(leaves, 1);
}

TEST_F(TrayTest, EndOfSessionAndDestructionRemoveTheIcon) {
  tray_->SetVisible(true);
  shell_->OnEndSession();
  EXPECT_FALSE(shell_->present);
  EXPECT_FALSE(tray_->Added());

  SetUp();
  tray_->SetVisible(true);
  std::vector<std::string> journal;
  // Set before the reset, since the shell's own log dies with it. Exactly one delete is expected.
  shell_->journal = &journal;
  tray_.reset();
  EXPECT_EQ(journal, (std::vector<std::string>{"delete"}));
}

TEST_F(TrayTest, WithoutANotificationAreaMinimisingKeepsTheTaskBarEntry) {
  // Nothing could stand in for a hidden window: it stays minimised where the
  // user can find it, and comes back from there.
  shell_->area = 0;
  tray_->Minimize();
  EXPECT_TRUE(shell_->appMinimized);
  EXPECT_FALSE(shell_->appHidden);
  EXPECT_FALSE(tray_->Hidden());
  EXPECT_FALSE(shell_->present);
  shell_->OnApplicationRestore();
  // The user's restore reaches the component, which in turn calls RestoreApplication; nothing else
  // in the fake clears this field.
  EXPECT_FALSE(shell_->appMinimized);
  EXPECT_FALSE(shell_->appHidden);

  // Once an area is there, minimising hides into it as usual.
  shell_->area = 7;
  // No tick runs after the area changes, so minimising must ask for the area itself.
  shell_->OnApplicationMinimize();
  EXPECT_TRUE(shell_->appHidden);
  EXPECT_TRUE(shell_->present);
  tray_->Restore();
  EXPECT_FALSE(shell_->appHidden);
  EXPECT_FALSE(shell_->present);

  SetUp();
  shell_->area = 0;
  tray_->SetMinimizeOnStartup(true);
  tray_->Loaded();
  EXPECT_TRUE(shell_->formMinimized);
  EXPECT_FALSE(shell_->appHidden);
  EXPECT_FALSE(tray_->Hidden());
}

namespace {

// The notification area's click reports, as a list of icon messages.
struct WatchedTray {
  WatchedTray() {
    // The watch is a filter on the whole application, so it needs a mark to know the icon by; the
    // plain widget carries this object name for that.
    icon.setObjectName("QSystemTrayIconSys");
    icon.resize(22, 22);
    // Captures this, so a WatchedTray must not be copied or moved.
    watch.Send = [this](int m) { messages.push_back(m); };
    qApp->installEventFilter(&watch);
  }
  // The application outlives this object, so the filter comes off while watch still exists.
  ~WatchedTray() { qApp->removeEventFilter(&watch); }
  void Mouse(QEvent::Type type, QPoint at) {
    // The last argument but one is the state after the event: the left button is down after a
    // press and none is after a release. The position may lie outside the widget.
    QMouseEvent e(type, QPointF(at), QPointF(icon.mapToGlobal(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&icon, &e);
  }
  // The embedded icon's widget: it reports a click at the press itself.
  void Press(QPoint at) {
    Mouse(QEvent::MouseButtonPress, at);
    watch.Activated(QSystemTrayIcon::Trigger);
  }
  void Release(QPoint at) { Mouse(QEvent::MouseButtonRelease, at); }

  QWidget icon;
  TTrayButtonWatch watch;
  std::vector<int> messages;
};

}  // namespace

// After a press the watch sends just the down message and waits for the release. (60, -40) is
// outside the 22 by 22 icon and sends nothing; (6, 7) is inside and sends the up message, though
// it isn't the pressed point.
TEST(TrayButtonWatch, APressReleasedElsewhereIsNoClick) {
  WatchedTray t;
  t.Press({5, 5});
  EXPECT_EQ(t.messages, (std::vector<int>{tmLButtonDown}));
  t.Release({60, -40});
  EXPECT_EQ(t.messages, (std::vector<int>{tmLButtonDown}));
  t.messages.clear();
  t.Press({5, 5});
  t.Release({6, 7});
  EXPECT_EQ(t.messages, (std::vector<int>{tmLButtonDown, tmLButtonUp}));

  // Fed to the component: one click, for the press released on the icon.
  auto shell = std::make_unique<FakeShell>();
  QWidget form;
  TVela_trayicon tray(&form, std::move(shell));
  int clicks = 0;
  tray.OnClick = [&](QObject*) { ++clicks; };
  t.watch.Send = [&](int m) { tray.HandleIconMessage(m); };
  t.Press({5, 5});
  t.Release({-3, 5});
  EXPECT_EQ(clicks, 0);
  // The press before left a down message without its up; this pair must still count as one click.
  t.Press({5, 5});
  t.Release({5, 5});
  EXPECT_EQ(clicks, 1);
}

TEST(TrayButtonWatch, DesktopsThatReportWholeClicks) {
  WatchedTray t;
  const struct {
    QSystemTrayIcon::ActivationReason reason;
    std::vector<int> messages;
  } cases[] = {
      {QSystemTrayIcon::Trigger, {tmLButtonDown, tmLButtonUp}},
      {QSystemTrayIcon::DoubleClick, {tmLButtonDblClk}},
      {QSystemTrayIcon::Context, {tmRButtonDown, tmRButtonUp}},
      {QSystemTrayIcon::MiddleClick, {tmMButtonDown, tmMButtonUp}},
  };
  for (const auto& c : cases) {
    t.messages.clear();
    // No mouse event came before, so there is no release to wait for and the watch sends the whole
    // click at once.
    t.watch.Activated(c.reason);
    EXPECT_EQ(t.messages, c.messages) << c.reason;
  }
  // Other widgets' presses are none of the icon's business.
  t.messages.clear();
  QWidget other;
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&other, &e);
  EXPECT_TRUE(t.messages.empty());
}

TEST(TrayQtShell, ActsOnTheForm) {
  QWidget form;
  form.setWindowTitle("Tarnhold");
  form.show();
  TVela_trayicon tray(&form);
  // HideTitle must have no effect here: the form is not hidden, so its title stays.
  tray.SetHideTitle(true);
  tray.SetVisible(true);  // no notification area offscreen: not added
  EXPECT_FALSE(tray.Added());
  // With no notification area the window stays on the task bar.
  tray.Minimize();
  EXPECT_TRUE(form.isMinimized());
  EXPECT_FALSE(form.isHidden());
  EXPECT_EQ(form.windowTitle(), "Tarnhold");
  tray.Restore();
  EXPECT_FALSE(form.isHidden());
  EXPECT_FALSE(form.isMinimized());
  EXPECT_EQ(form.windowTitle(), "Tarnhold");
}

TEST(TrayQtShell, TheIconIsNeverBlank) {
  // With an application icon set, the next check would pass without any fallback.
  ASSERT_TRUE(QApplication::windowIcon().isNull());
  QWidget form;
  EXPECT_FALSE(MakeQtTrayShell(&form)->ApplicationIcon().isNull());
  QPixmap red(16, 16);
  red.fill(Qt::red);
  form.setWindowIcon(QIcon(red));
  const QImage shown = MakeQtTrayShell(&form)->ApplicationIcon().pixmap(16, 16).toImage();
  EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::red));
}
