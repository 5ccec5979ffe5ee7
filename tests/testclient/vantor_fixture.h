// The running server of the session tests, with what both kinds of test
// client tests need: fixed regional formats, files with a given date, a
// sparse file past 2 GiB with marks at both ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "server/state/header_table.h"
#include "tests/server/session_fixture.h"
#include "tests/support/format_settings_guard.h"
#include "tests/support/testutil.h"

class VantorFixture : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    TFormatSettings fs;
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.DecimalSeparator = '.';
    SetFormatSettings(fs);
  }
  void TearDown() override {
    SessionFixture::TearDown();
  }

  // One file for each request word, and the headers App (open), Locked
  // (password S3cret), Gone (home missing) and Spent (limit used up).
  void PublishSamples() {
    testutil::WriteBytes(Home() + "/app.exe", testutil::MakeVersionedPe(2, 5, 0, 117));
    WriteFile("kb.bin", std::string(1536, 'k'));
    WriteFile("check.txt", "123456789");
    WriteDatedFile("stamp.txt", "x", EncodeDateTime(2010, 3, 1, 12, 0, 0));
    WriteFile("list/b.txt", "b");
    WriteFile("list/a.txt", "a");
    WriteFile("list/deeper/c.txt", "c");
    std::filesystem::create_directories(Home() + "/empty");
    WriteFile("setup.exe", "installer");
    // The message ends at its first empty line.
    WriteFile("setup.exe.txt", "Version 2.5 is out\r\nIt fixes the printing\n\nnot shown\r\n");
    AddHeader({.Name = "App", .Home = Home()});
    AddHeader({.Name = "Locked", .Home = Home(), .Password = "S3cret"});
    AddHeader({.Name = "Gone", .Home = Home() + "/nowhere"});
    AddHeader({.Name = "Spent", .Home = Home(), .Limit = 0});
  }

  // A file last written at the given local date-time.
  std::string WriteDatedFile(const std::string& name, const std::string& content, TDateTime local) {
    const std::string path = WriteFile(name, content);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = DateTimeToUnix(local);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  // A sparse file of `size` bytes that begins with "HEAD" and ends with
  // "TAIL", so a byte out of place at either end shows.
  std::string WriteSparseFile(const std::string& name, int64_t size) {
    const std::string path = WriteFile(name, "HEAD");
    EXPECT_EQ(truncate(path.c_str(), size - 4), 0);
    std::ofstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(size - 4);
    f << "TAIL";
    return path;
  }

  // The first and last four bytes of a file and its size.
  static std::string Ends(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    struct stat st {};
    ::fstat(fd, &st);
    char head[4] = {}, tail[4] = {};
    const bool ok = ::pread(fd, head, 4, 0) == 4 && ::pread(fd, tail, 4, st.st_size - 4) == 4;
    ::close(fd);
    if (!ok) return "<short>";
    return std::string(head, 4) + ".." + std::string(tail, 4) + " " + std::to_string(st.st_size);
  }

  // 2.5 GiB: past every 32-bit count.
  static constexpr int64_t kBigSize = int64_t{5} << 29;

 private:
  testutil::FormatSettingsGuard formats_;
};
