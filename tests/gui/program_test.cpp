// The real tarnhold program without --headless: what it does without a
// display, and under a real X server with a window manager but no
// notification area.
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

#include "gui_test_util.h"
#include "platform/inifile.h"

extern char** environ;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;  // nullopt: removed

// The current environment with some variables changed or removed.
std::vector<std::string> EnvironmentWith(const Env& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!changes.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// A child process; its standard error and output go to files or nowhere.
class Child {
 public:
  // Descriptors without close-on-exec (a pipe end) are passed on.
  Child(const std::vector<std::string>& args, const Env& env, const std::string& errFile = "",
        const std::string& outFile = "") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> a = args, e = EnvironmentWith(env);
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (posix_spawn(&FPid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (FPid > 0 && !FStatus) {
      kill(FPid, SIGKILL);
      Wait(std::chrono::seconds(30));
    }
  }
  bool Started() const { return FPid > 0; }
  void Signal(int sig) { kill(FPid, sig); }
  // The wait status once the child ended, nothing when it still runs after
  // the time given.
  std::optional<int> Wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!FStatus) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FStatus = status;
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return FStatus;
  }

 private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
};

// Runs a program to its end; its standard output.
std::string Output(const std::vector<std::string>& args, const Env& env) {
  TempFolder tmp;
  Child child(args, env, "", tmp.Path() + "out");
  if (!child.Started() || !child.Wait(std::chrono::seconds(60))) return {};
  return tmp.Read("out");
}

}  // namespace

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
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"}) {
      if (FindProgram(tool).empty())
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs xvfb, "
                     << "openbox, xdotool and x11-utils)";
    }
    // Xvfb picks a free display itself and writes its number to a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{FindProgram("Xvfb"), "-displayfd", fd, "-screen", "0",
                                 "1280x800x24", "-nolisten", "tcp"},
        Env{});
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0) {
      char ch;
      if (read(fds[0], &ch, 1) != 1 || ch == '\n') break;
      number += ch;
    }
    close(fds[0]);
    if (number.empty()) GTEST_SKIP() << "Xvfb did not start";
    display_ = ":" + number;
    wm_ = std::make_unique<Child>(std::vector<std::string>{FindProgram("openbox"), "--sm-disable"},
                                  X());
    // A window mapped while the window manager is still starting can be
    // lost by it; a desktop session starts its programs after the manager.
    if (!Eventually([&] {
          return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                 std::string::npos;
        }))
      GTEST_SKIP() << "openbox did not start";
  }
  void TearDown() override {
    wm_.reset();
    xvfb_.reset();
  }
  Env X() const {
    return {{"DISPLAY", display_},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }
  std::string Run(std::vector<std::string> args) {
    args[0] = FindProgram(args[0]);
    return Output(args, X());
  }
  // Polls until the check holds; false when it never did.
  template <class F>
  bool Eventually(F check) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string WmState(const std::string& id) { return Run({"xprop", "-id", id, "WM_STATE"}); }
  bool Listed(const std::string& id) {
    const std::string list = Run({"xprop", "-root", "_NET_CLIENT_LIST"});
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(id));
    return list.find(hex) != std::string::npos;
  }

  std::unique_ptr<Child> xvfb_, wm_;
  std::string display_;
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
