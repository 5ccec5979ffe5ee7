/*
 * Compares the file helpers' checksums, sizes, dates, versions, searches, copies, deletions and
 * folder lookups with values obtained another way, such as zlib, fixed times or a tree of known
 * names. The free functions are tested directly, and the TVela_files methods mostly by a sample
 * call that must give the same answer. Most tests build their files in a temporary folder of their
 * own. Where the time zone or the user's folders matter, the environment is set through EnvGuard
 * before the tested call. The helpers at the top use assertions, which on failure leave only the
 * helper, not the test that called it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "pack/Vela_files.h"
#include "platform/filedescriptor.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;
using testutil::EnvGuard;
using testutil::ReadAll;
using testutil::TempDir;

namespace {

// CRC-32 of n zero bytes by repeated doubling with zlib's crc32_combine, a
// different road from the chunked reading that FileCrc32 takes.
uint32_t ZerosCrc(uint64_t n) {
  // The value for a single zero byte is the unit that the loop below puts together.
  const unsigned char zero = 0;
  const uLong one = crc32(0, &zero, 1);
  uLong crc = 0;  // of no bytes
  uint64_t len = 0;
  // Reads n from its highest bit, keeping crc as the checksum of len zero bytes, with len equal to
  // n >> bit after each round. For n = 5, binary 101, len goes 1, then 2, then 4 + 1 = 5.
  for (int bit = 63; bit >= 0; --bit) {
    // The leading zero bits of n leave len at 0, where there is nothing to double.
    if (len > 0) {
      // Joins the run of zeros to a copy of itself. The third argument is the length of the second
      // part, so len is doubled only afterwards.
      crc = crc32_combine(crc, crc, static_cast<z_off_t>(len));
      len *= 2;
    }
    if ((n >> bit) & 1) {
      crc = crc32_combine(crc, one, 1);
      len += 1;
    }
  }
  return static_cast<uint32_t>(crc);
}

// Opens without O_CREAT and O_TRUNC: the file must exist already, and its other bytes and holes
// stay as they are.
void WriteAt(const std::string& path, off_t at, const std::string& bytes) {
  const TFileDescriptor fd(open(path.c_str(), O_WRONLY));
  ASSERT_TRUE(fd);
  ASSERT_EQ(pwrite(fd.Get(), bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
}

// utimensat takes the access time first and the modification time second. An accessed value of 0
// means "same as modified", and the nanoseconds go to the modification time only.
void SetTimes(const std::string& path, time_t modified, long nanoseconds = 0, time_t accessed = 0) {
  const struct timespec times[2] = {{accessed ? accessed : modified, 0}, {modified, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC whatever TZ
// says, where mktime would shift them by the zone that some tests set.
time_t Utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

// Eastern European time: +2 in winter, +3 in summer.
const char kHelsinki[] = "EET-2EEST,M3.5.0/3,M10.5.0/4";

// False also when the path cannot be examined, so callers then skip or take their fallback. Both
// sides are compared as unsigned long, because f_type may be a signed type and some of the magic
// numbers have their top bit set.
bool OnFileSystem(const std::string& path, std::initializer_list<unsigned long> types) {
  struct statfs f {};
  if (statfs(path.c_str(), &f) != 0) return false;
  for (unsigned long t : types)
    if (static_cast<unsigned long>(f.f_type) == t) return true;
  return false;
}

// directory_iterator gives no fixed order, so the names are sorted by their bytes: "settings
// (2).lst" comes before "settings.lst", as a space is less than a dot.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// ------------------------------------------------------------------ CRC-32

TEST(Crc32, KnownValues) {
  EXPECT_EQ(BufferCrc32("123456789", 9), 0xCBF43926u);
  // No bytes give 0, the same value that the file version returns on failure.
  EXPECT_EQ(BufferCrc32("", 0), 0u);
  EXPECT_EQ(BufferCrc32("a", 1), 0xE8B7BE43u);
}

// The fast CRC must be zlib's, at every length and alignment the folding
// code treats differently (tails, 16/64-byte blocks, unaligned starts).
TEST(Crc32, AgreesWithZlibAtEveryLengthAndOffset) {
  // Filled by a generator with a fixed start, so a failure repeats with the same bytes. The top
  // byte of each state is used, because the low bits of such a generator repeat after a short
  // period.
  std::vector<unsigned char> data(5000);
  uint32_t x = 7;
  for (auto& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<unsigned char>(x >> 24);
  }
  for (size_t offset = 0; offset < 16; ++offset) {
    // Takes each length from 1 to 300 and then steps of 97: 397, 494 and so on. As 97 is odd, the
    // remainders against 16 and 64 keep changing on the long runs too.
    for (size_t len = 1; len + offset <= data.size(); len += len < 300 ? 1 : 97) {
      const uLong expected = crc32(0, data.data() + offset, static_cast<uInt>(len));
      // An assertion, so the first mismatch ends the test instead of repeating for thousands of
      // pairs.
      ASSERT_EQ(BufferCrc32(data.data() + offset, len), expected) << offset << "+" << len;
    }
  }
}

TEST(Crc32, FileValuesForMissingEmptyAndOddFiles) {
  TempDir dir;
  // Opening a pipe for reading normally blocks until somebody opens it for writing, so a plain
  // open would hang the test here.
  const std::string fifo = dir.Path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(FileCrc32(dir.File("digits.txt", "123456789")), 0xCBF43926u);
  EXPECT_EQ(FileCrc32(dir.File("empty.txt", "")), 0u);
  // Missing files, folders and pipes give 0, and so does an empty file; a caller cannot tell these
  // apart by the result.
  EXPECT_EQ(FileCrc32(dir.Path() + "/missing.txt"), 0u);
  EXPECT_EQ(FileCrc32(""), 0u);
  EXPECT_EQ(FileCrc32(dir.Path()), 0u);
  EXPECT_EQ(FileCrc32(fifo), 0u);  // and does not wait for a writer
}

TEST(Crc32, UnreadableFileGivesZero) {
  // Permission bits do not stop root, so the file would be read and the test would fail for the
  // wrong reason.
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  const std::string p = dir.File("locked.bin", "123456789");
  chmod(p.c_str(), 0);
  EXPECT_EQ(FileCrc32(p), 0u);
}

TEST(Crc32, FileReadAcrossChunkBoundaries) {
  TempDir dir;
  // 2 * 1048576 + 12345 = 2109497 bytes. The odd length means that reading in chunks of a power of
  // two ends with a partly filled one.
  std::string data((1 << 20) * 2 + 12345, '\0');
  uint32_t x = 1;
  for (char& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  EXPECT_EQ(FileCrc32(dir.File("random.bin", data)), BufferCrc32(data.data(), data.size()));
}

// A file larger than 4 GiB gets its real checksum, not 0 and not the one of
// its first 4 GiB. Memory file systems read holes fastest, so the file goes
// there when there is one.
TEST(Crc32, SparseFileLargerThan4GiB) {
  TempDir tmp;
  // The process number in the name keeps two runs apart, since /dev/shm is shared by the whole
  // machine.
  const std::string folder = OnFileSystem("/dev/shm", {TMPFS_MAGIC}) ? "/dev/shm" : tmp.Path();
  const std::string path = folder + "/tarnhold-crc-" + std::to_string(getpid()) + ".bin";
  // 4294967304 bytes: a length held in 32 bits would wrap round to 8.
  const uint64_t size = (uint64_t{4} << 30) + 8;
  {
    const TFileDescriptor fd(open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(ftruncate(fd.Get(), static_cast<off_t>(size)), 0);
  }
  WriteAt(path, 0, "head");
  WriteAt(path, static_cast<off_t>(size - 4), "tail");
  // The expected value is put together from three parts without reading the file: "head", then
  // size - 8 = 4294967296 zero bytes, then "tail". The marks at both ends show that neither the
  // beginning nor the part past 4 GiB is left out.
  uLong expected = crc32(0, reinterpret_cast<const Bytef*>("head"), 4);
  expected = crc32_combine(expected, ZerosCrc(size - 8), static_cast<z_off_t>(size - 8));
  expected = crc32_combine(expected, crc32(0, reinterpret_cast<const Bytef*>("tail"), 4), 4);
  const uint32_t got = FileCrc32(path);
  // Removed by hand before the comparison, because the file may lie outside the temporary folder.
  unlink(path.c_str());
  EXPECT_EQ(got, static_cast<uint32_t>(expected));
}

// ------------------------------------------------------- size and date

TEST(FileSize, ExactNamesWildcardsAndFolders) {
  TempDir dir;
  dir.File("b.txt", "123456789");
  dir.File("a.txt", "12");
  dir.File("c.dat", "");
  dir.Dir("sub");
  const std::string d = dir.Path() + "/";
  // -1 means that nothing matched, while 0 stands for an empty file as well as for a folder.
  // "*.txt" fits both a.txt and b.txt and gives the 2 bytes of a.txt; "B?TXT" finds b.txt because
  // case is ignored and "?" stands for the dot.
  struct Case {
    std::string name;
    int64_t size;
  } cases[] = {
      {d + "b.txt", 9}, {d + "c.dat", 0},    {d + "missing", -1},
      {"", -1},         {d + "*.txt", 2},  // the first match by name
      {d + "B?TXT", 9}, {d + "*.exe", -1},   {d + "sub", 0},
      {d + "su*", 0},   {d + "*/b.txt", -1},  // wildcards in the folder part match nothing
  };
  for (const Case& c : cases) EXPECT_EQ(FileSizeOf(c.name), c.size) << c.name;
}

TEST(FileSize, SparseFileOf5GiBIsExact) {
  TempDir dir;
  const std::string p = dir.File("big.iso", "");
  const int64_t size = int64_t{5} << 30;
  // Growing the file with truncate leaves a hole, so the 5 GiB take up almost no disk space. The
  // size does not fit in 32 bits.
  ASSERT_EQ(truncate(p.c_str(), size), 0);
  EXPECT_EQ(FileSizeOf(p), 5368709120);
  EXPECT_EQ(FileSizeOf(dir.Path() + "/*.iso"), 5368709120);
}

TEST(FileDate, LocalTimeCutToEvenSeconds) {
  // A zone given as a rule needs no time zone database on the machine, and its summer time lets
  // the table check both offsets.
  EnvGuard tz("TZ", kHelsinki);
  TempDir dir;
  const std::string p = dir.File("setup.exe", "x");
  // The expected value is the local time with an odd second lowered by one. 09:59:59 UTC in July
  // is 12:59:59 local and is cut to 12:59:58; 22:00:01 UTC in winter is one second past midnight
  // and is cut to midnight.
  struct Case {
    time_t utc;
    long nanoseconds;
    TDateTime local;
  } cases[] = {
      // Winter, +2: 13:30:01.7 UTC is 15:30:01.7 local, stored as 15:30:00.
      {Utc(2008, 1, 1, 13, 30, 1), 700000000, EncodeDateTime(2008, 1, 1, 15, 30, 0)},
      {Utc(2000, 1, 1, 8, 0, 1), 0, EncodeDateTime(2000, 1, 1, 10, 0, 0)},
      // Summer, +3.
      {Utc(2021, 7, 15, 9, 59, 59), 0, EncodeDateTime(2021, 7, 15, 12, 59, 58)},
      // Local midnight: a whole day number.
      {Utc(2020, 2, 29, 22, 0, 0), 0, EncodeDateTime(2020, 3, 1)},
      {Utc(2020, 2, 29, 22, 0, 1), 0, EncodeDateTime(2020, 3, 1)},
  };
  for (const Case& c : cases) {
    SetTimes(p, c.utc, c.nanoseconds);
    EXPECT_DOUBLE_EQ(FileDateTimeOf(p), c.local) << c.utc;
  }
  SetTimes(p, Utc(2008, 1, 1, 13, 30, 0));
  // The whole part of a TDateTime counts days from 30 December 1899, which makes 1 January 2008
  // day 39448. The fraction is the time of day and is cut off here.
  EXPECT_EQ(std::trunc(FileDateTimeOf(p)), 39448);
  EXPECT_EQ(FileDateTimeOf(dir.Path() + "/*.exe"), FileDateTimeOf(p));
  // A missing file gives -1.0, where FileSizeOf gives -1.
  EXPECT_EQ(FileDateTimeOf(dir.Path() + "/missing.exe"), -1.0);
}

TEST(FileTimes, UtcEvenSecondsWithinTheFatRange) {
  // A zone away from UTC is set on purpose: a conversion to local time would turn 13:30 into 15:30
  // and show up below.
  EnvGuard tz("TZ", kHelsinki);
  TempDir dir;
  const std::string p = dir.File("lodestar", "x");
  // Both seconds are odd, so the cut shows in each: 1 becomes 0 for the modification time and 3
  // becomes 2 for the access time.
  SetTimes(p, Utc(2008, 1, 1, 13, 30, 1), 0, Utc(2009, 6, 1, 0, 0, 3));
  TDateTime created = 0, accessed = 0, modified = 0;
  ASSERT_TRUE(GetFileTimes(p, created, accessed, modified));
  EXPECT_DOUBLE_EQ(modified, EncodeDateTime(2008, 1, 1, 13, 30, 0));  // no zone shift
  EXPECT_DOUBLE_EQ(accessed, EncodeDateTime(2009, 6, 1, 0, 0, 2));
  // The creation time cannot be set through utimensat, so only its lower bound is checked.
  EXPECT_GT(created, EncodeDateTime(1980, 1, 1));

  TVela_files files;
  TDateTime c2 = 0, a2 = 0, m2 = 0;
  ASSERT_TRUE(files.GetFileTimes(p, c2, a2, m2));
  EXPECT_EQ(m2, modified);

  // Before 1980 the FAT form has no value: false, outputs untouched.
  SetTimes(p, Utc(1975, 5, 5, 5, 5, 5));
  // A value that no real file time here has, to show that the two failing calls write nothing.
  modified = 7;
  EXPECT_FALSE(GetFileTimes(p, created, accessed, modified));
  EXPECT_FALSE(GetFileTimes(dir.Path() + "/missing", created, accessed, modified));
  EXPECT_EQ(modified, 7);
}

// --------------------------------------------------------------- versions

TEST(FileVersion, PeFixtureStampedProgramsAndOtherFiles) {
  TempDir dir;
  const std::string exe =
      testutil::WriteBytes(dir.Path() + "/setup.exe", testutil::MakeVersionedPe(2, 5, 0, 117));
  // Starting from -7 proves that the release number 0 was really written and is not just what the
  // variable held before.
  int32_t major = -7, minor = -7, release = -7, build = -7;
  ASSERT_TRUE(GetFileVersion(exe, major, minor, release, build));
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 5);
  EXPECT_EQ(release, 0);
  EXPECT_EQ(build, 117);

  // A second program with four different numbers, so that two swapped parts of the version would
  // be noticed.
  ASSERT_TRUE(GetFileVersion(VERSION_PROBE_PATH, major, minor, release, build));
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 4);
  EXPECT_EQ(release, 5);
  EXPECT_EQ(build, 6789);

  // This test program carries the project's version.
  TVela_files files;
  // On Linux /proc/self/exe leads to the running program, whatever folder it was started from.
  ASSERT_TRUE(files.GetFileVersion("/proc/self/exe", major, minor, release, build));
  EXPECT_EQ(major, TARNHOLD_VERSION_MAJOR);
  EXPECT_EQ(minor, TARNHOLD_VERSION_MINOR);
  EXPECT_EQ(release, TARNHOLD_VERSION_RELEASE);
  EXPECT_EQ(build, TARNHOLD_VERSION_BUILD);

  // Set back to -7, so that the checks after the loop show that none of the failing calls touched
  // the outputs. A text file, a missing file, a folder and a program without a version all count
  // as failures.
  major = minor = release = build = -7;
  for (const std::string& p : {dir.File("notes.txt", "hello"), dir.Path() + "/missing.exe",
                               dir.Path(), std::string("/bin/sh")})
    EXPECT_FALSE(GetFileVersion(p, major, minor, release, build)) << p;
  EXPECT_EQ(major, -7);
  EXPECT_EQ(minor, -7);
  EXPECT_EQ(release, -7);
  EXPECT_EQ(build, -7);
}

// ------------------------------------------------------------ file search

class FindFilesTest : public ::testing::Test {
 protected:
  // Builds one tree with an entry for each rule of the search: names without a dot, capitals,
  // hidden files, hidden folders, nested folders, a pipe and links. A new entry changes the
  // expected lists of several tests.
  void SetUp() override {
    up_ = dir_.Dir("up");
    dir_.File("up/a.exe", "a");
    dir_.File("up/notes.txt", "n");
    dir_.File("up/README", "r");
    dir_.File("up/.h.dat", "h");
    dir_.File("up/Zeta.TXT", "z");
    dir_.Dir("up/b-sub/deeper");
    dir_.File("up/b-sub/b.dat", "b");
    dir_.File("up/b-sub/deeper/c.bin", "c");
    dir_.Dir("up/.git");
    dir_.File("up/.git/x.txt", "x");
    dir_.Dir("up/.cfg/y");
    // The pipe's name fits "*.txt", so only its type can keep it out of the results; the dangling
    // link further down is there for the same reason.
    ASSERT_EQ(mkfifo((up_ + "/pipe.txt").c_str(), 0600), 0);
    // A link to the folder it lies in: a search that followed it would find the same files again
    // at every level.
    ASSERT_EQ(symlink(".", (up_ + "/loop").c_str()), 0);
    ASSERT_EQ(symlink("gone.txt", (up_ + "/dangling.txt").c_str()), 0);
  }
  // Keeps the order of the given names, because the tests compare the order of the results as
  // well.
  std::vector<std::string> Full(std::initializer_list<const char*> names) const {
    std::vector<std::string> out;
    for (const char* n : names) out.push_back(up_ + "/" + n);
    return out;
  }
  TempDir dir_;
  std::string up_;
};

TEST_F(FindFilesTest, FlatListingNeedsADotAndSkipsHiddenEntries) {
  // README has no dot and is left out, while Zeta.TXT comes last because the order ignores case.
  EXPECT_EQ(FindFiles(up_, "*.*", false, false), Full({"a.exe", "notes.txt", "Zeta.TXT"}));
  // A slash at the end of the folder must not turn up doubled in the results.
  EXPECT_EQ(FindFiles(up_ + "/", "*.*", false, false), Full({"a.exe", "notes.txt", "Zeta.TXT"}));
  EXPECT_EQ(FindFiles(up_, "*.*", false, true), Full({".h.dat", "a.exe", "notes.txt", "Zeta.TXT"}));
  EXPECT_EQ(FindFiles(up_, "*.txt", false, false), Full({"notes.txt", "Zeta.TXT"}));
  // "*" lets README in, but the hidden file still needs the last argument.
  EXPECT_EQ(FindFiles(up_, "*", false, false), Full({"a.exe", "notes.txt", "README", "Zeta.TXT"}));
}

TEST_F(FindFilesTest, SubfoldersDepthFirstWhereTheyAreMet) {
  // The files of b-sub stand between a.exe and notes.txt, where the folder's own name sorts, and
  // not after all the files of the upper folder.
  EXPECT_EQ(FindFiles(up_, "*.*", true, false),
            Full({"a.exe", "b-sub/b.dat", "b-sub/deeper/c.bin", "notes.txt", "Zeta.TXT"}));
  // Hidden files are admitted, folders beginning with a dot never searched.
  EXPECT_EQ(
      FindFiles(up_, "*.*", true, true),
      Full({".h.dat", "a.exe", "b-sub/b.dat", "b-sub/deeper/c.bin", "notes.txt", "Zeta.TXT"}));
  TVela_files files;
  EXPECT_EQ(files.FindFiles(up_ + "/b-sub", "*.*", true, false),
            Full({"b-sub/b.dat", "b-sub/deeper/c.bin"}));
}

TEST_F(FindFilesTest, MissingOrNonFolderGivesNothing) {
  EXPECT_TRUE(FindFiles(up_ + "/nothing", "*.*", true, false).empty());
  EXPECT_TRUE(FindFiles(up_ + "/a.exe", "*.*", true, false).empty());
  // An empty folder name is not taken as the current folder.
  EXPECT_TRUE(FindFiles("", "*.*", true, false).empty());
}

// Names whose sort key is not the name itself: capitals and accented
// letters sort among their lower-case kin, a tie in key is broken by the
// name, and a subfolder's files come where the subfolder sorts.
TEST(FileList, FoldedOrderWithSubfoldersAmongTheFiles) {
  TempDir dir;
  const std::string up = dir.Dir("up");
  dir.Dir("up/C-sub");
  for (const char* name : {"c.txt", "ä.txt", "B.txt", "a.txt", "Ä.txt", "b.txt", "C-sub/x.dat"})
    dir.File(std::string("up/") + name, "");
  // "B.txt" and "b.txt" share the key "b.txt", and the capital wins the tie by its lower byte
  // value. "C-sub" comes before "c.txt" since "-" is less than ".", and the accented pair follows
  // the plain letters.
  std::vector<std::string> expected;
  for (const char* name : {"a.txt", "B.txt", "b.txt", "C-sub/x.dat", "c.txt", "Ä.txt", "ä.txt"})
    expected.push_back(up + "/" + name);
  EXPECT_EQ(FindFiles(up, "*.*", true, false), expected);
  TBeneathRoot root;
  ASSERT_TRUE(root.Open(up));
  // The search beneath an opened root takes a folder relative to it, here the root itself, and
  // separately the text that the lines begin with; given the same folder, it must return the same
  // lines as FindFiles.
  EXPECT_EQ(FindFilesBeneath(root, "", up, "*.*", true, false).Lines(), expected);
}

// "*.*" admits the names with a dot; a name holding a wildcard of its own
// is matched the general way, whose answer the listing must keep.
TEST(FileList, StarDotStarAgreesWithTheMatcher) {
  TempDir dir;
  const std::string up = dir.Dir("up");
  // Several names contain "*" or "?" themselves, with and without a dot, which Linux allows in
  // file names.
  const std::vector<std::string> names = {"README", "a.b", "x?",   "?x.y", "a*",
                                          "ab*.c", "q?.z", "Å.TXT", "*",   "?"};
  for (const std::string& name : names) dir.File("up/" + name, "");
  std::vector<std::string> listed;
  // Cuts off the folder and its slash, as the matcher works on bare names.
  for (const std::string& line : FindFiles(up, "*.*", false, false))
    listed.push_back(line.substr(up.size() + 1));
  // Both lists are sorted by bytes, since this test compares which names are admitted and not
  // their order.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> matched;
  for (const std::string& name : names)
    if (WildcardMatch("*.*", LowerCaseNordic(name))) matched.push_back(name);
  std::sort(matched.begin(), matched.end());
  EXPECT_EQ(listed, matched);
  // Two fixed answers, so that the lists cannot agree merely by both being empty or both holding
  // every name.
  EXPECT_NE(std::find(listed.begin(), listed.end(), "a.b"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "README"), listed.end());
}

// More names than one read of the folder and one block of names hold, many
// with a key of their own: every line comes out once, in order, whether
// read line by line or all at once.
TEST(FileList, LargeFolderReadLineByLineOrAtOnce) {
  TempDir dir;
  const std::string up = dir.Dir("up");
  // Makes each name about 190 bytes long, below the usual limit of 255, so that 2000 of them come
  // to more than 370,000 bytes.
  const std::string pad(180, 'x');
  std::vector<std::pair<std::string, std::string>> keyed;
  for (int i = 0; i < 2000; ++i) {
    // 7919 and 2000 have no common factor, so i * 7919 % 2000 gives each number from 0 to 1999
    // once: the names are unique and are created out of order.
    const std::string name = (i % 3 == 0 ? "F" : "f") + std::to_string(i * 7919 % 2000) + pad +
                             (i % 5 == 0 ? "Ö.bin" : ".bin");
    dir.File("up/" + name, "");
    keyed.emplace_back(LowerCaseNordic(name), name);
  }
  // Pairs compare by key first and by name second, the same rule for ties as in the listing.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> expected;
  for (const auto& k : keyed) expected.push_back(up + "/" + k.second);

  TBeneathRoot root;
  ASSERT_TRUE(root.Open(up));
  TFileList list = FindFilesBeneath(root, "", up, "*.*", false, false);
  ASSERT_EQ(list.Count(), expected.size());
  std::vector<std::string> streamed;
  std::string_view folder, name;
  while (list.Next(folder, name)) streamed.push_back(std::string(folder) + std::string(name));
  // Asking again after the end still gives false.
  EXPECT_FALSE(list.Next(folder, name));
  EXPECT_EQ(streamed, expected);
  // Lines() returns the whole list even after Next has run to its end, so the two ways of reading
  // can be mixed in this order.
  EXPECT_EQ(list.Lines(), expected);
}

// -------------------------------------------------------- copy and delete

TEST(ShellCopy, CopiesReplacesAndRenamesOnCollision) {
  TempDir dir;
  const std::string src = dir.File("settings.lst", "new");
  // Mode and time are set to unusual values, to show that the copy takes them over instead of
  // getting those of a newly made file.
  chmod(src.c_str(), 0640);
  SetTimes(src, Utc(2010, 2, 3, 4, 5, 6));
  const std::string bak = dir.Path() + "/settings.lst.BAK";

  ASSERT_TRUE(ShellCopyFile(src, bak, false, false, true, false));
  EXPECT_EQ(ReadAll(bak), "new");
  struct stat st {};
  ASSERT_EQ(stat(bak.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtime, Utc(2010, 2, 3, 4, 5, 6));

  // Rewrites the source, so that the second copy can be told from the first by its contents.
  dir.File("settings.lst", "newer");
  ASSERT_TRUE(ShellCopyFile(src, bak, false, false, true, false));  // replaces
  EXPECT_EQ(ReadAll(bak), "newer");

  const std::string out = dir.Dir("out");
  dir.File("out/settings.lst", "old");
  // The destination is a folder, so the copy keeps the source's name. That name is taken, and with
  // the last argument true the copy becomes "settings (2).lst"; the next call names the taken file
  // itself and gets the next free number, 3.
  ASSERT_TRUE(ShellCopyFile(src, out, false, false, false, true));  // into the folder
  ASSERT_TRUE(ShellCopyFile(src, out + "/settings.lst", false, false, false, true));
  EXPECT_EQ(ReadAll(out + "/settings.lst"), "old");
  EXPECT_EQ(ReadAll(out + "/settings (2).lst"), "newer");
  EXPECT_EQ(ReadAll(out + "/settings (3).lst"), "newer");
  const std::string readme = dir.File("README", "r");
  // With renaming on, copying a file onto itself makes a second file. README has no extension, so
  // the number goes at the end of the name.
  ASSERT_TRUE(ShellCopyFile(readme, readme, false, false, false, true));
  EXPECT_EQ(ReadAll(dir.Path() + "/README (2)"), "r");
  EXPECT_EQ(Names(out),
            (std::vector<std::string>{"settings (2).lst", "settings (3).lst", "settings.lst"}));
}

TEST(ShellCopy, FailuresLeaveEverythingAsItWas) {
  TempDir dir;
  const std::string src = dir.File("a.txt", "a");
  EXPECT_FALSE(ShellCopyFile(dir.Path() + "/missing", dir.Path() + "/b.txt", 0, 0, 0, 0));
  EXPECT_FALSE(ShellCopyFile(src, src, false, false, false, false));  // onto itself
  EXPECT_FALSE(ShellCopyFile(src, dir.Path() + "/no/such/folder/a.txt", 0, 0, 0, 0));
  EXPECT_FALSE(ShellCopyFile(dir.Path(), dir.Path() + "/copy", 0, 0, 0, 0));  // a folder
  EXPECT_EQ(ReadAll(src), "a");
  // Nothing else may be left in the folder: no half-made copy and no folders created for the
  // failed path.
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"a.txt"});
}

TEST(ShellDelete, UnlinksOrMovesIntoTheTrash) {
  TempDir dir;
  // Puts the trash inside the temporary folder, so the test never touches the user's own.
  EnvGuard data("XDG_DATA_HOME", dir.Path() + "/data");
  const std::string trash = dir.Path() + "/data/Trash";

  EXPECT_FALSE(ShellDeleteFile(dir.Path() + "/missing.txt", false, false, true));
  // Folders are refused, and the next line checks that the folder is still there.
  EXPECT_FALSE(ShellDeleteFile(dir.Dir("folder"), false, false, false));
  EXPECT_TRUE(fs::exists(dir.Path() + "/folder"));

  const std::string gone = dir.File("gone.txt", "g");
  ASSERT_TRUE(ShellDeleteFile(gone, false, false, false));
  EXPECT_FALSE(fs::exists(gone));
  // A direct deletion does not even create the trash folder; only the last argument set to true
  // leads there.
  EXPECT_FALSE(fs::exists(trash));

  const std::string notes = dir.File("change notes.txt", "first");
  ASSERT_TRUE(ShellDeleteFile(notes, false, false, true));
  EXPECT_FALSE(fs::exists(notes));
  EXPECT_EQ(ReadAll(trash + "/files/change notes.txt"), "first");
  // The trash keeps the file and a note about its origin under matching names. In the note's path
  // the space is written as %20; the temporary folder's own path is compared as it stands, so it
  // must not contain characters that need such writing.
  const std::string info = ReadAll(trash + "/info/change notes.txt.trashinfo");
  const std::string head =
      "[Trash Info]\nPath=" + dir.Path() + "/change%20notes.txt\nDeletionDate=";
  ASSERT_EQ(info.substr(0, head.size()), head);
  // The deletion time depends on the clock, so only the shape of the text is checked.
  EXPECT_TRUE(testutil::Shaped(info.substr(head.size()), "####-##-##T##:##:##\n")) << info;

  dir.File("change notes.txt", "second");
  ASSERT_TRUE(ShellDeleteFile(notes, false, false, true));
  // The name is already taken in the trash, so the number goes before the extension, and the note
  // below has to carry the same changed name to stay paired with its file.
  EXPECT_EQ(ReadAll(trash + "/files/change notes (2).txt"), "second");
  EXPECT_TRUE(fs::exists(trash + "/info/change notes (2).txt.trashinfo"));
}

// ------------------------------------------------------ drives and folders

TEST(Drives, SerialOfTheRootVolume) {
  // The letter C stands for the root volume in either case, and D gives empty text. The number
  // itself differs between machines, so only its form is checked: eight hexadecimal digits in
  // capitals.
  const std::string serial = DriveSerial('C');
  EXPECT_EQ(serial.size(), 8u);
  EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << serial;
  EXPECT_EQ(DriveSerial('c'), serial);
  EXPECT_EQ(DriveSerial('D'), "");
  TVela_files files;
  EXPECT_EQ(files.DiskSerial(), serial);
}

TEST(Drives, MemoryFileSystemsAreNotLocal) {
  // Without a memory file system at this path the result would say nothing, so the test is
  // skipped.
  if (!OnFileSystem("/dev/shm", {TMPFS_MAGIC})) GTEST_SKIP() << "no tmpfs at /dev/shm";
  EXPECT_FALSE(IsLocalDrive("/dev/shm"));
  EXPECT_FALSE(IsLocalDrive("/dev/shm/not/there/yet.txt"));  // the nearest parent counts
}

TEST(Drives, DiskFileSystemsAreLocal) {
  TempDir dir;
  if (!OnFileSystem(dir.Path(),
                    {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC}))
    GTEST_SKIP() << "temporary folder not on a disk file system";
  EXPECT_TRUE(IsLocalDrive(dir.Path()));
  // The path need not exist; its nearest existing parent decides here too.
  EXPECT_TRUE(IsLocalDrive(dir.Path() + "/missing/file.exe"));
  TVela_files files;
  EXPECT_TRUE(files.IsLocalDrive(dir.Path()));
}

TEST(SpecialFolders, XdgFoldersOfTheUser) {
  TempDir dir;
  const std::string home = dir.Dir("home");
  EnvGuard h("HOME", home);
  EnvGuard c("XDG_CONFIG_HOME", dir.Path() + "/config");
  EnvGuard d("XDG_DATA_HOME", dir.Path() + "/data");
  // These variables are cleared so that settings of the person running the tests cannot take the
  // place of the defaults expected below.
  EnvGuard e("XDG_DESKTOP_DIR", std::nullopt);
  EnvGuard f("XDG_DOCUMENTS_DIR", std::nullopt);
  EnvGuard g("XDG_TEMPLATES_DIR", std::nullopt);

  // Nothing exists yet: every folder is empty text.
  for (int csidl : {CSIDL_DESKTOP, CSIDL_PROGRAMS, CSIDL_PERSONAL, CSIDL_STARTUP, CSIDL_TEMPLATES})
    EXPECT_EQ(SpecialFolderPath(csidl), "") << csidl;

  // The usual defaults once the folders exist.
  dir.Dir("home/Desktop");
  dir.Dir("home/Templates");
  dir.Dir("data/applications");
  dir.Dir("config/autostart");
  EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOP), home + "/Desktop");
  EXPECT_EQ(SpecialFolderPath(CSIDL_TEMPLATES), home + "/Templates");
  EXPECT_EQ(SpecialFolderPath(CSIDL_PROGRAMS), dir.Path() + "/data/applications");
  EXPECT_EQ(SpecialFolderPath(CSIDL_STARTUP), dir.Path() + "/config/autostart");
  // A number that is none of the known folders gives empty text as well.
  EXPECT_EQ(SpecialFolderPath(0x1234), "");

  // user-dirs.dirs moves them; a folder set to the home folder is switched off.
  const std::string docs = dir.Dir("elsewhere/docs");
  dir.Dir("home/Työpöytä");
  // Lies in the folder that XDG_CONFIG_HOME names. "$HOME" is replaced by the home folder, the
  // slash after the documents folder is cut off, and "$HOME/" is the home folder itself, which
  // switches the templates off although home/Templates exists.
  dir.File("config/user-dirs.dirs",
           "# written by xdg-user-dirs-update\n"
           "XDG_DESKTOP_DIR=\"$HOME/Työpöytä\"\n"
           "XDG_DOCUMENTS_DIR=\"" +
               docs +
               "/\"\n"
               "XDG_TEMPLATES_DIR=\"$HOME/\"\n");
  TVela_files files;
  EXPECT_EQ(files.Desktop(), home + "/Työpöytä");
  EXPECT_EQ(files.Personal(), docs);
  EXPECT_EQ(SpecialFolderPath(CSIDL_TEMPLATES), "");
  EXPECT_EQ(files.Programs(), dir.Path() + "/data/applications");
  EXPECT_EQ(files.Startup(), dir.Path() + "/config/autostart");

  // Without XDG_DATA_HOME the data folder lies in the home folder.
  EnvGuard noData("XDG_DATA_HOME", std::nullopt);
  // The folder must exist before the lookup, as a default that is not there would give empty text.
  dir.Dir("home/.local/share/applications");
  EXPECT_EQ(SpecialFolderPath(CSIDL_PROGRAMS), home + "/.local/share/applications");
}

TEST(FilesComponent, Defaults) {
  TVela_files files;
  EXPECT_TRUE(files.ShowProgress());
  EXPECT_FALSE(files.Confirmation());
  files.SetConfirmation(true);
  EXPECT_TRUE(files.Confirmation());
  // The call has no effect: the version stays "1.0".
  files.SetVersion("9.9");
  EXPECT_EQ(files.Version(), "1.0");
  // The component answers for the drive that the running program lies on, so the expected value is
  // worked out on the spot and not fixed.
  EXPECT_EQ(files.OnlocalDrive(), IsLocalDrive("/proc/self/exe"));
}
