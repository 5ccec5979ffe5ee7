// A file that appears under its name only when complete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/atomicfile.h"
#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;

// The names in a folder, to see that nothing unfinished is left behind.
std::vector<std::string> Names(const std::string& folder) {
  // Directory order is unspecified, hence the sort. Names starting with a dot are listed too, so
  // hidden temporary files show up.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ReplacingFile, AppearsOnlyOnCommitAndKeepsTheOldFileOtherwise) {
  // Crosses whether the name existed with whether the writer commits, since each pair must leave a
  // different folder behind.
  struct Case {
    const char* What;
    bool Existing;
    bool Commit;
  } cases[] = {
      {"new file, committed", false, true},
      {"new file, abandoned", false, false},
      {"existing file, committed", true, true},
      {"existing file, abandoned", true, false},
  };
  for (const auto& c : cases) {
    testutil::TempDir dir;
    const std::string path = dir.Path() + "/setup.exe";
    // The mode is set explicitly, so the umask has no part in it and the check at the end can
    // recognise it.
    if (c.Existing) {
      dir.File("setup.exe", "old contents");
      ::chmod(path.c_str(), 0751);
    }
    {
      TReplacingFile f;
      ASSERT_TRUE(f.Open(path)) << c.What << ": " << f.Error();
      ASSERT_TRUE(f.Write("new ", 4));
      ASSERT_TRUE(f.Write("contents", 8));
      EXPECT_EQ(f.Written(), 12);
      // Nothing under the name changes while the file is being written.
      EXPECT_EQ(fs::exists(path), c.Existing) << c.What;
      EXPECT_TRUE(fs::exists(f.TemporaryPath())) << c.What;
      // A rename is atomic only within one file system, so the temporary file has to stand beside
      // its target.
      EXPECT_EQ(fs::path(f.TemporaryPath()).parent_path(), fs::path(path).parent_path());
      if (c.Commit) {
        ASSERT_TRUE(f.Commit()) << c.What << ": " << f.Error();
      }
    }  // destroyed: an uncommitted file is abandoned
    if (c.Commit) {
      EXPECT_EQ(testutil::ReadAll(path), "new contents") << c.What;
    } else if (c.Existing) {
      EXPECT_EQ(testutil::ReadAll(path), "old contents") << c.What;
    }
    // Comparing the full listing catches a forgotten temporary file as well, and covers the
    // abandoned new file, which must leave the folder empty.
    EXPECT_EQ(Names(dir.Path()), (c.Commit || c.Existing ? std::vector<std::string>{"setup.exe"}
                                                         : std::vector<std::string>{}))
        << c.What;
    if (c.Existing) {
      EXPECT_EQ(ModeOf(path), 0751u) << c.What;
    }
  }
}

TEST(ReplacingFile, NewFilesFollowTheUmask) {
  testutil::TempDir dir;
  // The umask belongs to the whole process, so it is put back before any assertion can leave the
  // test. The mask in force at Open decides: 0666 without the bits of 027 is 0640, though Commit
  // runs under the old mask.
  const mode_t old = ::umask(027);
  TReplacingFile f;
  const bool opened = f.Open(dir.Path() + "/a.bin");
  ::umask(old);
  ASSERT_TRUE(opened) << f.Error();
  ASSERT_TRUE(f.Commit()) << f.Error();
  EXPECT_EQ(ModeOf(dir.Path() + "/a.bin"), 0640u);
}

TEST(ReplacingFile, RefusesWhatIsNoFileName) {
  testutil::TempDir dir;
  dir.Dir("folder");
  // Each path must fail already at Open, with a message and nothing left open, before any byte is
  // written.
  const std::string cases[] = {
      dir.Path() + "/folder",         // a folder
      dir.Path() + "/",               // no name at all
      dir.Path() + "/missing/a.bin",  // a folder that is not there
      "/dev/null",                    // not a regular file
  };
  for (const auto& path : cases) {
    TReplacingFile f;
    EXPECT_FALSE(f.Open(path)) << path;
    EXPECT_FALSE(f.Error().empty()) << path;
    EXPECT_FALSE(f.IsOpen()) << path;
  }
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"folder"});
}

TEST(ReplacingFile, FollowsALinkAndReplacesItsTarget) {
  testutil::TempDir dir;
  dir.Dir("real");
  dir.File("real/a.txt", "old");
  // Link and target are in different folders, so a replacement made at the link's own place would
  // be noticed.
  fs::create_symlink(dir.Path() + "/real/a.txt", dir.Path() + "/link.txt");
  TReplacingFile f;
  ASSERT_TRUE(f.Open(dir.Path() + "/link.txt")) << f.Error();
  ASSERT_TRUE(f.Write("new", 3));
  ASSERT_TRUE(f.Commit()) << f.Error();
  EXPECT_TRUE(fs::is_symlink(dir.Path() + "/link.txt"));
  EXPECT_EQ(testutil::ReadAll(dir.Path() + "/real/a.txt"), "new");
}

TEST(ReplacingFile, RunsOfZerosBecomeHolesAndReadTheSame) {
  testutil::TempDir dir;
  const std::string path = dir.Path() + "/sparse.bin";
  const std::string zeros(1 << 20, '\0');
  TReplacingFile f;
  ASSERT_TRUE(f.Open(path)) << f.Error();
  ASSERT_TRUE(f.Write("head", 4));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(f.Write(zeros.data(), zeros.size()));
  // The length is given because the text holds a zero byte, which must survive as data in the
  // middle of a short write.
  ASSERT_TRUE(f.Write("mid\0dle", 7));
  // The file ends in zeros: they must still count.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(f.Write(zeros.data(), zeros.size()));
  ASSERT_TRUE(f.Commit()) << f.Error();

  // 4 + 67108864 + 7 + 8388608 = 75497483 bytes. Skipping over the last zeros does not lengthen a
  // file by itself, so this size shows that the end was set as well.
  const int64_t size = 4 + 64 * (1 << 20) + 7 + 8 * (1 << 20);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), size);
  // Filled with x, so bytes that the read did not deliver would fail the zero checks below.
  std::string got(static_cast<size_t>(size), 'x');
  std::ifstream(path, std::ios::binary).read(got.data(), size);
  EXPECT_EQ(got.substr(0, 4), "head");
  EXPECT_EQ(got.substr(4 + 64 * (1 << 20), 7), std::string("mid\0dle", 7));
  // The first byte after "head" that is not zero must be the m of "mid", at offset 67108868;
  // everything between reads as zeros.
  EXPECT_EQ(got.find_first_not_of('\0', 4), static_cast<size_t>(4 + 64 * (1 << 20)));
  EXPECT_EQ(got.find_first_not_of('\0', 4 + 64 * (1 << 20) + 7), std::string::npos);
  struct stat st {};
  ::stat(path.c_str(), &st);
  // st_blocks counts units of 512 bytes. The limit of 8 MiB equals the shorter run of zeros, so
  // writing out either run would exceed it, while ordinary block rounding stays far below.
  EXPECT_LT(st.st_blocks * 512, 8 << 20) << "the zeros were written out";
}

// What killed writers leave beside a file goes; a file still being written,
// and every other name, stays.
TEST(ReplacingFile, UnfinishedFilesOfKilledWritersAreRemoved) {
  testutil::TempDir dir;
  const std::string path = dir.Path() + "/setup.exe";
  dir.File("setup.exe", "installed");
  // Two forms count as leftovers: eight hexadecimal digits followed by .part, or six letters and
  // digits with nothing after them.
  const std::vector<std::string> leftovers = {".setup.exe.0a1b2c3d.part", ".setup.exe.Zz09aB"};
  // Near misses, in order: g is no hexadecimal digit, five characters instead of six, six
  // characters with .part, another file's name, no leading dot, and an unrelated file.
  const std::vector<std::string> kept = {".setup.exe.0a1b2c3g.part", ".setup.exe.Zz09a",
                                         ".setup.exe.Zz09aB.part",   ".other.exe.0a1b2c3d.part",
                                         "setup.exe.0a1b2c3d.part",  "notes.txt"};
  for (const auto& name : leftovers) dir.File(name, "unfinished");
  for (const auto& name : kept) dir.File(name, "mine");
  // A link of the pattern is not followed, nor removed.
  ASSERT_EQ(::symlink((dir.Path() + "/notes.txt").c_str(),
                      (dir.Path() + "/.setup.exe.aaaaaaaa.part").c_str()),
            0);
  // Has its own temporary file in the same folder during the cleanup, so a live writer must be
  // told from a dead one.
  TReplacingFile running;
  ASSERT_TRUE(running.Open(path));
  ASSERT_TRUE(running.Write("new", 3));

  // Only the two leftovers count; the running writer's file and the link are not among them.
  EXPECT_EQ(RemoveUnfinishedFiles(path), 2);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir.Path() + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_EQ(testutil::ReadAll(dir.Path() + "/" + name), "mine");
  EXPECT_TRUE(fs::is_symlink(dir.Path() + "/.setup.exe.aaaaaaaa.part"));
  EXPECT_TRUE(fs::exists(running.TemporaryPath())) << "still being written";
  // The cleanup must not have disturbed the running writer, which can still put its file in place.
  ASSERT_TRUE(running.Commit());
  EXPECT_EQ(testutil::ReadAll(path), "new");
}

}  // namespace
