// The version block reader is fed files from anywhere, so besides the good
// cases it is fuzzed here: every truncation of a small valid image, random
// damage with a fixed seed, and hand-made loops and oversized fields. Each
// damaged image lives in a buffer of exactly its size, so a build with the
// address sanitizer catches any read past its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "platform/versionres.h"
#include "tests/support/testutil.h"

using testutil::MakeVersionedPe;
using testutil::PeLayout;
using testutil::Put16;
using testutil::Put32;

namespace {

bool ReadExact(const std::vector<uint8_t>& bytes, size_t size, TFixedFileInfo& info) {
  const std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
  return ReadFixedVersion(exact.data(), exact.size(), info);
}

std::vector<uint8_t> ReadBinary(const std::string& path) {
  const std::string s = testutil::ReadAll(path);
  return {s.begin(), s.end()};
}

}  // namespace

TEST(VersionResource, ReadsTheFixedBlockOfAPeImage) {
  for (const bool pe32plus : {false, true}) {
    const std::vector<uint8_t> pe = MakeVersionedPe(2, 5, 0, 117, pe32plus);
    TFixedFileInfo info;
    ASSERT_TRUE(ReadFixedVersion(pe.data(), pe.size(), info)) << pe32plus;
    EXPECT_EQ(info.dwSignature, kFixedFileInfoSignature);
    EXPECT_EQ(info.dwFileVersionMS, 0x00020005u);
    EXPECT_EQ(info.dwFileVersionLS, 0x00000075u);
    EXPECT_EQ(info.dwFileOS, 0x00040004u);
  }
}

TEST(VersionResource, ReadsTheSameFromAFile) {
  testutil::TempDir dir;
  const std::string path =
      testutil::WriteBytes(dir.Path() + "/setup.exe", MakeVersionedPe(65535, 0, 65535, 1));
  TFixedFileInfo info;
  ASSERT_TRUE(ReadFixedVersion(path, info));
  EXPECT_EQ(info.dwFileVersionMS, 0xFFFF0000u);
  EXPECT_EQ(info.dwFileVersionLS, 0xFFFF0001u);
}

TEST(VersionResource, OtherFilesHaveNoBlockAndLeaveTheOutputAlone) {
  testutil::TempDir dir;
  TFixedFileInfo info;
  info.dwFileVersionMS = 42;
  const std::string fifo = dir.Path() + "/fifo.exe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {dir.File("notes.txt", "MZ but no more"), dir.File("empty.exe", ""), dir.Path(),
        dir.Path() + "/missing.exe", fifo})
    EXPECT_FALSE(ReadFixedVersion(path, info)) << path;
  EXPECT_FALSE(ReadFixedVersion(nullptr, 0, info));
  EXPECT_EQ(info.dwFileVersionMS, 42u);
}

TEST(VersionResourceFuzz, EveryTruncationOfThePeImageFails) {
  const std::vector<uint8_t> pe = MakeVersionedPe(2, 5, 0, 117);
  TFixedFileInfo info;
  for (size_t cut = 0; cut < pe.size(); ++cut) EXPECT_FALSE(ReadExact(pe, cut, info)) << cut;

  // The file reader: the same image cut shorter and shorter on disk.
  testutil::TempDir dir;
  const std::string path = testutil::WriteBytes(dir.Path() + "/cut.exe", pe);
  for (size_t cut = pe.size(); cut-- > 0;) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    EXPECT_FALSE(ReadFixedVersion(path, info)) << cut;
  }
}

TEST(VersionResourceFuzz, LoopsAndOversizedFieldsFail) {
  using L = PeLayout;
  const uint32_t sections = L::SectionTable(false);
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t value;
  } cases[] = {
      {"type entry points at the root itself", L::kTypeEntry + 4, 0x80000000},
      {"name entry points back at the root", L::kNameEntry + 4, 0x80000000},
      {"name entry points at itself", L::kNameEntry + 4, 0x80000018},
      {"language entry is a directory", L::kLanguageEntry + 4, 0x80000030},
      {"language entry points past the section", L::kLanguageEntry + 4, 0x7FFFFFF0},
      {"PE header past the end", 0x3C, 0xFFFFFFF0},
      {"section raw data past the end", sections + 20, 0xFFFFFF00},
      {"section raw size past the end", sections + 16, 0xFFFFFFFF},
      {"resource RVA outside every section", L::kOptionalHeader + 96 + 16, 0x9000},
      {"data RVA outside every section", L::kDataEntry, 0xFFFFFFFF},
      {"data size past the end", L::kDataEntry + 4, 0xFFFFFFFF},
      {"data size too small for the block", L::kDataEntry + 4, 91},
      {"no data directories", L::kOptionalHeader + 92, 2},
      {"signature", L::kVersionInfo + 40, 0xFEEF04BC},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pe = MakeVersionedPe(2, 5, 0, 117);
    Put32(pe, c.at, c.value);
    TFixedFileInfo info;
    EXPECT_FALSE(ReadExact(pe, pe.size(), info)) << c.what;
  }
  struct Case16 {
    const char* what;
    uint32_t at;
    uint16_t value;
  } cases16[] = {
      {"65535 sections", L::kPeHeader + 6, 0xFFFF},
      {"optional header too short", L::kPeHeader + 20, 100},
      {"65535 entries in the root", L::kRaw + 12, 0xFFFF},
      {"no entries in the root", L::kRaw + 14, 0},
      {"wLength past the data size", L::kVersionInfo, 93},
      {"no fixed block", L::kVersionInfo + 2, 0},
      {"another key", L::kVersionInfo + 6, 'W'},
  };
  for (const Case16& c : cases16) {
    std::vector<uint8_t> pe = MakeVersionedPe(2, 5, 0, 117);
    Put16(pe, c.at, c.value);
    TFixedFileInfo info;
    EXPECT_FALSE(ReadExact(pe, pe.size(), info)) << c.what;
  }
}

TEST(VersionResourceFuzz, RandomDamageNeverCrashes) {
  const std::vector<uint8_t> good = MakeVersionedPe(2, 5, 0, 117);
  std::mt19937 rng(20240117);
  // Besides random bytes, values that tend to sit on a boundary.
  const uint32_t edges[] = {0,          1,      0x7F,           0x80,
                            0xFF,       0xFFFF, 0x80000000,     0x7FFFFFFF,
                            0xFFFFFFFF, 0x18,   PeLayout::kRva, static_cast<uint32_t>(good.size())};
  std::uniform_int_distribution<size_t> pos(0, good.size() - 4);
  std::uniform_int_distribution<int> byte(0, 255), flips(1, 6), edge(0, std::size(edges) - 1),
      kind(0, 2);
  int stillGood = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> pe = good;
    for (int n = flips(rng); n > 0; --n) {
      const size_t at = pos(rng);
      switch (kind(rng)) {
        case 0:
          pe[at] = static_cast<uint8_t>(byte(rng));
          break;
        case 1:
          pe[at] ^= static_cast<uint8_t>(1 << (byte(rng) % 8));
          break;
        default:
          Put32(pe, at, edges[edge(rng)]);
      }
    }
    // Sometimes also cut the damaged image short.
    const size_t size = round % 4 == 0 ? pos(rng) : pe.size();
    TFixedFileInfo info;
    if (ReadExact(pe, size, info)) {
      ++stillGood;
      EXPECT_EQ(info.dwSignature, kFixedFileInfoSignature);
    }
  }
  // Damage in padding leaves the block readable; most damage does not.
  EXPECT_GT(stillGood, 0);
  EXPECT_LT(stillGood, 20000);
}

TEST(VersionResourceFuzz, DamagedElfProgramsFail) {
  const std::vector<uint8_t> elf = ReadBinary(VERSION_PROBE_PATH);
  ASSERT_GT(elf.size(), 64u);
  TFixedFileInfo info;
  ASSERT_TRUE(ReadFixedVersion(elf.data(), elf.size(), info));
  // The section header table sits at the end of the file, so every cut
  // loses part of it.
  for (size_t cut = 0; cut < elf.size(); ++cut)
    ASSERT_FALSE(ReadFixedVersion(elf.data(), cut, info)) << cut;

  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> header(0, 63);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 5000; ++round) {
    std::vector<uint8_t> bad = elf;
    // The ELF header holds every offset and count the reader follows.
    for (int n = 0; n < 3; ++n) bad[header(rng)] = static_cast<uint8_t>(byte(rng));
    TFixedFileInfo any;
    ReadFixedVersion(bad.data(), bad.size(), any);
  }
}
