// The real tarnhold program without --headless: what it does without a
// display, and under a real X server with a window manager, with and
// without a notification area.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <QTabBar>

#include "gui_test_util.h"
#include "platform/inifile.h"
#include "server/app/application.h"
#include "server/gui/main_window.h"
#include "tests/support/xvfb_desktop.h"

using namespace xdesk;

TEST(Program, WithoutADisplayItSaysSoInOneLineAndExits2) {
  const Env noDisplay = {{"DISPLAY", ""},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"WAYLAND_SOCKET", std::nullopt},
                         {"XDG_RUNTIME_DIR", std::nullopt}};
  const struct {
    const char* what;
    Env env;
  } cases[] = {
      {"no display at all", {{"QT_QPA_PLATFORM", std::nullopt}}},
      {"xcb forced", {{"QT_QPA_PLATFORM", "xcb"}}},
      {"wayland forced", {{"QT_QPA_PLATFORM", "wayland"}}},
      {"a list of both", {{"QT_QPA_PLATFORM", "wayland;xcb"}}},
      {"a display nobody serves", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":97"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    Env env = noDisplay;
    for (const auto& [k, v] : c.env) env[k] = v;
    Child child({TARNHOLD_BIN, "--data-dir", tmp.Path() + "data"}, env, tmp.Path() + "err");
    ASSERT_TRUE(child.Started());
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    const std::string err = tmp.Read("err");
    EXPECT_NE(err.find("--headless"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(tmp.Exists("data")) << "nothing is written before a window can open";
  }
}

// Under Xvfb with the openbox window manager (which has no notification
// area): the window starts minimised as its settings ask, stays on the task
// bar instead of vanishing, comes back when the task bar activates it, and
// SIGTERM ends it with everything saved.
class UnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<TXvfbDesktop>(Tray());
    if (!desktop_->Ready()) GTEST_SKIP() << desktop_->Why();
  }
  void TearDown() override { desktop_.reset(); }
  virtual bool Tray() const { return false; }
  Env X() const { return desktop_->X(); }
  std::string Run(std::vector<std::string> args) { return desktop_->Run(std::move(args)); }
  std::string WmState(const std::string& id) { return desktop_->WmState(id); }
  bool Listed(const std::string& id) { return desktop_->Listed(id); }

  std::unique_ptr<TXvfbDesktop> desktop_;
};

TEST_F(UnderXvfb, MinimisedWithoutANotificationAreaTheWindowNeverVanishes) {
  TempFolder data;
  data.Write("fileserversettings.lst",
             "[mainsettings]\r\nport=0\r\nstartminimized=1\r\nstartonstartup=1\r\n");
  Child tarnhold({TARNHOLD_BIN, "--data-dir", data.Path()}, X(), data.Path() + "err");
  ASSERT_TRUE(tarnhold.Started());

  // The program's top-level window that the window manager manages.
  std::string id;
  ASSERT_TRUE(Eventually([&] {
    const std::string ids = Run({"xdotool", "search", "--name", "^Tarnhold$"});
    for (size_t at = 0; at < ids.size();) {
      const size_t end = ids.find('\n', at);
      const std::string one = ids.substr(at, end - at);
      if (!one.empty() && Listed(one)) id = one;
      at = end == std::string::npos ? ids.size() : end + 1;
    }
    return !id.empty() && WmState(id).find("Iconic") != std::string::npos;
  })) << "no minimised window; stderr: "
      << data.Read("err");
  // Minimised, not withdrawn: the window manager still lists it.
  EXPECT_TRUE(Listed(id));

  // The task bar's click: activate the window.
  Run({"xdotool", "windowactivate", id});
  EXPECT_TRUE(Eventually([&] { return WmState(id).find("Normal") != std::string::npos; }));
  EXPECT_NE(Run({"xwininfo", "-id", id}).find("IsViewable"), std::string::npos);

  // The user minimises it again; it stays listed and comes back again.
  Run({"xdotool", "windowminimize", id});
  EXPECT_TRUE(Eventually([&] { return WmState(id).find("Iconic") != std::string::npos; }));
  EXPECT_TRUE(Listed(id));
  Run({"xdotool", "windowactivate", id});
  EXPECT_TRUE(Eventually([&] { return WmState(id).find("Normal") != std::string::npos; }));

  tarnhold.Signal(SIGTERM);
  const std::optional<int> status = tarnhold.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status && WIFEXITED(*status)) << data.Read("err");
  EXPECT_EQ(WEXITSTATUS(*status), 0) << data.Read("err");
  EXPECT_TRUE(data.Exists("mainfilesettings.lst"));
  EXPECT_TRUE(data.Exists("Tarnhold.Stat"));
  EXPECT_TRUE(data.Exists("fileheaders.lst"));
}

// With a notification area (trayer): minimising hides the window behind the
// tray icon; a left click on the icon, a double click and the icon menu's
// "Restore" each bring it back, and the server runs on.
class UnderXvfbWithTray : public UnderXvfb {
 protected:
  bool Tray() const override { return true; }

  // The program's icon in the notification area, once there: a small
  // window of its own that the window manager does not manage.
  std::string TrayIcon(pid_t pid) {
    std::string icon;
    Eventually([&] {
      for (const std::string& id : desktop_->UnmanagedWindows(pid)) {
        const auto r = desktop_->Geometry(id);
        if (r && r->Width <= 64 && r->Height <= 64) icon = id;
      }
      return !icon.empty();
    });
    return icon;
  }
  // Minimises the window, which then leaves the task bar for the icon.
  std::string MinimiseToTray(Child& tarnhold, const std::string& window) {
    Run({"xdotool", "windowminimize", window});
    EXPECT_TRUE(Eventually([&] { return !Listed(window); })) << "the window left the task bar";
    return TrayIcon(tarnhold.Pid());
  }
  void Press(const std::string& icon, int button, int clicks) {
    const auto r = desktop_->Geometry(icon);
    ASSERT_TRUE(r);
    desktop_->Click(r->X + r->Width / 2, r->Y + r->Height / 2, button, clicks);
  }
};

TEST_F(UnderXvfbWithTray, TheIconBringsTheWindowBackAndTheServerLivesOn) {
  TempFolder data;
  data.Write("fileserversettings.lst", "[mainsettings]\r\nport=0\r\n");
  Child tarnhold({TARNHOLD_BIN, "--data-dir", data.Path()}, X(), data.Path() + "err");
  ASSERT_TRUE(tarnhold.Started());
  const std::string window = desktop_->ManagedWindow("Tarnhold");
  ASSERT_FALSE(window.empty()) << data.Read("err");
  ASSERT_TRUE(Eventually([&] { return desktop_->Viewable(window); }));

  const struct {
    const char* what;
    int button, clicks;
  } ways[] = {{"left click", 1, 1}, {"double click", 1, 2}, {"menu Restore", 3, 1}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    const std::string icon = MinimiseToTray(tarnhold, window);
    ASSERT_FALSE(icon.empty()) << "no tray icon; stderr: " << data.Read("err");
    Press(icon, way.button, way.clicks);
    if (way.button == 3) {
      // The icon's menu opens at the pointer; "Restore" is its first item.
      std::string menu;
      ASSERT_TRUE(Eventually([&] {
        for (const std::string& id : desktop_->UnmanagedWindows(tarnhold.Pid())) {
          const auto r = desktop_->Geometry(id);
          if (r && r->Height > 64) menu = id;
        }
        return !menu.empty();
      })) << "no menu";
      const auto r = desktop_->Geometry(menu);
      ASSERT_TRUE(r);
      desktop_->Click(r->X + r->Width / 2, r->Y + 12);
    }
    EXPECT_TRUE(Eventually([&] { return Listed(window) && desktop_->Viewable(window); }))
        << "the window came back";
    ASSERT_TRUE(tarnhold.Running()) << "stderr: " << data.Read("err");
    // The icon stands in for the window only while the window is away.
    EXPECT_TRUE(Eventually([&] { return desktop_->UnmanagedWindows(tarnhold.Pid()).empty(); }));
  }

  tarnhold.Signal(SIGTERM);
  const std::optional<int> status = tarnhold.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status && WIFEXITED(*status)) << data.Read("err");
  EXPECT_EQ(WEXITSTATUS(*status), 0) << data.Read("err");
  EXPECT_TRUE(data.Exists("Tarnhold.Stat"));
}

// The Home Page and Data Folder buttons clicked as a user clicks them, with
// an opener that finds nothing to open the page with: an error box comes up
// (the window goes on).
TEST_F(UnderXvfb, HomePageWithoutABrowserSaysSoInABox) {
  TempFolder data, bin;
  data.Write("fileserversettings.lst", "[mainsettings]\r\nport=0\r\n");
  bin.Write("xdg-open", "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(bin.Path() + "xdg-open", std::filesystem::perms::owner_all);
  Env env = X();
  env["PATH"] = bin.Path() + ":/usr/bin:/bin";
  Child tarnhold({TARNHOLD_BIN, "--data-dir", data.Path()}, env, data.Path() + "err");
  ASSERT_TRUE(tarnhold.Started());
  const std::string window = desktop_->ManagedWindow("Tarnhold");
  ASSERT_FALSE(window.empty()) << data.Read("err");
  ASSERT_TRUE(Eventually([&] { return desktop_->Viewable(window); }));
  const auto at = desktop_->Geometry(window);
  ASSERT_TRUE(at);

  // Where the About page's tab and its buttons are: the same window, laid
  // out offscreen at the real one's size.
  QPoint aboutTab, buttons[2];
  {
    TempFolder other;
    other.Write("fileserversettings.lst", "[mainsettings]\r\nport=0\r\n");
    TServerApp app;
    std::string error;
    ASSERT_TRUE(app.Claim(other.Path(), &error)) << error;
    TMainWindow drawn(app, std::make_unique<FakeTrayShell>());
    drawn.RefreshTimer().stop();
    drawn.resize(at->Width, at->Height);
    drawn.show();
    QApplication::processEvents();
    QTabBar* tabs = drawn.Pages()->tabBar();
    aboutTab = tabs->mapTo(&drawn, tabs->tabRect(3).center());
    drawn.Pages()->setCurrentIndex(3);
    QApplication::processEvents();
    int i = 0;
    for (QWidget* b : {static_cast<QWidget*>(drawn.HomePageButton()),
                       static_cast<QWidget*>(drawn.DataFolderButton())})
      buttons[i++] = b->mapTo(&drawn, b->rect().center());
    drawn.FormDestroy();
  }

  desktop_->Click(at->X + aboutTab.x(), at->Y + aboutTab.y());
  for (const QPoint& button : buttons) {
    desktop_->Click(at->X + button.x(), at->Y + button.y());
    // The box over the window: a managed window of the program's own.
    std::string box;
    ASSERT_TRUE(Eventually([&] {
      for (const std::string& id : desktop_->Search({"--pid", std::to_string(tarnhold.Pid())}))
        if (id != window && Listed(id)) box = id;
      return !box.empty();
    })) << "no box; stderr: " << data.Read("err");
    Run({"xdotool", "windowactivate", "--sync", box});
    Run({"xdotool", "key", "Return"});
    EXPECT_TRUE(Eventually([&] { return !Listed(box); })) << "the box closed";
    ASSERT_TRUE(tarnhold.Running());
  }
  tarnhold.Signal(SIGTERM);
  const std::optional<int> status = tarnhold.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status && WIFEXITED(*status)) << data.Read("err");
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}
