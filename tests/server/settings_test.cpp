#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/settings.h"

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn_settings_XXXXXX";
    dir_ = mkdtemp(tmpl);
    file_ = dir_ + "/fileserversettings.lst";
    backup_ = file_ + ".BAK";
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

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
            "logfile=" +
                dir_ +
                "/fileserverlog.txt\r\n"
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

TEST(SettingsFolder, TheDefaultDataFolderIsTheProgramsFolder) {
  const std::string folder = DefaultDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(fs::path(folder), fs::canonical("/proc/self/exe").parent_path() / "");
}
