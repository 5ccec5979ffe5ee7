// The version block reader is fed files from anywhere, so besides the good
// cases it is fuzzed here: every truncation of a small valid image, random
// damage with a fixed seed, and hand-made loops and oversized fields. Each
// damaged image lives in a buffer of exactly its size, so a build with the
// address sanitizer catches any read past its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "platform/versionres.h"
#include "tests/support/testutil.h"

using testutil::MakeVersionedPe;
using testutil::PeLayout;
using testutil::Put16;
using testutil::Put32;

namespace {

// Copies the first size bytes, which must not exceed bytes.size(), into their own allocation.
// Passing a smaller size with the original buffer would leave the cut-off bytes readable and hide
// an overrun.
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
  // The two optional header formats place the data directories at different offsets, so both are
  // read.
  for (const bool pe32plus : {false, true}) {
    const std::vector<uint8_t> pe = MakeVersionedPe(2, 5, 0, 117, pe32plus);
    TFixedFileInfo info;
    ASSERT_TRUE(ReadFixedVersion(pe.data(), pe.size(), info)) << pe32plus;
    EXPECT_EQ(info.dwSignature, kFixedFileInfoSignature);
    // Each half holds two 16-bit parts: 2 << 16 | 5 here, and 0 << 16 | 117 = 0x75 in the line
    // below.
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
  // Parts at 65535 beside 0 and 1 would show a part that spills into its neighbour or is
  // sign-extended.
  EXPECT_EQ(info.dwFileVersionMS, 0xFFFF0000u);
  EXPECT_EQ(info.dwFileVersionLS, 0xFFFF0001u);
}

TEST(VersionResource, OtherFilesHaveNoBlockAndLeaveTheOutputAlone) {
  testutil::TempDir dir;
  TFixedFileInfo info;
  info.dwFileVersionMS = 42;
  const std::string fifo = dir.Path() + "/fifo.exe";
  // A blocking open of a FIFO for reading waits for a writer, and there is none here, so a reader
  // that did this would hang.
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
  // The test comes before the decrement, so the body sees size - 1 down to 0 and the unsigned
  // counter never wraps inside it. Going downwards also matters because truncate fills with zeros
  // when it lengthens a file.
  for (size_t cut = pe.size(); cut-- > 0;) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    EXPECT_FALSE(ReadFixedVersion(path, info)) << cut;
  }
}

TEST(VersionResourceFuzz, LoopsAndOversizedFieldsFail) {
  using L = PeLayout;
  const uint32_t sections = L::SectionTable(false);
  // Each case overwrites one 32-bit field at an offset in the image. In a resource directory entry
  // the top bit marks a subdirectory and the other bits are its offset from the start of the
  // resources, so 0x80000000 leads back to the root. The resource directory has index 2, so a
  // directory count of 2 leaves it out. The version block needs 40 bytes before the fixed part and
  // 52 for it, 92 in all, so a data size of 91 is one short.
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
    // A new image for each case, so that a refusal comes from this one field and not from earlier
    // damage.
    std::vector<uint8_t> pe = MakeVersionedPe(2, 5, 0, 117);
    Put32(pe, c.at, c.value);
    TFixedFileInfo info;
    EXPECT_FALSE(ReadExact(pe, pe.size(), info)) << c.what;
  }
  // These fields are 16 bits wide and some are adjacent, such as the two entry counts at 12 and 14
  // in the root; a 32-bit write would damage the neighbour too. An optional header of 100 bytes
  // ends inside the first directory, while the resource directory occupies bytes 112 to 119.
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
  // The standard fixes the generator's output but not how the distributions use it, so a failing
  // round repeats with the same standard library and may differ with another.
  std::mt19937 rng(20240117);
  // Besides random bytes, values that tend to sit on a boundary.
  const uint32_t edges[] = {0,          1,      0x7F,           0x80,
                            0xFF,       0xFFFF, 0x80000000,     0x7FFFFFFF,
                            0xFFFFFFFF, 0x18,   PeLayout::kRva, static_cast<uint32_t>(good.size())};
  // The last position leaves room for the four bytes that Put32 writes. The cut below draws from
  // the same range, so a cut image loses at least four bytes.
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
          // Flips one bit, which always changes the byte; the random write above may happen to
          // store the value already there.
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
  // Together the two bounds show that both outcomes occurred, so neither the success check above
  // nor the refusals went unexercised.
  EXPECT_LT(stillGood, 20000);
}

TEST(VersionResourceFuzz, DamagedElfProgramsFail) {
  const std::vector<uint8_t> elf = ReadBinary(VERSION_PROBE_PATH);
  // The damage below picks positions 0 to 63, which must exist.
  ASSERT_GT(elf.size(), 64u);
  TFixedFileInfo info;
  // The undamaged program has to be readable first, or the refusals below would prove nothing
  // about the cuts.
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
    // The result is ignored because damage may hit a header byte that does not matter. The call
    // only has to return without reading outside the buffer.
    ReadFixedVersion(bad.data(), bad.size(), any);
  }
}

// ------------------------------------------------------------------ stamping

namespace {

// The smallest ELF image of the given class and byte order: its header and,
// when asked, a section name table and a section header table.
std::string MakeElf(bool is64, bool big, bool withSections) {
  // Sizes of the file header and of one section header, which ELF fixes for each class.
  const size_t header = is64 ? 64 : 52, entry = is64 ? 64 : 40;
  std::string image(header, '\0');
  // Writes the low bytes of v in the image's byte order and grows the image when needed. For
  // example, put(16, 2, 2) stores 02 00 in a little-endian image and 00 02 in a big-endian one.
  auto put = [&](size_t at, uint64_t v, int bytes) {
    if (image.size() < at + bytes) image.resize(at + bytes, '\0');
    for (int i = 0; i < bytes; ++i)
      image[at + (big ? bytes - 1 - i : i)] = static_cast<char>(v >> (8 * i));
  };
  // The octal escape ends after three digits; a hex escape would take the E that follows as
  // another digit.
  image.replace(0, 4, "\177ELF");
  image[4] = is64 ? 2 : 1;
  image[5] = big ? 2 : 1;
  image[6] = 1;
  put(16, 2, 2);  // an executable
  put(20, 1, 4);
  // The header's three address-sized fields take 8 bytes each instead of 4, so every later field
  // sits 12 bytes further on in the 64-bit class.
  put(is64 ? 0x34 : 0x28, header, 2);
  if (!withSections) return image;
  // The explicit length is needed because the text starts with a NUL, where a plain conversion
  // would stop. It counts one NUL, nine characters and the closing NUL.
  const std::string names = std::string("\0.shstrtab\0", 11);
  const size_t namesAt = image.size();
  image += names;
  while (image.size() % 8) image.push_back('\0');
  // In a 64-bit image the names occupy bytes 64 to 74, padding brings the table to 80, and its two
  // entries end the image at 208. In a 32-bit image the table starts at 64 and ends at 144.
  const size_t tableAt = image.size();
  // Entry 0 stays all zero, as ELF reserves it.
  image.resize(tableAt + 2 * entry, '\0');
  const size_t s = tableAt + entry;  // section 1, the names
  // The name offset 1 skips the leading NUL, and type 3 in the next line marks a string table.
  put(s, 1, 4);
  put(s + 4, 3, 4);
  put(s + (is64 ? 24 : 16), namesAt, is64 ? 8 : 4);
  put(s + (is64 ? 32 : 20), names.size(), is64 ? 8 : 4);
  put(is64 ? 0x28 : 0x20, tableAt, is64 ? 8 : 4);
  put(is64 ? 0x3A : 0x2E, entry, 2);
  put(is64 ? 0x3C : 0x30, 2, 2);
  // Index of the section that holds the names, the one filled in above.
  put(is64 ? 0x3E : 0x32, 1, 2);
  return image;
}

bool SameBlock(const TFixedFileInfo& a, const TFixedFileInfo& b) {
  return a.dwSignature == b.dwSignature && a.dwFileVersionMS == b.dwFileVersionMS &&
         a.dwFileVersionLS == b.dwFileVersionLS && a.dwProductVersionLS == b.dwProductVersionLS &&
         a.dwFileType == b.dwFileType;
}

}  // namespace

TEST(VersionStamp, EveryKindOfElfReadsBackWhatWasStamped) {
  const TFixedFileInfo first = MakeFixedVersion(2, 5, 0, 117);
  // Differs from the first stamp only in the low half, 0x00010076 against 0x00000075, so SameBlock
  // can tell a replaced block from a stale one.
  const TFixedFileInfo second = MakeFixedVersion(2, 5, 1, 118);
  EXPECT_EQ(first.dwFileVersionMS, 0x00020005u);
  EXPECT_EQ(first.dwFileVersionLS, 0x00000075u);
  for (bool is64 : {false, true})
    for (bool big : {false, true})
      for (bool sections : {false, true}) {
        const std::string what = std::string(is64 ? "64" : "32") + (big ? " big" : " little") +
                                 (sections ? " with sections" : " without sections");
        std::string image = MakeElf(is64, big, sections);
        const std::string original = image;
        std::string why;
        ASSERT_TRUE(StampElfVersion(image, first, &why)) << what << ": " << why;
        // The first 16 bytes identify the class and byte order and must survive. Later header
        // fields may change, as a new section has to be entered there.
        EXPECT_EQ(image.compare(0, 16, original, 0, 16), 0) << what;
        TFixedFileInfo read;
        ASSERT_TRUE(ReadFixedVersion(image.data(), image.size(), read)) << what;
        EXPECT_TRUE(SameBlock(read, first)) << what;

        // A second stamp finds the section and writes over its block.
        const size_t size = image.size();
        ASSERT_TRUE(StampElfVersion(image, second, &why)) << what << ": " << why;
        EXPECT_EQ(image.size(), size) << what;
        ASSERT_TRUE(ReadFixedVersion(image.data(), image.size(), read)) << what;
        EXPECT_TRUE(SameBlock(read, second)) << what;
      }
}

TEST(VersionStamp, AProgramWithItsBlockChangesOnlyThere) {
  std::string image = testutil::ReadAll(VERSION_PROBE_PATH);
  const std::string original = image;
  ASSERT_TRUE(StampElfVersion(image, MakeFixedVersion(9, 8, 7, 6)));
  // Must hold before the loop, which uses one index for both strings.
  ASSERT_EQ(image.size(), original.size());
  size_t changed = 0;
  // Each comparison adds 0 or 1. Bytes overwritten with the value they already had are not
  // counted, so the total may be below the block size.
  for (size_t i = 0; i < image.size(); ++i) changed += image[i] != original[i];
  EXPECT_GT(changed, 0u);
  EXPECT_LE(changed, kFixedFileInfoSize);
  TFixedFileInfo read;
  ASSERT_TRUE(ReadFixedVersion(image.data(), image.size(), read));
  EXPECT_EQ(read.dwFileVersionLS, 7u << 16 | 6u);
}

TEST(VersionStamp, RefusalsLeaveTheImageAsItWas) {
  // A version section too small for the block: the probe's, shrunk.
  std::string small = testutil::ReadAll(VERSION_PROBE_PATH);
  {
    TFixedFileInfo info;
    ASSERT_TRUE(ReadFixedVersion(small.data(), small.size(), info));
    // The 64-bit little-endian probe: find the section whose size is the
    // block's and whose bytes are the block.
    const uint64_t tableAt = *reinterpret_cast<const uint64_t*>(small.data() + 0x28);
    const uint16_t count = *reinterpret_cast<const uint16_t*>(small.data() + 0x3C);
    bool shrunk = false;
    for (uint16_t i = 0; i < count && !shrunk; ++i) {
      // A 64-bit section header is 64 bytes long, with the file offset at 24 and the size at 32.
      char* s = small.data() + tableAt + i * 64;
      uint64_t offset, size;
      std::memcpy(&offset, s + 24, 8);
      std::memcpy(&size, s + 32, 8);
      // The range check comes first, so the signature is read only when its four bytes lie inside
      // the image.
      if (size >= kFixedFileInfoSize && offset + 4 <= small.size() &&
          *reinterpret_cast<const uint32_t*>(small.data() + offset) == kFixedFileInfoSignature) {
        const uint64_t tiny = 8;
        // Only the size changes. The section keeps its name and offset, so it is still found but
        // cannot hold the block.
        std::memcpy(s + 32, &tiny, 8);
        shrunk = true;
      }
    }
    // Without this, a failed search would pass an intact program to the refusal cases below.
    ASSERT_TRUE(shrunk);
  }
  const std::string withPayload = MakeElf(true, false, true) + "payload";
  // Each image should reach just the check named beside it. The one with class 3 is filled to 64
  // bytes so that its length is not the reason for refusal, while the one cut to 40 has a valid
  // start but an incomplete header.
  const struct {
    std::string Image;
    std::string Why;
  } cases[] = {
      {"MZ not an elf", "not an ELF file"},
      {"", "not an ELF file"},
      {std::string("\177ELF\3\1", 6) + std::string(58, '\0'),
       "an ELF file of an unknown class or byte order"},
      {MakeElf(true, false, true).substr(0, 40), "a truncated ELF file"},
      {small, "its version section has no room for a version block"},
      {withPayload,
       "it carries data after its ELF image (an AppImage or a self-extracting "
       "archive?); publish it with a .build file instead"},
  };
  for (const auto& c : cases) {
    std::string image = c.Image;
    std::string why;
    EXPECT_FALSE(StampElfVersion(image, MakeFixedVersion(1, 0, 0, 1), &why)) << c.Why;
    EXPECT_EQ(why, c.Why);
    // Compares the whole image, so a refusal that comes after a partial edit would fail here.
    EXPECT_EQ(image, c.Image) << c.Why;
  }
  // Zero bytes after the image are padding, not a payload.
  std::string padded = MakeElf(true, false, true) + std::string(16, '\0');
  EXPECT_TRUE(StampElfVersion(padded, MakeFixedVersion(1, 0, 0, 1)));
}

TEST(VersionStampFuzz, DamagedHeadersNeverCrash) {
  const std::string probe = testutil::ReadAll(VERSION_PROBE_PATH);
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> header(0, 63);
  std::uniform_int_distribution<int> byte(0, 255);
  int stamped = 0;
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds take the probe. Of the even ones, round 0 builds a 64-bit big-endian image, round
    // 4 a 64-bit little-endian one, and rounds 2 and 6 a 32-bit little-endian one; the pattern
    // repeats every eight rounds.
    std::string bad = round % 2 ? probe : MakeElf(round % 4 == 0, round % 8 == 0, true);
    // In a 32-bit image the header ends at 52, so positions from there on damage the section names
    // or their padding instead.
    for (int n = 0; n < 3; ++n) bad[header(rng) % bad.size()] = static_cast<char>(byte(rng));
    // Taken after the damage, since a refusal must preserve the damaged image exactly as it was
    // passed in.
    const std::string before = bad;
    if (StampElfVersion(bad, MakeFixedVersion(1, 2, 3, 4))) {
      ++stamped;
      TFixedFileInfo read;
      EXPECT_TRUE(ReadFixedVersion(bad.data(), bad.size(), read));
    } else {
      EXPECT_EQ(bad, before);
    }
  }
  // Shows that some damaged images were still stamped, so the read-back check above really ran.
  EXPECT_GT(stamped, 0);
}
