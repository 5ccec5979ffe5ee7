/*
 * Reads the fixed version block of a PE or ELF image, and writes one into an ELF image held in
 * memory. Each reading entry point wraps its input in a bounds-checked Source; ReadAny then looks
 * at the first bytes and hands over to the PE or the ELF parser, and both end in DecodeFixedInfo.
 * Stamping goes the other way: ElfLayout checks the image and finds where it ends, then
 * StampElfVersion either overwrites an existing block in place or builds a longer copy. That copy
 * goes back through the reader before it replaces the caller's string.
 */
#include "platform/versionres.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/filedescriptor.h"

namespace {

// Bytes of a file or of memory. Read() refuses any range that does not lie
// wholly inside, so the parsers below never need to trust an offset.
class Source {
 public:
  virtual ~Source() = default;
  uint64_t Size() const { return size_; }
  bool Read(uint64_t offset, void* buf, uint64_t n) const {
    // Written as a subtraction because offset + n could wrap in 64 bits. With a size of 100 and an
    // offset of 90, an n of 20 is refused since 20 > 10.
    if (offset > size_ || n > size_ - offset) return false;
    // An empty range succeeds without reaching ReadInside, so buf may be null then, as the data of
    // an empty vector can be.
    return n == 0 || ReadInside(offset, buf, static_cast<size_t>(n));
  }

 protected:
  explicit Source(uint64_t size) : size_(size) {}
  // Called by Read once the range is checked and n is not zero; implementations rely on that and
  // do not check the range again.
  virtual bool ReadInside(uint64_t offset, void* buf, size_t n) const = 0;

 private:
  uint64_t size_;
};

class MemorySource : public Source {
 public:
  MemorySource(const void* data, size_t size)
      : Source(size), data_(static_cast<const uint8_t*>(data)) {}

 private:
  bool ReadInside(uint64_t offset, void* buf, size_t n) const override {
    std::memcpy(buf, data_ + offset, n);
    return true;
  }
  const uint8_t* data_;
};

// Borrows the descriptor and does not close it. pread leaves the descriptor's own file position
// where the caller had it.
class FileSource : public Source {
 public:
  FileSource(int fd, uint64_t size) : Source(size), fd_(fd) {}

 private:
  bool ReadInside(uint64_t offset, void* buf, size_t n) const override {
    auto* p = static_cast<uint8_t*>(buf);
    // pread may return fewer bytes than asked for, so the loop goes on from where it stopped; a
    // signal that interrupts the call just repeats it.
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // an error, or the file shrank meanwhile
      p += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fd_;
};

// Builds numbers from single bytes, so neither the byte order of the host nor the alignment of p
// matters. The bytes 01 02 03 04 give U32 0x01020304 when big is set and 0x04030201 when it is
// not.
struct Endian {
  bool big = false;
  uint16_t U16(const uint8_t* p) const {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32(const uint8_t* p) const {
    return big ? uint32_t{U16(p)} << 16 | U16(p + 2) : uint32_t{U16(p + 2)} << 16 | U16(p);
  }
  uint64_t U64(const uint8_t* p) const {
    return big ? uint64_t{U32(p)} << 32 | U32(p + 4) : uint64_t{U32(p + 4)} << 32 | U32(p);
  }
};

constexpr Endian kLittle{false};
constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

// The 52 bytes of a fixed version block; false without its signature.
bool DecodeFixedInfo(const uint8_t* p, Endian e, TFixedFileInfo& info) {
  uint32_t v[13];
  for (int i = 0; i < 13; ++i) v[i] = e.U32(p + 4 * i);
  if (v[0] != kFixedFileInfoSignature) return false;
  // The thirteen words go in by position, so the member order of TFixedFileInfo must match the
  // order in the block, which EncodeFixedInfo spells out by name. The signature test comes first,
  // so a failed decode leaves info as it was.
  info = TFixedFileInfo{v[0], v[1], v[2], v[3],  v[4],  v[5], v[6],
                        v[7], v[8], v[9], v[10], v[11], v[12]};
  return true;
}

// ---------------------------------------------------------------- PE files

class PeReader {
 public:
  // Keeps a reference, so the source has to outlive the reader.
  explicit PeReader(const Source& src) : src_(src) {}

  // Goes from the DOS header to the PE header, the optional header, the section table and the
  // resource tree, each step giving the offset of the next. A false from any step ends the search.
  bool Read(TFixedFileInfo& info) {
    uint8_t dos[64];
    if (!src_.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    // Held in 64 bits although the file stores 32, so that sums such as pe + 24 cannot wrap.
    const uint64_t pe = kLittle.U32(dos + 0x3C);

    uint8_t coff[24];
    if (!src_.Read(pe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return false;
    const uint16_t sectionCount = kLittle.U16(coff + 6);
    const uint16_t optionalSize = kLittle.U16(coff + 20);

    // The resource directory is entry 2 of the data directories, whose place
    // depends on whether the optional header is the 32- or 64-bit one.
    uint8_t opt[112 + 3 * 8];
    // Two bytes first: the magic decides how much of the optional header has to be there.
    if (optionalSize < 2 || !src_.Read(pe + 24, opt, 2)) return false;
    const uint16_t magic = kLittle.U16(opt);
    size_t countAt, dirsAt;
    if (magic == 0x10B) {
      countAt = 92;
      dirsAt = 96;
    } else if (magic == 0x20B) {
      countAt = 108;
      dirsAt = 112;
    } else {
      return false;
    }
    // Up to and including directory entry 2: 96 + 24 = 120 bytes for the 32-bit header, 112 + 24 =
    // 136 for the 64-bit one, which is just the size of opt.
    const size_t needed = dirsAt + 3 * 8;
    if (optionalSize < needed || !src_.Read(pe + 24, opt, needed)) return false;
    // The header states how many directories it has; with fewer than three, the bytes at entry 2
    // are not a directory.
    if (kLittle.U32(opt + countAt) < 3) return false;
    const uint32_t resourceRva = kLittle.U32(opt + dirsAt + 16);
    if (resourceRva == 0) return false;

    // The section table starts after the optional header's declared size, which may be larger than
    // the part read here.
    const uint64_t tableAt = pe + 24 + optionalSize;
    sections_.resize(sectionCount);
    for (uint16_t i = 0; i < sectionCount; ++i) {
      uint8_t s[40];
      if (!src_.Read(tableAt + uint64_t{i} * 40, s, sizeof s)) return false;
      sections_[i] = {kLittle.U32(s + 12), kLittle.U32(s + 16), kLittle.U32(s + 20)};
      // A section whose bytes run past the end means a truncated file.
      if (uint64_t{sections_[i].rawPointer} + sections_[i].rawSize > src_.Size()) return false;
    }

    // Every offset inside the resource tree is relative to its root and must
    // stay inside the raw data of the section that holds the root.
    const Section* home = SectionOf(resourceRva);
    if (home == nullptr) return false;
    // For a root at 0x5000 in a section at address 0x4000 with raw data at 0x2400 of size 0x3000,
    // the base is 0x2400 + 0x1000 = 0x3400 and the extent 0x3000 - 0x1000 = 0x2000. SectionOf has
    // made sure that neither subtraction goes below zero.
    resourceBase_ = uint64_t{home->rawPointer} + (resourceRva - home->virtualAddress);
    resourceExtent_ = home->rawSize - (resourceRva - home->virtualAddress);

    // Type, then name, then language. The tree has exactly three levels, so
    // a directory that points back at itself or at a parent cannot make the
    // walk loop: it just fails to end in a data entry at the third level.
    uint32_t entry;
    // The type must match exactly, while the name and the language below fall back on the first
    // entry. The top bit must be set on the first two levels and clear on the third, where the
    // value is the offset of a data entry.
    if (!Pick(0, kRtVersion, false, entry) || !(entry & kSubdirectory)) return false;
    if (!Pick(entry & ~kSubdirectory, kVsVersionInfoId, true, entry) || !(entry & kSubdirectory))
      return false;
    if (!Pick(entry & ~kSubdirectory, 0, true, entry) || (entry & kSubdirectory)) return false;

    uint8_t data[16];
    // The data entry starts with an address and a size. Unlike the offsets in the tree, the
    // address is relative to the image and not to the resource root, so ReadVersionInfo looks up
    // its section anew.
    if (!ReadResource(entry, data, sizeof data)) return false;
    return ReadVersionInfo(kLittle.U32(data), kLittle.U32(data + 4), info);
  }

 private:
  static constexpr uint32_t kRtVersion = 16;
  static constexpr uint32_t kVsVersionInfoId = 1;
  // The same bit has two uses in a directory entry: in the second word it marks a subdirectory, in
  // the first a name given as a string instead of a number.
  static constexpr uint32_t kSubdirectory = 0x80000000;

  struct Section {
    uint32_t virtualAddress, rawSize, rawPointer;
  };

  // Compares with the raw size, not the size in memory, so an address found here has bytes in the
  // file. Callers depend on rva - virtualAddress being below rawSize when they subtract.
  const Section* SectionOf(uint32_t rva) const {
    for (const Section& s : sections_)
      if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) return &s;
    return nullptr;
  }

  // Takes offsets relative to the resource root. It needs resourceBase_ and resourceExtent_, which
  // Read sets before the first Pick.
  bool ReadResource(uint64_t offset, void* buf, uint64_t n) const {
    if (offset > resourceExtent_ || n > resourceExtent_ - offset) return false;
    return src_.Read(resourceBase_ + offset, buf, n);
  }

  // The OffsetToData of the entry of the directory at `dir` whose numeric id
  // is `id`; with `orFirst`, the first entry when none has that id.
  bool Pick(uint32_t dir, uint32_t id, bool orFirst, uint32_t& entry) const {
    uint8_t head[16];
    if (!ReadResource(dir, head, sizeof head)) return false;
    // Named and numbered entries have separate 16-bit counts and lie one after the other. The sum
    // is at most 131070, which keeps the buffer below at about one megabyte however odd the file
    // is.
    const uint32_t count = uint32_t{kLittle.U16(head + 12)} + kLittle.U16(head + 14);
    if (count == 0) return false;
    std::vector<uint8_t> entries(size_t{count} * 8);
    if (!ReadResource(uint64_t{dir} + 16, entries.data(), entries.size())) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = entries.data() + size_t{i} * 8;
      const uint32_t name = kLittle.U32(e);
      if (!(name & kSubdirectory) && name == id) {
        entry = kLittle.U32(e + 4);
        return true;
      }
    }
    if (!orFirst) return false;
    // The first entry may be a named one, which the search by id above passes over.
    entry = kLittle.U32(entries.data() + 4);
    return true;
  }

  // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO"
  // in UTF-16 with its terminating zero, padding to a 32-bit boundary, then
  // the fixed block as its value.
  bool ReadVersionInfo(uint32_t rva, uint32_t size, TFixedFileInfo& info) const {
    static const char kKey[] = "VS_VERSION_INFO";
    // The key has 15 characters and a zero, so it ends at 6 + 16 * 2 = 38, and rounding up to a
    // multiple of 4 puts the value at 40.
    constexpr uint32_t kKeyEnd = 6 + sizeof kKey * 2;  // the zero included
    constexpr uint32_t kValueAt = (kKeyEnd + 3) & ~3u;
    constexpr uint32_t kNeeded = kValueAt + kFixedFileInfoSize;
    if (size < kNeeded) return false;
    // The whole resource, not just the part read, must lie in the file.
    const Section* s = SectionOf(rva);
    if (s == nullptr || size > s->rawSize - (rva - s->virtualAddress)) return false;
    const uint64_t at = uint64_t{s->rawPointer} + (rva - s->virtualAddress);
    if (at > src_.Size() || size > src_.Size() - at) return false;
    uint8_t block[kNeeded];
    if (!src_.Read(at, block, kNeeded)) return false;
    const uint16_t length = kLittle.U16(block);
    const uint16_t valueLength = kLittle.U16(block + 2);
    // The block's own length must cover the fixed part and stay within the size the data entry
    // gave; both limits count from the start of the block.
    if (length < kNeeded || length > size || valueLength < kFixedFileInfoSize) return false;
    // Runs over the terminating zero as well, so a longer key that merely starts the same does not
    // match.
    for (size_t i = 0; i < sizeof kKey; ++i)
      if (kLittle.U16(block + 6 + 2 * i) != static_cast<uint8_t>(kKey[i])) return false;
    return DecodeFixedInfo(block + kValueAt, kLittle, info);
  }

  const Source& src_;
  std::vector<Section> sections_;
  uint64_t resourceBase_ = 0, resourceExtent_ = 0;
};

// --------------------------------------------------------------- ELF files

struct ElfSection {
  // One section header with 32-bit fields widened to 64, so the search below is the same for both
  // ELF classes.
  uint32_t name = 0, type = 0;
  uint64_t offset = 0, size = 0;
  uint32_t link = 0;
};

// Finds the version section by name through the section name table, then decodes its first bytes
// in the file's own byte order.
bool ReadElf(const Source& src, TFixedFileInfo& info) {
  constexpr uint32_t kNoBits = 8;              // SHT_NOBITS: no bytes in the file
  constexpr uint32_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX
  uint8_t h[64];
  // The first 16 bytes have the same layout in both classes and tell which header size, 64 or 52
  // bytes, to read next.
  if (!src.Read(0, h, 16) || std::memcmp(h, kElfMagic, 4) != 0) return false;
  if ((h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2)) return false;
  const bool is64 = h[4] == 2;
  const Endian e{h[5] == 2};
  if (!src.Read(0, h, is64 ? 64 : 52)) return false;
  const uint64_t tableAt = is64 ? e.U64(h + 0x28) : e.U32(h + 0x20);
  const uint16_t entrySize = e.U16(h + (is64 ? 0x3A : 0x2E));
  uint64_t count = e.U16(h + (is64 ? 0x3C : 0x30));
  uint32_t namesIndex = e.U16(h + (is64 ? 0x3E : 0x32));
  const uint16_t minEntry = is64 ? 64 : 40;
  // Entries larger than the standard size are accepted: decode looks at the known fields and the
  // walk steps by entrySize.
  if (tableAt == 0 || entrySize < minEntry) return false;

  auto decode = [&](const uint8_t* p) {
    ElfSection s;
    s.name = e.U32(p);
    s.type = e.U32(p + 4);
    s.offset = is64 ? e.U64(p + 24) : e.U32(p + 16);
    s.size = is64 ? e.U64(p + 32) : e.U32(p + 20);
    s.link = e.U32(p + (is64 ? 40 : 24));
    return s;
  };

  // Counts too large for the header live in the first section header.
  uint8_t raw[64];
  if (!src.Read(tableAt, raw, minEntry)) return false;
  const ElfSection first = decode(raw);
  if (count == 0) count = first.size;
  if (namesIndex == kExtendedIndex) namesIndex = first.link;
  // Dividing the room left avoids the product count * entrySize, which could wrap, as count may
  // come from a 64-bit field. With 1000 bytes after tableAt and entries of 64, at most 15 headers
  // are accepted.
  if (count == 0 || tableAt > src.Size() || count > (src.Size() - tableAt) / entrySize ||
      namesIndex >= count)
    return false;

  if (!src.Read(tableAt + uint64_t{namesIndex} * entrySize, raw, minEntry)) return false;
  const ElfSection names = decode(raw);
  constexpr uint64_t kMaxNames = 1 << 20;  // section names only; real tables are tiny
  // The size comes from the file, so it is limited before memory is taken for it.
  if (names.type == kNoBits || names.size > kMaxNames) return false;
  std::vector<char> nameTable(names.size);
  if (!src.Read(names.offset, nameTable.data(), names.size)) return false;
  constexpr size_t kNameSize = sizeof kVersionSectionName;  // with its zero

  // Section headers in batches, so a large table costs few reads.
  std::vector<uint8_t> batch;
  // Entries of 64 bytes give batches of 1024 headers; the last batch is cut to what is left.
  const uint64_t perBatch = std::max<uint64_t>(1, 65536 / entrySize);
  for (uint64_t i = 0; i < count; i += perBatch) {
    const uint64_t n = std::min(perBatch, count - i);
    batch.resize(n * entrySize);
    if (!src.Read(tableAt + i * entrySize, batch.data(), batch.size())) return false;
    for (uint64_t k = 0; k < n; ++k) {
      const ElfSection s = decode(batch.data() + k * entrySize);
      // The name offset is checked before the subtraction, and the comparison includes the
      // terminating zero, so a section whose name only begins with the wanted one is passed over.
      if (s.name > names.size || names.size - s.name < kNameSize ||
          std::memcmp(nameTable.data() + s.name, kVersionSectionName, kNameSize) != 0)
        continue;
      uint8_t block[kFixedFileInfoSize];
      // The first section of that name decides: if it is too small or cannot be read, the search
      // does not go on to later ones.
      if (s.type == kNoBits || s.size < kFixedFileInfoSize ||
          !src.Read(s.offset, block, sizeof block))
        return false;
      return DecodeFixedInfo(block, e, info);
    }
  }
  return false;
}

// Parses into a local and copies it out on success, so a caller's info keeps its earlier content
// when this returns false.
bool ReadAny(const Source& src, TFixedFileInfo& info) {
  uint8_t magic[4];
  if (!src.Read(0, magic, 2)) return false;
  TFixedFileInfo found;
  bool ok = false;
  if (magic[0] == 'M' && magic[1] == 'Z')
    ok = PeReader(src).Read(found);
  else if (src.Read(0, magic, 4) && std::memcmp(magic, kElfMagic, 4) == 0)
    ok = ReadElf(src, found);
  if (ok) info = found;
  return ok;
}

}  // namespace

bool ReadFixedVersion(const std::string& path, TFixedFileInfo& info) {
  // Non-blocking, so that a FIFO given as the name does not hang the open;
  // only regular files are read.
  const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return fd && ReadFixedVersion(fd.Get(), info);
}

bool ReadFixedVersion(int fd, TFixedFileInfo& info) {
  struct stat st {};
  // Asks the open descriptor, so the type and size belong to the very file that is read. The size
  // is taken once and bounds every later read; a file that grows meanwhile is read as if it had
  // not.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ReadAny(FileSource(fd, static_cast<uint64_t>(st.st_size)), info);
}

bool ReadFixedVersion(const void* data, size_t size, TFixedFileInfo& info) {
  if (data == nullptr) return false;
  return ReadAny(MemorySource(data, size), info);
}

// ------------------------------------------------------------ ELF stamping

namespace {

// Returns false so that callers can set the message and leave in one statement. A null error means
// the caller does not want the text.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The counterpart of Endian. For U32 the high half goes to p when big is set and to p + 2 when it
// is not, and U16 orders the bytes in each half the same way.
struct EndianWriter {
  bool big = false;
  void U16(uint8_t* p, uint16_t v) const {
    p[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
    p[big ? 1 : 0] = static_cast<uint8_t>(v);
  }
  void U32(uint8_t* p, uint32_t v) const {
    U16(p + (big ? 0 : 2), static_cast<uint16_t>(v >> 16));
    U16(p + (big ? 2 : 0), static_cast<uint16_t>(v));
  }
  void U64(uint8_t* p, uint64_t v) const {
    U32(p + (big ? 0 : 4), static_cast<uint32_t>(v >> 32));
    U32(p + (big ? 4 : 0), static_cast<uint32_t>(v));
  }
};

void EncodeFixedInfo(const TFixedFileInfo& info, EndianWriter w, uint8_t* p) {
  const uint32_t v[13] = {info.dwSignature,     info.dwStrucVersion,     info.dwFileVersionMS,
                          info.dwFileVersionLS, info.dwProductVersionMS, info.dwProductVersionLS,
                          info.dwFileFlagsMask, info.dwFileFlags,        info.dwFileOS,
                          info.dwFileType,      info.dwFileSubtype,      info.dwFileDateMS,
                          info.dwFileDateLS};
  for (int i = 0; i < 13; ++i) w.U32(p + 4 * i, v[i]);
}

// The layout of an ELF image's headers, as far as stamping needs it.
class ElfLayout {
 public:
  // Keeps a pointer into the image without copying it, so the string must not change or move while
  // the layout is still in use.
  explicit ElfLayout(const std::string& image)
      : bytes_(reinterpret_cast<const uint8_t*>(image.data())), size_(image.size()) {}

  // Must succeed before the other members are used. It is stricter than ReadElf: all segments, and
  // all sections with bytes in the file, must lie inside the image, since stamping relies on
  // `end`.
  bool Parse(std::string* error) {
    if (size_ < 16 || std::memcmp(bytes_, kElfMagic, 4) != 0) return Fail(error, "not an ELF file");
    if ((bytes_[4] != 1 && bytes_[4] != 2) || (bytes_[5] != 1 && bytes_[5] != 2))
      return Fail(error, "an ELF file of an unknown class or byte order");
    is64 = bytes_[4] == 2;
    e = Endian{bytes_[5] == 2};
    headerSize = is64 ? 64 : 52;
    entrySize = is64 ? 64 : 40;
    if (size_ < headerSize) return Fail(error, "a truncated ELF file");
    const uint8_t* h = bytes_;
    const uint64_t phoff = is64 ? e.U64(h + 0x20) : e.U32(h + 0x1C);
    const uint16_t phentsize = e.U16(h + (is64 ? 0x36 : 0x2A));
    const uint16_t phnum = e.U16(h + (is64 ? 0x38 : 0x2C));
    tableAt = is64 ? e.U64(h + 0x28) : e.U32(h + 0x20);
    const uint16_t shentsize = e.U16(h + (is64 ? 0x3A : 0x2E));
    count = e.U16(h + (is64 ? 0x3C : 0x30));
    namesIndex = e.U16(h + (is64 ? 0x3E : 0x32));

    // Where the image ends: its headers, its segments and its sections.
    end = headerSize;
    if (phnum > 0) {
      if (phentsize < (is64 ? 56 : 32) || !Inside(phoff, uint64_t{phnum} * phentsize))
        return Fail(error, "a malformed ELF file (program headers)");
      end = std::max(end, phoff + uint64_t{phnum} * phentsize);
      for (uint16_t i = 0; i < phnum; ++i) {
        const uint8_t* p = bytes_ + phoff + uint64_t{i} * phentsize;
        const uint64_t offset = is64 ? e.U64(p + 8) : e.U32(p + 4);
        const uint64_t fileSize = is64 ? e.U64(p + 32) : e.U32(p + 16);
        // Passing this check also means that offset + fileSize cannot wrap in the line below.
        if (!Inside(offset, fileSize)) return Fail(error, "a malformed ELF file (segments)");
        end = std::max(end, offset + fileSize);
      }
    }
    if (tableAt == 0) {
      // A count of zero tells StampElfVersion that there is no section table and that it has to
      // make one.
      count = 0;
      return true;
    }
    // An exact match is needed here, because the stamped table is the old one copied whole with an
    // entry of the standard size added.
    if (shentsize != entrySize) return Fail(error, "a malformed ELF file (section headers)");
    // Files that keep their real count or name index in the first section header are turned down,
    // not converted. The limit also leaves the 16-bit count field room for one more section.
    if (count == 0 || namesIndex == kExtendedIndex || count >= kFirstReserved)
      return Fail(error, "no room for another section (too many sections)");
    if (!Inside(tableAt, count * entrySize) || namesIndex >= count)
      return Fail(error, "a malformed ELF file (section headers)");
    end = std::max(end, tableAt + count * entrySize);
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* p = Section(i);
      // Such a section, .bss for one, has a size but no bytes in the file; counting it would push
      // `end` past the real data.
      if (e.U32(p + 4) == kNoBits) continue;
      if (!Inside(SectionOffset(p), SectionSize(p)))
        return Fail(error, "a malformed ELF file (sections)");
      end = std::max(end, SectionOffset(p) + SectionSize(p));
    }
    const uint8_t* names = Section(namesIndex);
    // A string table is not a no-bits section, so the loop above has already checked its range.
    // VersionSection reads the names without checking that again.
    if (e.U32(names + 4) != kStringTable)
      return Fail(error, "a malformed ELF file (section names)");
    return true;
  }

  const uint8_t* Section(uint64_t i) const { return bytes_ + tableAt + i * entrySize; }
  uint64_t SectionOffset(const uint8_t* p) const { return is64 ? e.U64(p + 24) : e.U32(p + 16); }
  uint64_t SectionSize(const uint8_t* p) const { return is64 ? e.U64(p + 32) : e.U32(p + 20); }

  // The version section's header, or nullptr.
  const uint8_t* VersionSection() const {
    if (count == 0) return nullptr;
    const uint8_t* names = Section(namesIndex);
    const uint64_t namesAt = SectionOffset(names), namesSize = SectionSize(names);
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* p = Section(i);
      const uint32_t name = e.U32(p);
      if (name < namesSize && namesSize - name >= sizeof kVersionSectionName &&
          std::memcmp(bytes_ + namesAt + name, kVersionSectionName, sizeof kVersionSectionName) ==
              0)
        return p;
    }
    return nullptr;
  }

  static constexpr uint32_t kProgBits = 1;            // SHT_PROGBITS
  static constexpr uint32_t kStringTable = 3;         // SHT_STRTAB
  static constexpr uint32_t kNoBits = 8;              // SHT_NOBITS
  static constexpr uint64_t kFirstReserved = 0xFF00;  // SHN_LORESERVE
  static constexpr uint16_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX

  bool is64 = false;
  Endian e;
  uint64_t headerSize = 0, entrySize = 0;
  uint64_t tableAt = 0, count = 0, namesIndex = 0;
  uint64_t end = 0;  // the first byte after everything the headers describe

 private:
  bool Inside(uint64_t offset, uint64_t n) const { return offset <= size_ && n <= size_ - offset; }
  const uint8_t* bytes_;
  uint64_t size_;
};

void Pad(std::string& image, size_t alignment) {
  while (image.size() % alignment != 0) image.push_back('\0');
}

}  // namespace

TFixedFileInfo MakeFixedVersion(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
  TFixedFileInfo info;
  info.dwSignature = kFixedFileInfoSignature;
  info.dwStrucVersion = 0x00010000;
  info.dwFileVersionMS = info.dwProductVersionMS = uint32_t{major} << 16 | minor;
  info.dwFileVersionLS = info.dwProductVersionLS = uint32_t{release} << 16 | build;
  info.dwFileFlagsMask = 0x3F;
  info.dwFileType = 1;  // an application
  return info;
}

bool StampElfVersion(std::string& image, const TFixedFileInfo& info, std::string* error) {
  ElfLayout elf(image);
  if (!elf.Parse(error)) return false;
  const EndianWriter w{elf.e.big};
  uint8_t block[kFixedFileInfoSize];
  EncodeFixedInfo(info, w, block);

  // Replacing bytes by as many bytes moves nothing, so all offsets in the headers stay right and
  // stamping again does not make the file longer.
  if (const uint8_t* section = elf.VersionSection()) {
    // Parse does not check the range of a no-bits section, so its offset must not be used for
    // writing.
    if (elf.e.U32(section + 4) == ElfLayout::kNoBits ||
        elf.SectionSize(section) < kFixedFileInfoSize)
      return Fail(error, "its version section has no room for a version block");
    image.replace(elf.SectionOffset(section), kFixedFileInfoSize,
                  reinterpret_cast<const char*>(block), kFixedFileInfoSize);
    return true;
  }

  // What follows the image is not ours to move: the new tables would land
  // after it, and a payload found from the end of the image (an AppImage's
  // file system) would be lost.
  for (uint64_t i = elf.end; i < image.size(); ++i)
    if (image[i] != '\0')
      return Fail(error,
                  "it carries data after its ELF image (an AppImage or a "
                  "self-extracting archive?); publish it with a .build file instead");

  // Keeps everything up to `end` at its old offset, so the existing headers still point to the
  // right places. Zeros after it, which the check above lets pass, are dropped.
  std::string stamped = image.substr(0, elf.end);
  Pad(stamped, 4);
  const uint64_t blockAt = stamped.size();
  stamped.append(reinterpret_cast<const char*>(block), kFixedFileInfoSize);

  // The section names: the old table and the new name.
  const uint64_t namesAt = stamped.size();
  std::string names;
  if (elf.count > 0) {
    const uint8_t* old = elf.Section(elf.namesIndex);
    // The old table stays at the front, so the name offsets in the old headers remain valid. If it
    // has 200 bytes, the new name starts at offset 200.
    names = image.substr(elf.SectionOffset(old), elf.SectionSize(old));
  } else {
    // Offset 0 has to be an empty name, the one the all-zero first section header refers to.
    names.push_back('\0');
  }
  const uint32_t versionName = static_cast<uint32_t>(names.size());
  names.append(kVersionSectionName, sizeof kVersionSectionName);
  uint32_t namesName = 0;
  if (elf.count == 0) {
    namesName = static_cast<uint32_t>(names.size());
    names.append(".shstrtab", sizeof ".shstrtab");
  }
  stamped += names;

  // The section headers: the old ones (or an empty first one and the name
  // table), the name table moved, the version section added.
  Pad(stamped, elf.is64 ? 8 : 4);
  const uint64_t tableAt = stamped.size();
  std::string table;
  uint64_t namesIndex = elf.namesIndex;
  if (elf.count > 0) {
    table = image.substr(elf.tableAt, elf.count * elf.entrySize);
  } else {
    table.assign(2 * elf.entrySize, '\0');  // SHN_UNDEF, then the name table
    namesIndex = 1;
    // Points into the table's own buffer, so the new entry is appended further down, after all
    // writes through such pointers.
    auto* p = reinterpret_cast<uint8_t*>(table.data()) + elf.entrySize;
    w.U32(p, namesName);
    w.U32(p + 4, ElfLayout::kStringTable);
    if (elf.is64)
      w.U64(p + 48, 1);  // alignment
    else
      w.U32(p + 32, 1);
  }
  {
    // Turns the name table's header to the new copy. The old table's bytes stay in the file, but
    // this header no longer refers to them.
    auto* p = reinterpret_cast<uint8_t*>(table.data()) + namesIndex * elf.entrySize;
    if (elf.is64) {
      w.U64(p + 24, namesAt);
      w.U64(p + 32, names.size());
    } else {
      w.U32(p + 16, static_cast<uint32_t>(namesAt));
      w.U32(p + 20, static_cast<uint32_t>(names.size()));
    }
  }
  // Flags and address stay zero, and no program header is added: the section is there for readers
  // of the file and is not loaded when the program runs.
  std::string entry(elf.entrySize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(entry.data());
  w.U32(p, versionName);
  w.U32(p + 4, ElfLayout::kProgBits);
  if (elf.is64) {
    w.U64(p + 24, blockAt);
    w.U64(p + 32, kFixedFileInfoSize);
    w.U64(p + 48, 4);
  } else {
    w.U32(p + 16, static_cast<uint32_t>(blockAt));
    w.U32(p + 20, kFixedFileInfoSize);
    w.U32(p + 32, 4);
  }
  table += entry;
  stamped += table;
  // The old count plus one, or three for a file that had no section table: the empty entry, the
  // name table and the version section.
  const uint64_t newCount = table.size() / elf.entrySize;
  // The casts to 32 bits above may already have cut an offset, but those values sit in the local
  // copy, which is given up here.
  if (!elf.is64 && stamped.size() > UINT32_MAX) return Fail(error, "no room in a 32-bit ELF file");

  // Taken after the last append, since growing the string may move its bytes. The header is
  // patched in the copy, so the caller's image still has its old one.
  auto* h = reinterpret_cast<uint8_t*>(stamped.data());
  if (elf.is64)
    w.U64(h + 0x28, tableAt);
  else
    w.U32(h + 0x20, static_cast<uint32_t>(tableAt));
  // The entry size is written too, because a file without a section table need not have had a
  // usable value there.
  w.U16(h + (elf.is64 ? 0x3A : 0x2E), static_cast<uint16_t>(elf.entrySize));
  w.U16(h + (elf.is64 ? 0x3C : 0x30), static_cast<uint16_t>(newCount));
  w.U16(h + (elf.is64 ? 0x3E : 0x32), static_cast<uint16_t>(namesIndex));

  // What was written must read back as written, or nothing is changed.
  TFixedFileInfo check;
  // The whole structure is compared, not just the version numbers. An info without the right
  // signature also ends here, as DecodeFixedInfo refuses it.
  if (!ReadFixedVersion(stamped.data(), stamped.size(), check) ||
      std::memcmp(&check, &info, sizeof check) != 0)
    return Fail(error, "the stamped file would not read back (a malformed ELF file?)");
  // From here on the pointers inside elf no longer belong to the image, so nothing may use it
  // after this.
  image = std::move(stamped);
  return true;
}

std::string OwnVersionLine(const std::string& program) {
  TFixedFileInfo info;
  ReadFixedVersion("/proc/self/exe", info);
  return program + " " + std::to_string(info.dwFileVersionMS >> 16) + "." +
         std::to_string(info.dwFileVersionMS & 0xFFFF) + "." +
         std::to_string(info.dwFileVersionLS >> 16) + "." +
         std::to_string(info.dwFileVersionLS & 0xFFFF);
}
