#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/inifile.h"
#include "server/state/settings.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.Path();
    file_ = dir_ + "/fileserversettings.lst";
    backup_ = file_ + ".BAK";
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  testutil::TempDir temp_;
  std::string dir_, file_, backup_;
};

}  // namespace

TEST_F(SettingsTest, AnEmptyFolderGivesTheDefaultsAndWritesNothing) {
  InitSettings(dir_);  // without the trailing '/'
  EXPECT_EQ(GetPath(), dir_ + "/");
  EXPECT_EQ(GetPort(), 4995);
  EXPECT_FALSE(GetStartOnStartup());
  EXPECT_FALSE(GetStartMinimized());
  EXPECT_EQ(GetLogMaxLines(), 500);
  EXPECT_EQ(GetLogFile(), dir_ + "/fileserverlog.txt");
  EXPECT_EQ(GetClients(), 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SettingsTest, TheFirstSaveCreatesTheFileAndTheSecondTheBackup) {
  InitSettings(dir_ + "/");
  SetPort(5000);
  SetStartOnStartup(true);
  SetLogFile("/var/log/tarnhold.txt");
  ASSERT_TRUE(SaveSettings());
  const std::string first = Read(file_);
  EXPECT_EQ(first,
            "[mainsettings]\r\nport=5000\r\nstartonstartup=1\r\nstartminimized=0\r\n"
            "logmaxlines=500\r\nlogfile=/var/log/tarnhold.txt\r\n");
  EXPECT_FALSE(fs::exists(backup_));

  SetLogMaxLines(80);
  ASSERT_TRUE(DoneSettings());
  EXPECT_EQ(Read(backup_), first);
  EXPECT_NE(Read(file_).find("logmaxlines=80\r\n"), std::string::npos);

  InitSettings(dir_);
  EXPECT_EQ(GetPort(), 5000);
  EXPECT_TRUE(GetStartOnStartup());
  EXPECT_EQ(GetLogMaxLines(), 80);
  EXPECT_EQ(GetLogFile(), "/var/log/tarnhold.txt");
}

TEST_F(SettingsTest, ADeletedFileIsRestoredFromItsBackup) {
  Write(backup_, "[mainsettings]\r\nport=6001\r\nstartminimized=1\r\n");
  InitSettings(dir_);
  EXPECT_EQ(GetPort(), 6001);
  EXPECT_TRUE(GetStartMinimized());
  EXPECT_EQ(Read(file_), Read(backup_));
}

TEST_F(SettingsTest, APresentButDamagedFileIsReadAsItIs) {
  Write(file_, "[mainsettings]\r\nport=forty\r\nlogmaxlines=0x20\r\nstartonstartup=yes\r\n");
  Write(backup_, "[mainsettings]\r\nport=6001\r\n");
  InitSettings(dir_);
  EXPECT_EQ(GetPort(), 4995);  // not a number
  EXPECT_EQ(GetLogMaxLines(), 32);
  EXPECT_FALSE(GetStartOnStartup());
}

TEST_F(SettingsTest, SavingKeepsTheWindowSections) {
  Write(file_,
        "[settingwindow]\r\nleft=10\r\ntop=20\r\n[mainsettings]\r\nport=1\r\n"
        "[heaedereditorwindow]\r\nleft=3\r\n[headereditorwindow]\r\ntop=4\r\n");
  InitSettings(dir_);
  SetPort(4996);
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(Read(file_),
            "[settingwindow]\r\nleft=10\r\ntop=20\r\n[mainsettings]\r\nport=4996\r\n"
            "startonstartup=0\r\nstartminimized=0\r\nlogmaxlines=500\r\n"
            "logfile=fileserverlog.txt\r\n"
            "[heaedereditorwindow]\r\nleft=3\r\n[headereditorwindow]\r\ntop=4\r\n");
}

// The update server and its release key are the operator's to set in the
// file; the window only reads them, and a save leaves them where they stand.
TEST_F(SettingsTest, TheUpdateServerIsReadFromTheFileAndKept) {
  struct Case {
    const char* File;
    const char* Host;
    int32_t Port;
    const char* Key;
  } cases[] = {
      {"", "localhost", 4995, ""},
      {"[mainsettings]\r\nupdatehost=\r\nupdateport=0\r\n", "localhost", 4995, ""},
      {"[mainsettings]\r\nupdateport=65536\r\n", "localhost", 4995, ""},
      {"[mainsettings]\r\nupdateport=-1\r\n", "localhost", 4995, ""},
      {"[mainsettings]\r\nupdatehost= updates.example.org \r\nupdateport=65535\r\n"
       "updatepublickey=\"Zm9v\"\r\n",
       "updates.example.org", 65535, "Zm9v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    fs::remove(file_);
    if (*c.File) Write(file_, c.File);
    InitSettings(dir_);
    EXPECT_EQ(GetUpdateHost(), c.Host);
    EXPECT_EQ(GetUpdatePort(), c.Port);
    EXPECT_EQ(GetUpdatePublicKey(), c.Key);
  }
  ASSERT_TRUE(SaveSettings());
  InitSettings(dir_);
  EXPECT_EQ(GetUpdateHost(), "updates.example.org");
  EXPECT_EQ(GetUpdatePort(), 65535);
  EXPECT_EQ(GetUpdatePublicKey(), "Zm9v");
}

TEST_F(SettingsTest, AFolderThatCannotBeWrittenMakesTheSaveFail) {
  InitSettings(dir_ + "/missing");
  EXPECT_FALSE(SaveSettings());
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

// The shut-down writes the file only when the run changed a value, and then
// only that value: what the operator edited on disk meanwhile stays.
TEST_F(SettingsTest, TheShutDownWritesOnlyWhatTheRunChanged) {
  const std::string original =
      "[mainsettings]\r\nport=4995\r\nlogmaxlines=77\r\n; the operator's note\r\n";
  const std::string edited = "[mainsettings]\r\nport=4995\r\nlogmaxlines=1234\r\n";
  struct Case {
    const char* Name;
    std::function<void()> Run;
    std::string Expected;  // the file after the shut-down
  } cases[] = {
      {"nothing changed", [] {}, edited},
      {"the dialog shows the values again", [] { SetPort(GetPort()); SetLogMaxLines(77); },
       edited},
      {"the port changed", [] { SetPort(4996); },
       "[mainsettings]\r\nport=4996\r\nlogmaxlines=1234\r\n"},
      {"a start option changed", [] { SetStartMinimized(true); },
       edited + "startminimized=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(backup_);
    Write(file_, original);
    InitSettings(dir_);
    Write(file_, edited);  // while the server runs
    c.Run();
    ASSERT_TRUE(DoneSettings());
    EXPECT_EQ(Read(file_), c.Expected);
    EXPECT_EQ(fs::exists(backup_), c.Expected != edited);
  }
}

TEST_F(SettingsTest, TheFirstShutDownCreatesTheFileWithTheStoredValues) {
  InitSettings(dir_);
  SetPortOverride(6000);
  ASSERT_TRUE(DoneSettings());
  EXPECT_EQ(Read(file_),
            "[mainsettings]\r\nport=4995\r\nstartonstartup=0\r\nstartminimized=0\r\n"
            "logmaxlines=500\r\nlogfile=fileserverlog.txt\r\n");
}

// A log file in the data folder is stored by its name and read against the
// folder the settings are in: a copied folder logs into itself.
TEST_F(SettingsTest, ALogFileInTheDataFolderMovesWithTheFolder) {
  InitSettings(dir_);
  EXPECT_EQ(GetLogFile(), dir_ + "/fileserverlog.txt");
  SetLogFile(dir_ + "/requests.txt");
  ASSERT_TRUE(SaveSettings());
  EXPECT_NE(Read(file_).find("logfile=requests.txt\r\n"), std::string::npos) << Read(file_);

  const std::string copy = dir_ + "/copy";
  fs::create_directory(copy);
  fs::copy_file(file_, copy + "/fileserversettings.lst");
  InitSettings(copy);
  EXPECT_EQ(GetLogFile(), copy + "/requests.txt");

  struct Case {
    std::string Set;     // what the operator chose
    std::string Stored;  // what the file holds
  } cases[] = {
      {"/var/log/t.txt", "/var/log/t.txt"},
      {copy + "/logs/t.txt", copy + "/logs/t.txt"},  // a folder of its own stays whole
      {"", ""},                                      // no log file
  };
  for (const Case& c : cases) {
    SetLogFile(c.Set);
    ASSERT_TRUE(SaveSettings());
    const TIniFile ini(copy + "/fileserversettings.lst");
    EXPECT_EQ(ini.ReadString("mainsettings", "logfile", "?"), c.Stored) << c.Set;
    InitSettings(copy);
    EXPECT_EQ(GetLogFile(), c.Set);
  }
}

// Command-line values hold for one run: in force while it lasts, never
// written, and replaced by a value the operator sets during the run.
TEST_F(SettingsTest, OneOffValuesAreUsedButNeverWritten) {
  Write(file_, "[mainsettings]\r\nport=4995\r\nlisten=127.0.0.1, [::1]\r\ndrainseconds=5\r\n");
  InitSettings(dir_);
  EXPECT_EQ(GetListenAddresses(), (std::vector<std::string>{"127.0.0.1", "[::1]"}));
  EXPECT_EQ(GetDrainSeconds(), 5);
  SetPortOverride(6000);
  SetListenOverride({"::1"});
  SetDrainOverride(0);
  EXPECT_EQ(GetPort(), 6000);
  EXPECT_EQ(GetListenAddresses(), (std::vector<std::string>{"::1"}));
  EXPECT_EQ(GetDrainSeconds(), 0);

  SetPort(6000);  // a settings dialog showing the port in force
  ASSERT_TRUE(SaveSettings());
  InitSettings(dir_);
  EXPECT_EQ(GetPort(), 4995);
  EXPECT_EQ(GetListenAddresses().size(), 2u);
  EXPECT_EQ(GetDrainSeconds(), 5);

  SetPortOverride(6000);
  SetPort(6001);  // the operator picks another port: it is stored and used
  EXPECT_EQ(GetPort(), 6001);
  ASSERT_TRUE(DoneSettings());
  InitSettings(dir_);
  EXPECT_EQ(GetPort(), 6001);
}

TEST(SettingsValues, ListenValuesAndDrainTimes) {
  struct Case {
    const char* Value;
    std::vector<std::string> Addresses;
  } cases[] = {
      {"", {}},
      {" , ", {}},
      {"0.0.0.0", {"0.0.0.0"}},
      {"127.0.0.1,::1", {"127.0.0.1", "::1"}},
      {"[fe80::1%eth0] host.example.org\t10.0.0.1", {"[fe80::1%eth0]", "host.example.org", "10.0.0.1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitListenValue(c.Value), c.Addresses) << c.Value;

  const testutil::TempDir tmp;
  const std::string& dir = tmp.Path();
  for (auto [text, seconds] : {std::pair{"", 30}, {"drainseconds=0", 0}, {"drainseconds=-4", 30},
                               {"drainseconds=soon", 30}, {"drainseconds=600", 600}}) {
    std::ofstream(dir + "/fileserversettings.lst") << "[mainsettings]\r\n" << text << "\r\n";
    InitSettings(dir);
    EXPECT_EQ(GetDrainSeconds(), seconds) << text;
  }
}

// SIGHUP: the log file and its limit are read again; the rest stays.
TEST_F(SettingsTest, AReloadReadsTheLogSettingsAgain) {
  Write(file_, "[mainsettings]\r\nport=5000\r\nlogmaxlines=10\r\n");
  InitSettings(dir_);
  Write(file_, "[mainsettings]\r\nport=5001\r\nlogmaxlines=20\r\nlogfile=/var/log/t.txt\r\n");
  ReloadLiveSettings();
  EXPECT_EQ(GetPort(), 5000);
  EXPECT_EQ(GetLogMaxLines(), 20);
  EXPECT_EQ(GetLogFile(), "/var/log/t.txt");
  // What was read is what the file holds: nothing to write at the end.
  ASSERT_TRUE(DoneSettings());
  EXPECT_FALSE(fs::exists(backup_));
}

TEST(SettingsFolder, TheDefaultDataFolderIsTheProgramsFolder) {
  const std::string folder = DefaultDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(fs::path(folder), fs::canonical("/proc/self/exe").parent_path() / "");
}

TEST(SettingsFolder, AnInstalledProgramKeepsItsFilesInTheUsersDataFolder) {
  const testutil::TempDir tmp;
  const std::string dir = tmp.Path() + "/";
  const testutil::EnvGuard data("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(DataFolderFor(dir), dir);
  EXPECT_EQ(DataFolderFor("/usr/bin/"), "/srv/data/tarnhold/");
  EXPECT_EQ(DataFolderFor("/usr/local/bin/"), "/srv/data/tarnhold/");
  // Not absolute: ignored. The guards put the old values back in turn.
  const testutil::EnvGuard relative("XDG_DATA_HOME", "relative");
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    EXPECT_EQ(DataFolderFor("/usr/bin/"), std::string(home) + "/.local/share/tarnhold/");
  }
  if (geteuid() != 0) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(DataFolderFor(dir), dir);
  }
  fs::permissions(dir, fs::perms::owner_all);  // so that the folder can be removed
}

// The commands that ask a running server look in the service's folder when
// the program is installed and the caller may enter that folder; anyone
// else, and a program run from its build folder, keeps the usual folder.
TEST(CommandDataFolder, TheServiceFolderWhenInstalledAndOpen) {
  const testutil::TempDir tmp;
  const std::string service = tmp.Dir("service") + "/";
  const std::string build = tmp.Dir("build") + "/";
  const testutil::EnvGuard data("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(CommandDataFolderFor("/usr/bin/", service), service);
  EXPECT_EQ(CommandDataFolderFor(build, service), build);
  EXPECT_EQ(CommandDataFolderFor("/usr/bin/", tmp.Path() + "/missing/"), "/srv/data/tarnhold/");
  if (geteuid() != 0) {
    fs::permissions(service, fs::perms::none);
    EXPECT_EQ(CommandDataFolderFor("/usr/bin/", service), "/srv/data/tarnhold/");
    fs::permissions(service, fs::perms::owner_all);
  }
  {
    const testutil::EnvGuard given("TARNHOLD_DATA_DIR", "/srv/other");
    EXPECT_EQ(CommandDataFolder(), "/srv/other/");
  }
}
