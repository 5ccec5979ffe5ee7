// The lodestar program's window on a real X server with a window manager,
// minimised and restored as a user would: the update session runs once per
// showing of the window, never again on its way back from the task bar.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/scripted_peer.h"
#include "tests/support/testutil.h"
#include "tests/support/xvfb_desktop.h"

using namespace xdesk;

namespace {

// The managed windows titled `title`: the program's window and the boxes it
// opens over it (which name it as the window they belong to).
struct TWindows {
  std::string Main;
  std::vector<std::string> Boxes;
};
TWindows WindowsTitled(const TXvfbDesktop& desktop, const std::string& title) {
  std::vector<std::pair<std::string, std::string>> found;  // id, the window it belongs to
  for (const std::string& id : desktop.Search({"--name", "^" + title + "$"})) {
    if (!desktop.Listed(id)) continue;
    const std::string owner = desktop.Run({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
    const size_t hex = owner.find("0x");
    found.emplace_back(id, hex == std::string::npos
                               ? ""
                               : std::to_string(std::stoul(owner.substr(hex), nullptr, 16)));
  }
  TWindows w;
  for (const auto& [id, owner] : found) {
    bool overAnother = false;
    for (const auto& other : found) overAnother = overAnother || other.first == owner;
    if (overAnother)
      w.Boxes.push_back(id);
    else
      w.Main = id;
  }
  return w;
}

}  // namespace

TEST(LodestarOnADesktop, MinimiseAndRestoreNeverRunTheSessionAgain) {
  TXvfbDesktop desktop;
  if (!desktop.Ready()) GTEST_SKIP() << desktop.Why();

  // A server with a message for the product: the session shows it in a box
  // and waits there. Every session asks for the message first; every other
  // request is answered "file not found", which ends the session.
  std::atomic<int> sessions{0}, requests{0};
  TScriptedPeer server([&](int fd) {
    TScriptedPeer::ReadLine(fd);
    const std::string word = TScriptedPeer::ReadLine(fd);
    TScriptedPeer::ReadLine(fd);
    ++requests;
    if (word == "GETMESSAGE") {
      ++sessions;
      TScriptedPeer::Send(fd, "YES\r\nBrindle 2.0 is out\r\n\r\n");
    } else {
      TScriptedPeer::Send(fd, "FNF\r\n");
    }
    TScriptedPeer::WaitForClose(fd);
  });

  // A copy of the program in a folder of its own, its settings beside it.
  testutil::TempDir install;
  const std::string program = install.Path() + "/lodestar";
  std::filesystem::copy_file(LODESTAR_BIN, program);
  const std::string product = install.File("brindle", "the product");
  Env env = desktop.X();
  env["HOME"] = install.Path();
  const std::string err = install.Path() + "/err";
  Child lodestar({program, "Brindle Update", "127.0.0.1", std::to_string(server.Port()), "App",
                  "setup.run", "", product},
                 env, err);
  ASSERT_TRUE(lodestar.Started());
  TWindows w;
  ASSERT_TRUE(Eventually([&] {
    w = WindowsTitled(desktop, "Brindle Update");
    return !w.Main.empty() && w.Boxes.size() == 1;
  })) << "the window and the message box; " << testutil::ReadAll(err);
  EXPECT_EQ(sessions, 1);

  const auto minimiseAndRestore = [&] {
    desktop.Run({"xdotool", "windowminimize", w.Main});
    ASSERT_TRUE(Eventually([&] { return desktop.Iconic(w.Main); })) << "minimised";
    desktop.Run({"xdotool", "windowactivate", w.Main});
    ASSERT_TRUE(Eventually([&] { return desktop.Viewable(w.Main); })) << "restored";
  };
  // During the session, while its message box waits for the user.
  minimiseAndRestore();
  // Another session would ask the server at once.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(sessions, 1) << "restored during the session";

  // The user reads the message and presses Enter on its OK button; the
  // session goes on to its end.
  const std::string box = WindowsTitled(desktop, "Brindle Update").Boxes.at(0);
  desktop.Run({"xdotool", "windowactivate", "--sync", box});
  desktop.Run({"xdotool", "key", "Return"});
  ASSERT_TRUE(Eventually([&] { return WindowsTitled(desktop, "Brindle Update").Boxes.empty(); }))
      << "the box closed";
  ASSERT_TRUE(Eventually([&] { return requests >= 2; })) << "the session went on";

  // After the session.
  minimiseAndRestore();
  minimiseAndRestore();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(sessions, 1) << "restored after the session";
  EXPECT_TRUE(WindowsTitled(desktop, "Brindle Update").Boxes.empty()) << "no box came back";
  EXPECT_TRUE(lodestar.Running()) << testutil::ReadAll(err);
}
