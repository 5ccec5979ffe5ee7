// Packaged apart, lodestar and vantor without Qt start their window program
// (of lodestar-desktop, vantor-desktop) when a window is asked for, and say
// which package is missing when it is not installed. These builds hand the
// window to a path in the build folder this test fills and empties.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/programs/run_program.h"

namespace {

TProgramRun RunWithoutDisplay(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> line = {"-i", "PATH=/usr/bin:/bin", "LANG=C.UTF-8", program};
  line.insert(line.end(), args.begin(), args.end());
  return RunThroughEnv(line);
}

// A stand-in window program that shows the arguments it was given.
void WriteEchoProgram(const std::string& path) {
  std::ofstream(path) << "#!/bin/sh\necho \"window:$#:$*\"\nexit 7\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

struct TProgram {
  const char* Name;
  const char* Launcher;  // without Qt, handing its window to Window
  const char* Window;
  const char* RealWindow;  // the window build's program
  std::vector<std::string> WindowArgs;
  std::vector<std::string> CommandArgs;  // never a window
  const char* NotInstalled;
  const char* NoDisplay;
};

const std::vector<TProgram>& Programs() {
  static const std::vector<TProgram> programs = {
      {"lodestar", LODESTAR_LAUNCHER, LODESTAR_WINDOW, LODESTAR_BIN,
       {"127.0.0.1", "4995", "App", "setup.exe"},
       {"--version"},
       "lodestar: the window is not installed (package lodestar-desktop); use --unattended to "
       "update without a window\n",
       "lodestar: no display (DISPLAY is not set); use --unattended to update without a "
       "window\n"},
      {"vantor", VANTOR_LAUNCHER, VANTOR_WINDOW, VANTOR_BIN,
       {},
       {"--version"},
       "vantor: the window is not installed (package vantor-desktop); ask without a window "
       "with \"vantor request\"\n",
       "vantor: no display (DISPLAY is not set); ask without a window with \"vantor "
       "request\"\n"},
  };
  return programs;
}

}  // namespace

TEST(Programs, WithoutQtTheyHandTheWindowToItsPackage) {
  for (const TProgram& p : Programs()) {
    SCOPED_TRACE(p.Name);
    const std::filesystem::path folder = std::filesystem::path(p.Window).parent_path();
    std::filesystem::remove_all(folder);

    // Not installed: one line naming the package, exit 2.
    TProgramRun run = RunWithoutDisplay(p.Launcher, p.WindowArgs);
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, p.NotInstalled);

    // Installed: started in its place with the same arguments.
    std::filesystem::create_directories(folder);
    WriteEchoProgram(p.Window);
    run = RunWithoutDisplay(p.Launcher, p.WindowArgs);
    std::string joined;
    for (const std::string& a : p.WindowArgs) joined += (joined.empty() ? "" : " ") + a;
    EXPECT_EQ(run.Code, 7);
    EXPECT_EQ(run.Out, "window:" + std::to_string(p.WindowArgs.size()) + ":" + joined + "\n");
    EXPECT_EQ(run.Err, "");

    // What the command line does itself never starts the window.
    run = RunWithoutDisplay(p.Launcher, p.CommandArgs);
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(run.Out.find("window:"), std::string::npos) << run.Out;

    // There but not a program: the reason, exit 1.
    std::filesystem::permissions(p.Window, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
    run = RunWithoutDisplay(p.Launcher, p.WindowArgs);
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Err, std::string(p.Name) + ": cannot start the window program " + p.Window +
                           ": Permission denied\n");

    // The real window program, which explains that there is no display.
    std::filesystem::remove(p.Window);
    std::filesystem::create_symlink(p.RealWindow, p.Window);
    run = RunWithoutDisplay(p.Launcher, p.WindowArgs);
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Err, p.NoDisplay);

    std::filesystem::remove_all(folder);
  }
}
