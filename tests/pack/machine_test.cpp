// Starting with the system through the autostart folder, and the machine
// facts and web page opener of the tools component.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pack/Vela_registry.h"
#include "pack/Vela_tools.h"
#include "tests/support/testutil.h"

using testutil::EnvGuard;
using testutil::ReadAll;
using testutil::StandInOpener;
using testutil::TempDir;

namespace {

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The list is split at colons, and the first part starting with a slash wins once its trailing
// slashes are dropped: "::/third//" passes over two empty parts and gives "/third/autostart".
// Unset, empty and purely relative lists all fall back to /etc/xdg.
TEST(Registry, AutostartFolderIsTheFirstAbsoluteConfigDir) {
  const struct {
    std::optional<std::string> dirs;
    std::string folder;
  } cases[] = {
      {std::nullopt, "/etc/xdg/autostart"},
      {"", "/etc/xdg/autostart"},
      {"/opt/conf:/etc/xdg", "/opt/conf/autostart"},
      {"relative:/second/", "/second/autostart"},
      {"::/third//", "/third/autostart"},
      {"only/relative", "/etc/xdg/autostart"},
  };
  for (const auto& c : cases) {
    // The guard lives for one pass of the loop, so each case sets the variable afresh.
    EnvGuard env("XDG_CONFIG_DIRS", c.dirs);
    EXPECT_EQ(SystemAutostartFolder(), c.folder) << c.dirs.value_or("(unset)");
  }
}

TEST(Registry, AddCheckAndRemoveAnEntry) {
  TempDir tmp;
  const std::string config = tmp.Path() + "/xdg";  // does not exist yet
  // The temporary folder comes first in the list, so the entry is written there and /etc/xdg stays
  // untouched.
  EnvGuard env("XDG_CONFIG_DIRS", config + ":/etc/xdg");
  const std::string entry = config + "/autostart/Tarnhold.desktop";
  const std::string program = tmp.File("tarnhold", "#!/bin/sh\n");
  TVela_registry reg;

  EXPECT_FALSE(reg.IsInRun("Tarnhold"));
  EXPECT_FALSE(reg.RemoveFromRun("Tarnhold"));
  // A program that does not exist is never entered, and nothing is created.
  EXPECT_FALSE(reg.AddToRun("Tarnhold", tmp.Path() + "/missing"));
  // Even the configuration folder is still absent, so the program has to be checked before any
  // folder is made.
  EXPECT_FALSE(Exists(config));

  ASSERT_TRUE(reg.AddToRun("Tarnhold", program));
  EXPECT_TRUE(reg.IsInRun("Tarnhold"));
  EXPECT_FALSE(reg.IsInRun("Other"));
  // The whole file is compared, so key order, the quotes around the program and the final newline
  // are all fixed by this test.
  EXPECT_EQ(ReadAll(entry), "[Desktop Entry]\nType=Application\nName=Tarnhold\nExec=\"" + program +
                                "\"\nTerminal=false\n");

  // A second add replaces the entry with the new program.
  const std::string moved = tmp.File("tarnhold-2", "#!/bin/sh\n");
  ASSERT_TRUE(reg.AddToRun("Tarnhold", moved));
  EXPECT_NE(ReadAll(entry).find("Exec=\"" + moved + "\"\n"), std::string::npos);

  // Arguments follow the program, each one quoted word whatever it holds.
  ASSERT_TRUE(reg.AddToRun("Tarnhold", moved, {"--data-dir", "/srv/my data/$HOME%"}));
  // In the file, $ stands behind two backslashes: quoting puts one before it and the escaping of
  // string values doubles that one. % becomes %%, as a single one would start a field code. The
  // space needs nothing more than the quotes.
  EXPECT_NE(
      ReadAll(entry).find("Exec=\"" + moved + "\" \"--data-dir\" \"/srv/my data/\\\\$HOME%%\"\n"),
      std::string::npos)
      << ReadAll(entry);

  EXPECT_TRUE(reg.RemoveFromRun("Tarnhold"));
  EXPECT_FALSE(reg.IsInRun("Tarnhold"));
  EXPECT_FALSE(Exists(entry));
  // Removing an entry that is already gone counts as failure, the same as before the first add.
  EXPECT_FALSE(reg.RemoveFromRun("Tarnhold"));
}

TEST(Registry, RelativeProgramNamesAreStoredAsFullPaths) {
  TempDir tmp;
  EnvGuard env("XDG_CONFIG_DIRS", tmp.Path() + "/xdg");
  tmp.File("prog", "");
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(tmp.Path());
  TVela_registry reg;
  const bool added = reg.AddToRun("Prog", "./prog");
  // The working folder belongs to the whole process and ASSERT_TRUE leaves the test at once on
  // failure, so the folder is put back before the result is checked.
  std::filesystem::current_path(before);
  ASSERT_TRUE(added);
  EXPECT_NE(ReadAll(tmp.Path() + "/xdg/autostart/Prog.desktop")
                .find("Exec=\"" + tmp.Path() + "/prog\"\n"),
            std::string::npos);
}

TEST(Registry, NamesThatAreNoFileNamesAreRefused) {
  TempDir tmp;
  EnvGuard env("XDG_CONFIG_DIRS", tmp.Path());
  const std::string program = tmp.File("p", "");
  TVela_registry reg;
  for (const std::string name : {"", ".", "..", "../escape", "a/b"}) {
    EXPECT_FALSE(reg.AddToRun(name, program)) << name;
    EXPECT_FALSE(reg.IsInRun(name)) << name;
    EXPECT_FALSE(reg.RemoveFromRun(name)) << name;
  }
  // From the autostart folder, "../escape" would lead one level up, to exactly this path.
  EXPECT_FALSE(Exists(tmp.Path() + "/escape.desktop"));
}

TEST(Registry, AFolderThatCannotBeMadeFailsEveryOperation) {
  TempDir tmp;
  const std::string program = tmp.File("p", "");
  // A file where the configuration folder should be: nothing can be made
  // below it, whoever runs the test.
  EnvGuard env("XDG_CONFIG_DIRS", tmp.File("blocker", ""));
  TVela_registry reg;
  EXPECT_FALSE(reg.AddToRun("Tarnhold", program));
  EXPECT_FALSE(reg.IsInRun("Tarnhold"));
  EXPECT_FALSE(reg.RemoveFromRun("Tarnhold"));
}

TEST(Registry, AReadOnlyFolderRefusesAddAndRemove) {
  // Root may write to a folder whatever its mode says, so the refusals expected below would not
  // happen.
  if (geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind root";
  TempDir tmp;
  const std::string program = tmp.File("p", "");
  const std::string locked = tmp.Dir("locked/autostart");
  EnvGuard env("XDG_CONFIG_DIRS", tmp.Path() + "/locked");
  TVela_registry reg;
  // Mode 0555 still allows listing and lookup but no creating or deleting of names. That is why
  // IsInRun can succeed below while adding and removing fail.
  chmod(locked.c_str(), 0555);
  EXPECT_FALSE(reg.AddToRun("Tarnhold", program));
  chmod(locked.c_str(), 0755);
  // The same call works once the folder is writable, which shows that the mode alone caused the
  // refusal. It also leaves an entry for the removal to fail on.
  ASSERT_TRUE(reg.AddToRun("Tarnhold", program));
  chmod(locked.c_str(), 0555);
  EXPECT_TRUE(reg.IsInRun("Tarnhold"));
  EXPECT_FALSE(reg.RemoveFromRun("Tarnhold"));
  // Write permission is given back so that the entry inside can be deleted again.
  chmod(locked.c_str(), 0755);
}

TEST(Registry, ExecArgumentFollowsTheQuotingRules) {
  const struct {
    std::string path, exec;
  } cases[] = {
      {"/usr/bin/tarnhold", R"("/usr/bin/tarnhold")"},
      {"/opt/my apps/tarnhold", R"("/opt/my apps/tarnhold")"},
      // Inside quotes ", `, $ and \ take a backslash; the string value then
      // doubles every backslash once more.
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
      {"/a\nb", R"("/a\nb")"},
  };
  // Traced for one backslash in the path: quoting makes it two, the string value makes it four. A
  // newline is written as a backslash and an n, and that backslash is not doubled.
  for (const auto& c : cases) EXPECT_EQ(DesktopExecArgument(c.path), c.exec) << c.path;
}

// The fraction is cut off, not rounded, and leading zeros go too: "0999.9" gives "999 MHz". With
// two processors listed, the first value counts. A missing or blank value gives an empty string
// without a unit.
TEST(Tools, CpuSpeedIsTheFirstValuesIntegerPart) {
  TempDir tmp;
  const struct {
    std::string cpuinfo, speed;
  } cases[] = {
      {"processor\t: 0\ncpu MHz\t\t: 2394.454\nprocessor\t: 1\ncpu MHz\t\t: 3100.000\n",
       "2394 MHz"},
      {"cpu MHz : 800\n", "800 MHz"},
      {"cpu MHz\t: 0999.9\n", "999 MHz"},
      {"processor\t: 0\nmodel name\t: some arm core\n", ""},
      {"cpu MHz\t\t: \n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CpuSpeedFrom(tmp.File("cpuinfo", c.cpuinfo)), c.speed) << c.cpuinfo;
  }
  EXPECT_EQ(CpuSpeedFrom(tmp.Path() + "/missing"), "");
  const std::string own = TVela_tools().CpuSpeed();
  // The machine running the test may not list a speed, so empty is accepted. The size check
  // demands something before the unit and keeps size() - 4 from wrapping below zero.
  EXPECT_TRUE(own.empty() || (own.size() > 4 && own.substr(own.size() - 4) == " MHz")) << own;
}

TEST(Tools, AddressesAreDottedIPv4) {
  EXPECT_EQ(HostIPv4Address("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(HostIPv4Address(""), "");
  const std::string own = TVela_tools().IPAddress();
  in_addr parsed{};
  // The address depends on the machine, so only its form is checked: inet_pton returns 1 just for
  // a valid dotted IPv4 address.
  EXPECT_TRUE(own.empty() || inet_pton(AF_INET, own.c_str(), &parsed) == 1) << own;
  TVela_tools tools;
  EXPECT_EQ(tools.CurrentUser(), "");
  EXPECT_EQ(tools.MemTotalPhysical(), 0u);
}

TEST(Tools, OpenWebPageStartsTheOpenerWithOneArgument) {
  TempDir tmp;
  const StandInOpener opener(tmp.Path());
  const struct {
    std::string address, argument;
  } cases[] = {
      {"www.example.org/products.html", "http://www.example.org/products.html"},
      {"https://example.org/a b;$(id)", "https://example.org/a b;$(id)"},
      {"HTTP://example.org", "HTTP://example.org"},
      {"--help", "http://--help"},
  };
  TVela_tools tools;
  for (const auto& c : cases) {
    ASSERT_TRUE(tools.OpenWebPage(c.address)) << c.address;
    EXPECT_EQ(opener.Next(), c.argument + "\n") << c.address;
  }
  EXPECT_FALSE(tools.OpenWebPage(""));

  // With PATH naming only an empty folder there is no opener to be found, and the call has to
  // report that by returning false.
  EnvGuard nowhere("PATH", tmp.Dir("empty"));
  EXPECT_FALSE(tools.OpenWebPage("example.org"));
}

TEST(Tools, OpenFolderHandsTheOpenerOneAbsolutePath) {
  TempDir tmp;
  const StandInOpener opener(tmp.Path());
  const std::string odd = tmp.Dir("-data; $(id)");

  const std::string before = std::filesystem::current_path();
  // The relative case is resolved against the working folder, so this must be the parent of the
  // oddly named folder.
  std::filesystem::current_path(tmp.Path());
  const struct {
    std::string folder, argument;
  } cases[] = {
      {odd + "/", odd + "/"}, {"-data; $(id)", odd},  // relative: made absolute, so never an option
  };
  // An absolute path is handed over as given, trailing slash included; the relative one gains the
  // temporary folder in front and so starts with a slash instead of a dash.
  for (const auto& c : cases) {
    ASSERT_TRUE(OpenFolder(c.folder)) << c.folder;
    EXPECT_EQ(opener.Next(), c.argument + "\n") << c.folder;
  }
  std::filesystem::current_path(before);
  EXPECT_FALSE(OpenFolder(""));
}
