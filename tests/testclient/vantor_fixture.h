// The running server of the session tests, with what both kinds of test
// client tests need: fixed regional formats, files with a given date, a
// sparse file past 2 GiB with marks at both ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "tests/server/session_fixture.h"

class VantorFixture : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    oldFormats_ = GetFormatSettings();
    TFormatSettings fs;
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.DecimalSeparator = '.';
    SetFormatSettings(fs);
  }
  void TearDown() override {
    SetFormatSettings(oldFormats_);
    SessionFixture::TearDown();
  }

  // A file last written at the given local date-time.
  std::string WriteDatedFile(const std::string& name, const std::string& content,
                             TDateTime local) {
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
  TFormatSettings oldFormats_;
};
