// A folder whose descriptor is kept between opens (a header's home) must
// still be the folder its name leads to at every open: whatever replaces,
// renames or removes it on disk is seen by the next open, never a request
// later.
#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

using testutil::TempDir;

// The size of "f" in the folder the root opened: each folder below holds an
// "f" of its own size, so the size tells which folder was opened.
int64_t SizeOfF(const TBeneathRoot& root) {
  const TFileDescriptor f = root.OpenAt("f", O_PATH);
  struct stat st {};
  if (!f || ::fstat(f.Get(), &st) != 0) return -1;
  return st.st_size;
}

struct TChange {
  const char* What;
  std::function<void(const std::string& home, const TempDir& tmp)> Make;
  int64_t SizeAfter;  // -1: the open fails
  int ErrnoAfter;
};

TEST(KeptFolder, EveryOpenFindsWhatTheNameLeadsToNow) {
  const TChange changes[] = {
      {"a file added (the folder's change time moves)",
       [](const std::string& home, const TempDir&) { std::ofstream(home + "/g") << "x"; }, 1, 0},
      {"nothing changed", [](const std::string&, const TempDir&) {}, 1, 0},
      {"renamed away and another folder renamed in",
       [](const std::string& home, const TempDir& tmp) {
         fs::rename(home, tmp.Path() + "/old");
         fs::create_directory(tmp.Path() + "/other");
         std::ofstream(tmp.Path() + "/other/f") << "22";
         fs::rename(tmp.Path() + "/other", home);
       },
       2, 0},
      {"removed and made again under the name",
       [](const std::string& home, const TempDir&) {
         fs::remove_all(home);
         fs::create_directory(home);
         std::ofstream(home + "/f") << "333";
       },
       3, 0},
      {"replaced by a link to another folder",
       [](const std::string& home, const TempDir& tmp) {
         fs::create_directory(tmp.Path() + "/target");
         std::ofstream(tmp.Path() + "/target/f") << "4444";
         fs::remove_all(home);
         fs::create_directory_symlink(tmp.Path() + "/target", home);
       },
       4, 0},
      {"removed", [](const std::string& home, const TempDir&) { fs::remove(home); }, -1, ENOENT},
      {"replaced by a file",
       [](const std::string& home, const TempDir&) { std::ofstream(home) << "not a folder"; }, -1,
       ENOTDIR},
  };
  const TempDir tmp;
  const std::string home = tmp.Dir("home");
  std::ofstream(home + "/f") << "1";
  {
    TBeneathRoot root;
    ASSERT_TRUE(root.OpenKept(home));
    EXPECT_EQ(SizeOfF(root), 1);
  }
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.What);
    c.Make(home, tmp);
    TBeneathRoot root;
    errno = 0;
    const bool opened = root.OpenKept(home);
    EXPECT_EQ(opened, c.SizeAfter >= 0);
    if (opened) {
      EXPECT_EQ(SizeOfF(root), c.SizeAfter);
    } else {
      EXPECT_EQ(errno, c.ErrnoAfter);
      EXPECT_FALSE(root.IsOpen());
    }
  }
}

// Roots opened from the kept descriptor share it; each stays usable after
// the others are gone, and after the folder has been replaced meanwhile.
TEST(KeptFolder, ARootOutlivesTheKeptEntryItCameFrom) {
  const TempDir tmp;
  const std::string home = tmp.Dir("home");
  std::ofstream(home + "/f") << "1";
  TBeneathRoot first;
  ASSERT_TRUE(first.OpenKept(home));
  {
    TBeneathRoot second;
    ASSERT_TRUE(second.OpenKept(home));
    EXPECT_EQ(second.Handle(), first.Handle());
  }
  fs::rename(home, tmp.Path() + "/moved");
  fs::create_directory(home);
  TBeneathRoot third;
  ASSERT_TRUE(third.OpenKept(home));
  EXPECT_NE(third.Handle(), first.Handle());
  EXPECT_EQ(SizeOfF(first), 1);  // the folder it opened, wherever it is now
  EXPECT_EQ(SizeOfF(third), -1);
}

}  // namespace
