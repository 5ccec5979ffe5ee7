// A desktop of its own for tests that click as a user would: Xvfb on a
// display it picks itself, the openbox window manager and, when asked, a
// notification area (trayer). Programs run against it with an environment
// of their own; xdotool and xprop find and drive their windows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace xdesk {

using Env = std::map<std::string, std::optional<std::string>>;  // nullopt: removed

// The current environment with some variables changed or removed.
inline std::vector<std::string> EnvironmentWith(const Env& changes) {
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

inline std::string FindProgram(const std::string& name) {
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
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  void Signal(int sig) { kill(FPid, sig); }
  // Whether the child still runs (not ended and not waited for).
  bool Running() { return FPid > 0 && !Wait(std::chrono::seconds(0)); }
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
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return FStatus;
  }

 private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
};

// Polls until the check holds; false when it never did.
inline bool Eventually(const std::function<bool()>& check,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Runs a program to its end; its standard output.
inline std::string Output(const std::vector<std::string>& args, const Env& env) {
  char tmpl[] = "/tmp/tarnhold-xout-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return {};
  close(fd);
  std::string out;
  {
    Child child(args, env, "", tmpl);
    if (child.Started() && child.Wait(std::chrono::seconds(60))) {
      std::ifstream in(tmpl, std::ios::binary);
      out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::remove(tmpl);
  return out;
}

class TXvfbDesktop {
 public:
  // tray: with a notification area (trayer) at the top of the screen.
  explicit TXvfbDesktop(bool tray = false) {
    std::vector<const char*> tools = {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"};
    if (tray) tools.push_back("trayer");
    for (const char* tool : tools) {
      if (FindProgram(tool).empty()) {
        FWhy = std::string(tool) +
               " is not installed (scripts/install-deps installs xvfb, openbox, xdotool, "
               "x11-utils and trayer)";
        return;
      }
    }
    // Xvfb picks a free display itself and writes its number to a pipe.
    int fds[2];
    if (pipe(fds) != 0) {
      FWhy = "no pipe";
      return;
    }
    const std::string fd = std::to_string(fds[1]);
    FXvfb = std::make_unique<Child>(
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
    if (number.empty()) {
      FWhy = "Xvfb did not start";
      return;
    }
    FDisplay = ":" + number;
    FWm = std::make_unique<Child>(std::vector<std::string>{FindProgram("openbox"), "--sm-disable"},
                                  X());
    // A window mapped while the window manager is still starting can be
    // lost by it; a desktop session starts its programs after the manager.
    if (!Eventually([&] {
          return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                 std::string::npos;
        })) {
      FWhy = "openbox did not start";
      return;
    }
    if (tray) {
      FTray = std::make_unique<Child>(
          std::vector<std::string>{FindProgram("trayer"), "--edge", "top", "--align", "right",
                                   "--widthtype", "pixel", "--width", "120", "--height", "32",
                                   "--SetDockType", "true", "--expand", "false"},
          X());
      // The notification area is there once its window is.
      if (!Eventually([&] {
            return !Run({"xdotool", "search", "--onlyvisible", "--class", "trayer"}).empty();
          })) {
        FWhy = "trayer did not start";
        return;
      }
    }
    FReady = true;
  }
  ~TXvfbDesktop() {
    FTray.reset();
    FWm.reset();
    FXvfb.reset();
  }
  TXvfbDesktop(const TXvfbDesktop&) = delete;
  TXvfbDesktop& operator=(const TXvfbDesktop&) = delete;

  // Whether the desktop is up; otherwise why not.
  bool Ready() const { return FReady; }
  const std::string& Why() const { return FWhy; }
  const std::string& Display() const { return FDisplay; }

  // The environment of a program on this desktop.
  Env X() const {
    return {{"DISPLAY", FDisplay},
            {"QT_QPA_PLATFORM", "xcb"},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_SCALE_FACTOR", std::nullopt}};
  }
  // Runs a tool (found on PATH) on this desktop to its end; its output.
  std::string Run(std::vector<std::string> args) const {
    args[0] = FindProgram(args[0]);
    return Output(args, X());
  }

  // The window ids xdotool finds for its arguments, one per line.
  std::vector<std::string> Search(const std::vector<std::string>& query) const {
    std::vector<std::string> args = {"xdotool", "search"};
    args.insert(args.end(), query.begin(), query.end());
    const std::string ids = Run(args);
    std::vector<std::string> found;
    for (size_t at = 0; at < ids.size();) {
      const size_t end = ids.find('\n', at);
      const std::string one = ids.substr(at, end - at);
      if (!one.empty()) found.push_back(one);
      at = end == std::string::npos ? ids.size() : end + 1;
    }
    return found;
  }
  // Whether the window manager lists a window (a top-level it manages).
  bool Listed(const std::string& id) const {
    const std::string list = Run({"xprop", "-root", "_NET_CLIENT_LIST"});
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(id));
    return list.find(hex) != std::string::npos;
  }
  // The managed top-level window titled exactly `title`, once there.
  std::string ManagedWindow(const std::string& title) const {
    std::string id;
    Eventually([&] {
      for (const std::string& one : Search({"--name", "^" + title + "$"}))
        if (Listed(one)) id = one;
      return !id.empty();
    });
    return id;
  }
  std::string WmState(const std::string& id) const {
    return Run({"xprop", "-id", id, "WM_STATE"});
  }
  bool Iconic(const std::string& id) const {
    return WmState(id).find("Iconic") != std::string::npos;
  }
  bool Viewable(const std::string& id) const {
    return WmState(id).find("Normal") != std::string::npos &&
           Run({"xwininfo", "-id", id}).find("IsViewable") != std::string::npos;
  }
  struct TRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
  };
  // Where a window is on the screen.
  std::optional<TRect> Geometry(const std::string& id) const {
    const std::string info = Run({"xwininfo", "-id", id});
    TRect r;
    const auto field = [&](const char* name, int& v) {
      const size_t at = info.find(name);
      if (at == std::string::npos) return false;
      v = std::atoi(info.c_str() + at + std::strlen(name));
      return true;
    };
    if (!field("Absolute upper-left X:", r.X) || !field("Absolute upper-left Y:", r.Y) ||
        !field("Width:", r.Width) || !field("Height:", r.Height))
      return std::nullopt;
    return r;
  }
  // Moves the pointer to a point of the screen and clicks there: button 1
  // left, 3 right; clicks 2 for a double click.
  void Click(int x, int y, int button = 1, int clicks = 1) const {
    Run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    Run({"xdotool", "click", "--repeat", std::to_string(clicks), "--delay", "80",
         std::to_string(button)});
  }
  // The visible windows of a process that the window manager does not
  // manage: a tray icon, an open menu.
  std::vector<std::string> UnmanagedWindows(pid_t pid) const {
    std::vector<std::string> found;
    for (const std::string& id : Search({"--onlyvisible", "--pid", std::to_string(pid)}))
      if (!Listed(id)) found.push_back(id);
    return found;
  }

 private:
  bool FReady = false;
  std::string FWhy;
  std::string FDisplay;
  std::unique_ptr<Child> FXvfb, FWm, FTray;
};

}  // namespace xdesk
