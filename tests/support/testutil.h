// Helpers shared by the test programs: temporary folders, environment
// variables set for one test, and a minimal Windows PE image with a version
// resource.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tarnhold-files-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name, const std::string& content) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string Dir(const std::string& name) const {
    const std::string p = path_ + "/" + name;
    std::filesystem::create_directories(p);
    return p;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// While it lives, a file that can be appended to but not deleted: the
// append-only attribute where the file system allows it and we may set it
// (root), otherwise a folder without write permission (which stops anyone
// but root).
class UndeletableFile {
 public:
  explicit UndeletableFile(std::string path) : path_(std::move(path)) {
    if (SetAppendOnly(true)) {
      attribute_ = true;
    } else if (geteuid() != 0) {
      folder_ = path_.substr(0, path_.rfind('/'));
      folderMade_ = chmod(folder_.c_str(), 0555) == 0;
    }
  }
  ~UndeletableFile() {
    if (attribute_) SetAppendOnly(false);
    if (folderMade_) chmod(folder_.c_str(), 0755);
  }
  UndeletableFile(const UndeletableFile&) = delete;
  UndeletableFile& operator=(const UndeletableFile&) = delete;
  bool Made() const { return attribute_ || folderMade_; }

 private:
  bool SetAppendOnly(bool on) const {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }
  std::string path_, folder_;
  bool attribute_ = false, folderMade_ = false;
};

// Bytes this process (or another, by id) has read so far, sockets and
// pipes included: rchar of /proc/<pid>/io.
inline int64_t BytesRead(const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/io");
  std::string key;
  int64_t value = -1;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// Whether text has the shape given: '#' stands for one digit, every other
// character for itself.
inline bool Shaped(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '#' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls `done` until it holds; false when it still does not after
// `timeout`. The default is long, since a loaded machine may be slow.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Sets (or, with nullopt, removes) an environment variable until the end of
// the scope. TZ changes are passed on to the C library at once.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    Apply(value);
  }
  ~EnvGuard() { Apply(old_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void Apply(const std::optional<std::string>& v) {
    if (v)
      setenv(name_.c_str(), v->c_str(), 1);
    else
      unsetenv(name_.c_str());
    if (name_ == "TZ") tzset();
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A stand-in "xdg-open" first on PATH for the scope: it records the
// arguments of each call, one per line, in a file of the folder.
class StandInOpener {
 public:
  explicit StandInOpener(const std::string& folder)
      : bin_(folder + "/opener-bin"),
        out_(folder + "/opener-args"),
        path_("PATH", bin_ + ":/usr/bin:/bin") {
    std::filesystem::create_directories(bin_);
    // Written aside and renamed, so a reader never sees half the arguments.
    std::ofstream(bin_ + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out_
                                      << ".tmp'\nmv '" << out_ << ".tmp' '" << out_ << "'\n";
    std::filesystem::permissions(bin_ + "/xdg-open", std::filesystem::perms::owner_all);
  }
  // The arguments of the next call, each followed by a line break; waits
  // for the opener (which runs on its own) for up to 30 seconds.
  std::string Next() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(out_) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string args = ReadAll(out_);
    std::filesystem::remove(out_);
    return args;
  }

 private:
  std::string bin_, out_;
  EnvGuard path_;
};

// Offsets inside the image that MakeVersionedPe builds, for tests that spoil
// one field.
struct PeLayout {
  static constexpr uint32_t kPeHeader = 0x40;
  static constexpr uint32_t kOptionalHeader = kPeHeader + 24;
  static constexpr uint32_t kRaw = 0x200;                  // file offset of .rsrc
  static constexpr uint32_t kRva = 0x1000;                 // its virtual address
  static constexpr uint32_t kTypeEntry = kRaw + 0x10;      // RT_VERSION entry of the root
  static constexpr uint32_t kNameEntry = kRaw + 0x28;      // entry of the name level
  static constexpr uint32_t kLanguageEntry = kRaw + 0x40;  // entry of the language level
  static constexpr uint32_t kDataEntry = kRaw + 0x48;      // RVA and size of the data
  static constexpr uint32_t kVersionInfo = kRaw + 0x58;    // VS_VERSIONINFO
  static constexpr uint32_t kVersionInfoSize = 92;
  static constexpr uint32_t kResourceSize = 0x58 + kVersionInfoSize;
  static uint32_t SectionTable(bool pe32plus) { return kOptionalHeader + (pe32plus ? 240 : 224); }
};

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// The smallest PE image that carries a version resource: DOS header, PE
// header, an optional header whose resource directory points at one section,
// and in that section a three-level resource tree (type 16, id 1, language
// 0x409) leading to a VS_VERSIONINFO with just its fixed block. The file ends
// right after the block, so every shorter cut loses something needed.
inline std::vector<uint8_t> MakeVersionedPe(uint16_t major, uint16_t minor, uint16_t release,
                                            uint16_t build, bool pe32plus = false) {
  using L = PeLayout;
  std::vector<uint8_t> b(L::kRaw + L::kResourceSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, L::kPeHeader);
  b[L::kPeHeader] = 'P';
  b[L::kPeHeader + 1] = 'E';
  Put16(b, L::kPeHeader + 4, pe32plus ? 0x8664 : 0x14C);  // machine
  Put16(b, L::kPeHeader + 6, 1);                          // one section
  Put16(b, L::kPeHeader + 20, pe32plus ? 240 : 224);      // optional header size
  Put16(b, L::kPeHeader + 22, 0x0102);                    // executable image
  const uint32_t opt = L::kOptionalHeader;
  Put16(b, opt, pe32plus ? 0x20B : 0x10B);
  const uint32_t dirs = opt + (pe32plus ? 112 : 96);
  Put32(b, opt + (pe32plus ? 108 : 92), 16);  // number of data directories
  Put32(b, dirs + 2 * 8, L::kRva);            // resource directory
  Put32(b, dirs + 2 * 8 + 4, L::kResourceSize);
  const uint32_t sec = L::SectionTable(pe32plus);
  for (int i = 0; i < 5; ++i) b[sec + i] = static_cast<uint8_t>(".rsrc"[i]);
  Put32(b, sec + 8, L::kResourceSize);   // virtual size
  Put32(b, sec + 12, L::kRva);           // virtual address
  Put32(b, sec + 16, L::kResourceSize);  // raw size
  Put32(b, sec + 20, L::kRaw);           // raw pointer

  // Directories: 16-byte head (counts at 12 and 14), then 8-byte entries.
  Put16(b, L::kRaw + 14, 1);
  Put32(b, L::kTypeEntry, 16);
  Put32(b, L::kTypeEntry + 4, 0x80000018);
  Put16(b, L::kRaw + 0x18 + 14, 1);
  Put32(b, L::kNameEntry, 1);
  Put32(b, L::kNameEntry + 4, 0x80000030);
  Put16(b, L::kRaw + 0x30 + 14, 1);
  Put32(b, L::kLanguageEntry, 0x409);
  Put32(b, L::kLanguageEntry + 4, 0x48);
  Put32(b, L::kDataEntry, L::kRva + 0x58);
  Put32(b, L::kDataEntry + 4, L::kVersionInfoSize);

  const uint32_t vs = L::kVersionInfo;
  Put16(b, vs, L::kVersionInfoSize);
  Put16(b, vs + 2, 52);
  const char key[] = "VS_VERSION_INFO";
  for (size_t i = 0; i < sizeof key; ++i) Put16(b, vs + 6 + 2 * i, static_cast<uint8_t>(key[i]));
  const uint32_t fixed[13] = {0xFEEF04BD,
                              0x00010000,
                              uint32_t{major} << 16 | minor,
                              uint32_t{release} << 16 | build,
                              uint32_t{major} << 16 | minor,
                              uint32_t{release} << 16 | build,
                              0x3F,
                              0,
                              0x00040004,
                              1,
                              0,
                              0,
                              0};
  for (int i = 0; i < 13; ++i) Put32(b, vs + 40 + 4 * i, fixed[i]);
  return b;
}

inline std::string WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace testutil
