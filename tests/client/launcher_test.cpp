// Starting a downloaded file: programs directly, anything else through the
// desktop's opener, and nothing of the starter's descriptors passed on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "client/launcher.h"
#include "tests/support/testutil.h"

namespace {

// Waits until a file appears (the started program runs on its own).
bool Appears(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Launcher, ProgramsRunDirectlyOtherFilesGoToTheOpener) {
  testutil::TempDir dir;
  const std::string marker = dir.Path() + "/ran";
  // A downloaded script has no execute bit yet.
  const std::string script =
      dir.File("setup.run", "#!/bin/sh\necho \"$0 $#\" > '" + marker + "'\n");
  ::chmod(script.c_str(), 0644);
  EXPECT_TRUE(IsProgramFile(script));
  std::string error;
  ASSERT_TRUE(LaunchDownloadedFile(script, &error)) << error;
  ASSERT_TRUE(Appears(marker));
  EXPECT_EQ(testutil::ReadAll(marker), script + " 0\n") << "no arguments";
  struct stat st {};
  ::stat(script.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A package goes to xdg-open, found in PATH, with the file as its one
  // argument; a name with blanks and quotes reaches it unchanged.
  const std::string bin = dir.Dir("bin");
  const std::string opened = dir.Path() + "/opened";
  const std::string opener =
      dir.File("bin/xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + opened + "'\n");
  ::chmod(opener.c_str(), 0755);
  const std::string package = dir.File("brindle 'new'.deb", "!<arch>\n");
  EXPECT_FALSE(IsProgramFile(package));
  {
    testutil::EnvGuard path("PATH", bin + ":/usr/bin:/bin");
    ASSERT_TRUE(LaunchDownloadedFile(package, &error)) << error;
  }
  ASSERT_TRUE(Appears(opened));
  EXPECT_EQ(testutil::ReadAll(opened), "1|" + package);

  {
    testutil::EnvGuard path("PATH", dir.Dir("empty"));
    EXPECT_FALSE(LaunchDownloadedFile(package, &error));
    EXPECT_NE(error.find("cannot start xdg-open"), std::string::npos) << error;
  }
  EXPECT_FALSE(LaunchDownloadedFile(dir.Path() + "/missing", &error));
}

// A started installer outlives the server; it must not keep the server's
// listening socket (or any other descriptor) open, or a restarted server
// could not listen on its port while the installer runs.
TEST(Launcher, StartedProgramInheritsNoDescriptors) {
  testutil::TempDir dir;
  // A listening socket as the network library opens it: not close-on-exec.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  constexpr int kHigh = 201;
  ASSERT_EQ(::dup2(listener, kHigh), kHigh);

  const std::string marker = dir.Path() + "/fds";
  const std::string script =
      dir.File("setup.run", "#!/bin/sh\nfor fd in 0 1 2 " + std::to_string(listener) + " " +
                                std::to_string(kHigh) +
                                "; do if [ -e /proc/$$/fd/$fd ]; then printf 'open %s;' $fd; else "
                                "printf 'closed %s;' $fd; fi; done > '" +
                                marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'\n");
  std::string error;
  ASSERT_TRUE(LaunchDownloadedFile(script, &error)) << error;
  ASSERT_TRUE(Appears(marker));
  EXPECT_EQ(testutil::ReadAll(marker), "open 0;open 1;open 2;closed " + std::to_string(listener) +
                                           ";closed " + std::to_string(kHigh) + ";");
  ::close(kHigh);
  ::close(listener);
}

}  // namespace
