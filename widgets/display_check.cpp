/*
 * Finds a Qt platform that a window can open on by trying the display servers directly.
 * FindDisplay walks the candidates in order, taken from QT_QPA_PLATFORM or else a default list,
 * and picks the first that answers. X is probed with a real xcb connection, Wayland by connecting
 * to its socket. Nothing is cached, so each call reads the environment and probes afresh.
 */
#include "widgets/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/filedescriptor.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool XcbReachable() {
  if (Env("DISPLAY").empty()) return false;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect reports failure through the connection object, which has to be disconnected even
  // then.
  const bool ok = c && xcb_connection_has_error(c) == 0;
  if (c) xcb_disconnect(c);
  return ok;
}

// Where a Wayland client would connect: $WAYLAND_DISPLAY (default
// "wayland-0") below $XDG_RUNTIME_DIR unless it is a full path.
bool WaylandReachable() {
  if (!Env("WAYLAND_SOCKET").empty()) return true;
  std::string name = Env("WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  if (name[0] != '/') {
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    name = runtime + "/" + name;
  }
  sockaddr_un addr{};
  // The cleared struct supplies the path's terminating zero, so one byte must stay free: hence >=
  // and not >.
  if (name.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.c_str(), name.size());
  const TFileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd && connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool WaylandPluginInstalled() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  return !platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty();
}

// Empty entries are dropped: "a;;b" gives "a" and "b", and an empty list gives nothing.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(';', start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool FindDisplay(std::string& platform, std::string& why) {
  platform.clear();
  const std::string asked = Env("QT_QPA_PLATFORM");
  std::vector<std::string> candidates = Split(asked);
  if (candidates.empty()) {
    // Wayland comes first, but only with its plugin present: without it Qt could not use even a
    // reachable compositor.
    if (WaylandPluginInstalled()) candidates.push_back("wayland");
    candidates.push_back("xcb");
  }
  for (const std::string& c : candidates) {
    const std::string name = c.substr(0, c.find(':'));  // "xcb:option" names xcb
    if (name == "xcb") {
      if (XcbReachable()) {
        platform = c;
        return true;
      }
    } else if (name.rfind("wayland", 0) == 0) {
      if (WaylandReachable()) {
        platform = c;
        return true;
      }
    } else {
      platform = c;
      return true;
    }
  }
  if (asked.empty())
    why = Env("DISPLAY").empty() ? "no display (DISPLAY is not set)"
                                 : "cannot open the display " + Env("DISPLAY");
  else
    why = "cannot open a display for the platform " + asked;
  return false;
}
