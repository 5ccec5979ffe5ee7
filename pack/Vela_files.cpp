#include "pack/Vela_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "platform/atomicfile.h"
#include "platform/filedescriptor.h"
#include "platform/fileinfo.h"
#include "platform/versionres.h"

namespace {

constexpr size_t kChunk = size_t{1} << 20;

// Opens a file for reading without waiting on a FIFO's writer; holds
// nothing unless it is a regular file.
TFileDescriptor OpenRegular(const std::string& path, struct stat& st) {
  TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Reset();
  return fd;
}

bool HasWildcards(const std::string& s) {
  return s.find_first_of("*?") != std::string::npos;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "name (n).ext" for n >= 2; the extension is what follows the last dot of
// the file name, unless the name starts with that dot.
std::string NumberedName(const std::string& path, int n) {
  const size_t slash = path.find_last_of('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= nameAt) dot = path.size();
  return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

// Names of an open folder's entries (without "." and ".."), in name order
// without regard to case, so listings do not depend on the file system's
// hashing.
void ReadNames(DIR* dir, std::vector<std::string>& names) {
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& n : names) keyed.emplace_back(LowerCaseNordic(n), std::move(n));
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& k : keyed) names.push_back(std::move(k.second));
}

bool ReadFolder(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  ReadNames(dir, names);
  ::closedir(dir);
  return true;
}

// The directory entry that FileSizeOf and FileDateTimeOf describe: the name
// itself, or the first entry of its folder that its last component matches.
bool FirstMatch(const std::string& fileName, struct stat& st) {
  if (fileName.empty()) return false;
  const std::string pattern = BaseName(fileName);
  if (!HasWildcards(pattern)) return ::stat(fileName.c_str(), &st) == 0;
  const std::string folder = DirName(fileName);
  std::vector<std::string> names;
  if (!ReadFolder(folder, names)) return false;
  for (const std::string& name : names) {
    if (!WildcardMatch(pattern, name)) continue;
    const std::string path = WithTrailingSlash(folder) + name;
    // A dangling link is still an entry of the folder.
    return ::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0;
  }
  return false;
}

// FAT time stamps count seconds in twos.
TDateTime FatDateTime(const struct tm& tm) {
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec & ~1);
}

// Last-write time in local time, cut to FAT's even seconds; -1 when the
// time cannot be shown.
TDateTime FatLocalTime(const struct stat& st) {
  struct tm tm {};
  if (localtime_r(&st.st_mtim.tv_sec, &tm) == nullptr) return -1.0;
  return FatDateTime(tm);
}

void SplitVersion(const TFixedFileInfo& info, int32_t& major, int32_t& minor, int32_t& release,
                  int32_t& build) {
  major = static_cast<int32_t>(info.dwFileVersionMS >> 16);
  minor = static_cast<int32_t>(info.dwFileVersionMS & 0xFFFF);
  release = static_cast<int32_t>(info.dwFileVersionLS >> 16);
  build = static_cast<int32_t>(info.dwFileVersionLS & 0xFFFF);
}

bool UtcFatTime(const struct statx_timestamp& ts, TDateTime& out) {
  const time_t t = static_cast<time_t>(ts.tv_sec);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return false;
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return false;
  out = FatDateTime(tm);
  return true;
}

// A name's place in a listing depends on this key first (case folded the
// way the pack folds text), then on the name itself.
bool NeedsOwnKey(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

constexpr char kOwnKey = 1;

}  // namespace

// One file search: what to take, where it must stay, and what it found.
class TFileWalk {
 public:
  TFileWalk(const std::string& mask, bool subfolders, bool hidden, const TBeneathRoot* root)
      : FMask(LowerCaseNordic(mask)),
        FStarDotStar(FMask == "*.*"),
        FSubfolders(subfolders),
        FHidden(hidden),
        FRoot(root) {}

  // Lists the folder `dir`, whose lines start with `shown` and whose name
  // beneath the root is `beneath`.
  TFileList Run(TFileDescriptor dir, const std::string& shown, const std::string& beneath) {
    struct stat st {};
    if (!dir || ::fstat(dir.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    FOpen.emplace_back(st.st_dev, st.st_ino);
    FList.FFolders.push_back(WithTrailingSlash(shown));
    Walk(std::move(dir), 0, beneath.empty() ? beneath : WithTrailingSlash(beneath));
    return std::move(FList);
  }

 private:
  struct TSubfolder {
    size_t Name;  // in the list's names
    bool ViaLink;
  };

  bool Admits(const char* name) const {
    // "*.*", the mask of every listing, admits exactly the names with a dot,
    // unless the name holds a wildcard of its own: the matcher treats both
    // sides alike, so those few take the general way.
    if (FStarDotStar && std::strpbrk(name, "*?") == nullptr)
      return std::strchr(name, '.') != nullptr;
    return WildcardMatch(FMask, LowerCaseNordic(name));
  }

  size_t Keep(const char* name) {
    if (!NeedsOwnKey(name)) return FList.AddName(name, name);
    return FList.AddName(name, LowerCaseNordic(name));
  }

  // Takes one entry of the folder `at`. The type the folder reports for it
  // is taken as it is; only links, and entries of file systems that report
  // no type, are looked at.
  void Take(int at, const char* name, unsigned char type, const std::string& beneath,
            std::vector<TSubfolder>& subfolders) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
    const bool hidden = name[0] == '.';
    if (hidden && !FHidden) return;
    if (type == DT_UNKNOWN || (type == DT_LNK && FRoot == nullptr)) {
      struct stat st {};
      // Without a root every link is followed; a dangling one is not there.
      if (::fstatat(at, name, &st, FRoot != nullptr ? AT_SYMLINK_NOFOLLOW : 0) != 0) return;
      type = IFTODT(st.st_mode);
    }
    bool viaLink = false;
    if (type == DT_LNK) {
      // Where the link ends decides: beneath the root it is an entry like
      // any other, elsewhere (or nowhere) it is not there.
      const TFileDescriptor target = FRoot->OpenAt(beneath + name, O_PATH);
      struct stat st {};
      if (!target || ::fstat(target.Get(), &st) != 0) return;
      type = IFTODT(st.st_mode);
      viaLink = true;
    }
    if (type == DT_DIR) {
      if (FSubfolders && !hidden) subfolders.push_back({Keep(name), viaLink});
    } else if (type == DT_REG && Admits(name)) {
      FList.FOrder.push_back(Keep(name));
    }
  }

  // Lists the open folder `dir`, which is FFolders[folder] and `beneath`
  // (empty or ending in '/') beneath the root. The whole folder is read
  // before any subfolder is entered, so one buffer serves every level.
  void Walk(TFileDescriptor dir, size_t folder, const std::string& beneath) {
    const int at = dir.Get();
    const size_t first = FList.FOrder.size();
    std::vector<TSubfolder> subfolders;
    for (;;) {
      const ssize_t got = ::getdents64(at, FBuffer.get(), kBuffer);
      if (got <= 0) break;  // the end, or a folder that cannot be read further
      for (ssize_t next = 0; next < got;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(FBuffer.get() + next);
        next += e->d_reclen;
        Take(at, e->d_name, e->d_type, beneath, subfolders);
      }
    }
    const size_t last = FList.FOrder.size();
    const auto before = [this](size_t a, size_t b) { return FList.Before(a, b); };
    std::sort(FList.FOrder.begin() + static_cast<ptrdiff_t>(first),
              FList.FOrder.begin() + static_cast<ptrdiff_t>(last), before);
    std::sort(
        subfolders.begin(), subfolders.end(),
        [&before](const TSubfolder& a, const TSubfolder& b) { return before(a.Name, b.Name); });
    // A subfolder's files follow at the place where it sorts among the files.
    size_t from = first;
    const auto filesUpTo = [&](size_t upto) {
      if (upto > from) FList.FRuns.push_back({folder, from, upto});
      from = upto;
    };
    for (const TSubfolder& sub : subfolders) {
      const auto begin = FList.FOrder.begin();
      filesUpTo(static_cast<size_t>(
          std::partition_point(begin + static_cast<ptrdiff_t>(from),
                               begin + static_cast<ptrdiff_t>(last),
                               [&](size_t file) { return before(file, sub.Name); }) -
          begin));
      Descend(at, sub, folder, beneath);
    }
    filesUpTo(last);
  }

  void Descend(int at, const TSubfolder& sub, size_t folder, const std::string& beneath) {
    const char* name = FList.NameAt(sub.Name);
    TFileDescriptor dir;
    if (sub.ViaLink)
      dir = FRoot->OpenAt(beneath + name, O_RDONLY | O_DIRECTORY);
    else
      // Without following a link here: one swapped in since the folder was
      // read fails the open.
      dir.Reset(::openat(at, name,
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC | (FRoot != nullptr ? O_NOFOLLOW : 0)));
    struct stat st {};
    if (!dir || ::fstat(dir.Get(), &st) != 0) return;
    // A link (or a mount) back to a folder being searched would never end.
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(FOpen.begin(), FOpen.end(), id) != FOpen.end()) return;
    std::string shown = FList.FFolders[folder] + name + "/";
    FList.FFolders.push_back(std::move(shown));
    FOpen.push_back(id);
    Walk(std::move(dir), FList.FFolders.size() - 1, beneath + name + "/");
    FOpen.pop_back();
  }

  const std::string FMask;  // folded
  const bool FStarDotStar;
  const bool FSubfolders;
  const bool FHidden;
  // Links are followed only while they stay beneath this root; nullptr
  // follows every link.
  const TBeneathRoot* const FRoot;
  std::vector<std::pair<dev_t, ino_t>> FOpen;  // the folders being searched
  static constexpr size_t kBuffer = size_t{64} << 10;
  std::unique_ptr<char[]> FBuffer{new char[kBuffer]};
  TFileList FList;
};

size_t TFileList::AddName(std::string_view name, std::string_view key) {
  const bool ownKey = key != name;
  const size_t need = 1 + name.size() + 1 + (ownKey ? key.size() + 1 : 0);
  if (FBlocks.empty() || FUsed + need > kBlock) {
    FBlocks.emplace_back(new char[std::max(kBlock, need)]);
    FUsed = 0;
  }
  const size_t at = (FBlocks.size() - 1) * kBlock + FUsed;
  char* p = FBlocks.back().get() + FUsed;
  *p++ = ownKey ? kOwnKey : 0;
  std::memcpy(p, name.data(), name.size());
  p[name.size()] = '\0';
  if (ownKey) {
    p += name.size() + 1;
    std::memcpy(p, key.data(), key.size());
    p[key.size()] = '\0';
  }
  FUsed += need;
  return at;
}

const char* TFileList::NameAt(size_t at) const {
  return FBlocks[at / kBlock].get() + at % kBlock + 1;
}

const char* TFileList::KeyAt(size_t at) const {
  const char* name = NameAt(at);
  return name[-1] == kOwnKey ? name + std::strlen(name) + 1 : name;
}

bool TFileList::Before(size_t a, size_t b) const {
  const int byKey = std::strcmp(KeyAt(a), KeyAt(b));
  return byKey != 0 ? byKey < 0 : std::strcmp(NameAt(a), NameAt(b)) < 0;
}

bool TFileList::Next(std::string_view& folder, std::string_view& name) {
  while (FRun < FRuns.size() && FRuns[FRun].Begin + FAt >= FRuns[FRun].End) {
    ++FRun;
    FAt = 0;
  }
  if (FRun == FRuns.size()) return false;
  const TRun& run = FRuns[FRun];
  folder = FFolders[run.Folder];
  name = NameAt(FOrder[run.Begin + FAt++]);
  return true;
}

std::vector<std::string> TFileList::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(Count());
  for (const TRun& run : FRuns)
    for (size_t i = run.Begin; i < run.End; ++i)
      lines.push_back(FFolders[run.Folder] + NameAt(FOrder[i]));
  return lines;
}

namespace {

bool CopyBytes(int from, int to) {
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    const ssize_t got = ::read(from, buf.get(), kChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(to, buf.get(), static_cast<size_t>(got))) return false;
  }
}

// Copies the open source into a new hidden file beside `dest` and returns its
// name, with the source's permission bits and times, flushed to disk.
bool CopyToTemporary(int from, const struct stat& st, const std::string& dest,
                     std::string& temporary) {
  std::string name = WithTrailingSlash(DirName(dest)) + "." + BaseName(dest) + ".XXXXXX";
  TFileDescriptor to(::mkostemp(name.data(), O_CLOEXEC));
  if (!to) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  const bool ok = CopyBytes(from, to.Get()) && ::fchmod(to.Get(), st.st_mode & 07777) == 0 &&
                  ::futimens(to.Get(), times) == 0 && ::fsync(to.Get()) == 0;
  if (!to.Close() || !ok) {
    ::unlink(name.c_str());
    return false;
  }
  temporary = name;
  return true;
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// $XDG_CONFIG_HOME, $XDG_DATA_HOME and the like; relative values are ignored
// as the base directory rules require.
std::string XdgBase(const char* variable, const char* underHome) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/')
    return WithoutTrailingSlash(v);
  const std::string home = HomeDir();
  return home.empty() ? std::string() : home + "/" + underHome;
}

// A value of user-dirs.dirs: "$HOME/Desktop" or an absolute path.
std::string ExpandUserDir(std::string v, const std::string& home) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.rfind("$HOME", 0) == 0 && (v.size() == 5 || v[5] == '/'))
    return home.empty() ? std::string() : home + v.substr(5);
  if (!v.empty() && v[0] == '/') return v;
  return {};
}

// An XDG user directory (DESKTOP, DOCUMENTS, TEMPLATES): user-dirs.dirs
// first, then the variable of the same name, then the usual default. A
// directory set to the home folder itself is switched off.
std::string UserDir(const std::string& key, const char* fallback) {
  const std::string home = HomeDir();
  const std::string variable = "XDG_" + key + "_DIR";
  std::string dir;
  const std::string config = XdgBase("XDG_CONFIG_HOME", ".config");
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      if (line.compare(start, variable.size() + 1, variable + "=") != 0) continue;
      std::string value = line.substr(start + variable.size() + 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      dir = ExpandUserDir(value, home);
    }
  }
  if (dir.empty())
    if (const char* v = std::getenv(variable.c_str()); v != nullptr) dir = ExpandUserDir(v, home);
  if (dir.empty() && !home.empty()) dir = home + "/" + fallback;
  dir = WithoutTrailingSlash(dir);
  if (dir == WithoutTrailingSlash(home)) return {};
  return dir;
}

// Trash info paths are written as URL paths.
std::string EscapePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Moves an entry into a new name on another file system: a copy, then the
// original goes.
bool MoveAcross(const std::string& from, const struct stat& st, const std::string& to) {
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    if (::symlink(target.c_str(), to.c_str()) != 0) return false;
  } else if (S_ISREG(st.st_mode)) {
    struct stat src {};
    const TFileDescriptor in = OpenRegular(from, src);
    if (!in) return false;
    TFileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return false;
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    bool ok = CopyBytes(in.Get(), out.Get()) && ::fchmod(out.Get(), src.st_mode & 07777) == 0 &&
              ::futimens(out.Get(), times) == 0;
    ok = out.Close() && ok;
    if (!ok) {
      ::unlink(to.c_str());
      return false;
    }
  } else {
    return false;
  }
  if (::unlink(from.c_str()) == 0) return true;
  ::unlink(to.c_str());
  return false;
}

// The freedesktop trash in the user's data folder: the entry goes to
// Trash/files, and Trash/info gets a .trashinfo file with its old place and
// the time of deletion, which the desktop's trash uses to restore it.
bool MoveToTrash(const std::string& fileName, const struct stat& st) {
  const std::string data = XdgBase("XDG_DATA_HOME", ".local/share");
  if (data.empty()) return false;
  const std::string trash = data + "/Trash";
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec || !MakeFolder(trash) || !MakeFolder(trash + "/files") || !MakeFolder(trash + "/info"))
    return false;

  std::string absolute = fileName;
  if (absolute[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
    absolute = WithTrailingSlash(cwd) + absolute;
  }
  const time_t now = std::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
  const std::string info =
      "[Trash Info]\nPath=" + EscapePath(absolute) + "\nDeletionDate=" + when + "\n";

  const std::string name = BaseName(fileName);
  for (int n = 1; n < 10000; ++n) {
    const std::string entry = n == 1 ? name : NumberedName(name, n);
    // The info file is made first and exclusively: it claims the name.
    const std::string infoPath = trash + "/info/" + entry + ".trashinfo";
    TFileDescriptor fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = WriteAll(fd.Get(), info.data(), info.size());
    if (!fd.Close() || !written) {
      ::unlink(infoPath.c_str());
      return false;
    }
    const std::string target = trash + "/files/" + entry;
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) {
      ::unlink(infoPath.c_str());
      continue;
    }
    if (::rename(fileName.c_str(), target.c_str()) == 0 ||
        (errno == EXDEV && MoveAcross(fileName, st, target)))
      return true;
    ::unlink(infoPath.c_str());
    return false;
  }
  return false;
}

}  // namespace

// ISA-L's CRC is the same reflected 0xEDB88320 CRC as zlib's (start 0 here
// means the usual all-ones register with the final inversion), computed with
// carry-less multiplication where the processor has it: a gigabyte takes
// half the time of zlib's table loop, read from the page cache included.
uint32_t BufferCrc32(const void* data, size_t count) {
  if (count == 0 || data == nullptr) return 0;
  return crc32_gzip_refl(0, static_cast<const unsigned char*>(data), count);
}

bool DescriptorCrc32(int fd, uint32_t& crc) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
  uint32_t sum = 0;
  off_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buf.get(), kChunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    sum = crc32_gzip_refl(sum, buf.get(), static_cast<uint64_t>(got));
    at += got;
  }
  crc = sum;
  return true;
}

uint32_t FileCrc32(const std::string& fileName) {
  struct stat st {};
  const TFileDescriptor fd = OpenRegular(fileName, st);
  uint32_t crc = 0;
  if (!fd || !DescriptorCrc32(fd.Get(), crc)) return 0;
  return crc;
}

int64_t FileSizeOf(const std::string& fileName) {
  struct stat st {};
  if (!FirstMatch(fileName, st)) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

TDateTime FileDateTimeOf(const std::string& fileName) {
  struct stat st {};
  if (!FirstMatch(fileName, st)) return -1.0;
  return FatLocalTime(st);
}

bool GetFileVersion(const std::string& fileName, int32_t& major, int32_t& minor, int32_t& release,
                    int32_t& build) {
  TFixedFileInfo info;
  if (!ReadFixedVersion(fileName, info)) return false;
  SplitVersion(info, major, minor, release, build);
  return true;
}

bool GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& accessed,
                  TDateTime& modified) {
  struct statx sx {};
  if (fileName.empty() ||
      ::statx(AT_FDCWD, fileName.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  TDateTime c, a, m;
  const statx_timestamp& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (!UtcFatTime(birth, c) || !UtcFatTime(sx.stx_atime, a) || !UtcFatTime(sx.stx_mtime, m))
    return false;
  created = c;
  accessed = a;
  modified = m;
  return true;
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& mask,
                                   bool includeSubfolders, bool includeHidden) {
  if (folder.empty()) return {};
  TFileWalk w(mask, includeSubfolders, includeHidden, nullptr);
  TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return w.Run(std::move(dir), folder, "").Lines();
}

TFileList FindFilesBeneath(const TBeneathRoot& root, const std::string& folder,
                           const std::string& shown, const std::string& mask,
                           bool includeSubfolders, bool includeHidden) {
  TFileWalk w(mask, includeSubfolders, includeHidden, &root);
  return w.Run(root.OpenAt(folder, O_RDONLY | O_DIRECTORY), shown, folder);
}

int64_t SizeOfHandle(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

TDateTime DateTimeOfHandle(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1.0;
  return FatLocalTime(st);
}

TDateTime DateTimeOfStatus(const struct stat& st) {
  return FatLocalTime(st);
}

bool VersionOfHandle(int fd, int32_t& major, int32_t& minor, int32_t& release, int32_t& build) {
  TFixedFileInfo info;
  if (!ReadFixedVersion(fd, info)) return false;
  SplitVersion(info, major, minor, release, build);
  return true;
}

bool ShellCopyFile(const std::string& source, const std::string& target, bool, bool, bool,
                   bool renameOnCollision) {
  if (target.empty()) return false;
  struct stat src {};
  const TFileDescriptor from = source.empty() ? TFileDescriptor() : OpenRegular(source, src);
  if (!from) return false;

  std::string dest = target;
  struct stat existing {};
  if (::stat(dest.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
    dest = WithTrailingSlash(dest) + BaseName(source);
  const bool taken = ::stat(dest.c_str(), &existing) == 0;
  // Replacing a file by a copy of itself would only lose it.
  if (taken && !renameOnCollision && existing.st_dev == src.st_dev &&
      existing.st_ino == src.st_ino) {
    return false;
  }

  std::string temporary;
  if (!CopyToTemporary(from.Get(), src, dest, temporary)) return false;
  if (!renameOnCollision) {
    if (::rename(temporary.c_str(), dest.c_str()) == 0) return true;
  } else {
    for (int n = 1; n < 10000; ++n) {
      if (RenameNoReplace(temporary, n == 1 ? dest : NumberedName(dest, n))) return true;
      if (errno != EEXIST) break;
    }
  }
  ::unlink(temporary.c_str());
  return false;
}

bool ShellDeleteFile(const std::string& fileName, bool, bool, bool allowUndo) {
  struct stat st {};
  if (fileName.empty() || ::lstat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!allowUndo) return ::unlink(fileName.c_str()) == 0;
  return MoveToTrash(fileName, st);
}

std::string DriveSerial(char letter) {
  if (letter != 'C' && letter != 'c') return {};
  struct statvfs vfs {};
  if (::statvfs("/", &vfs) != 0) return {};
  // The id has 64 bits here; the volume serial the programs show has 32.
  const uint64_t fsid = vfs.f_fsid;
  char text[16];
  std::snprintf(text, sizeof text, "%08X",
                static_cast<unsigned>((fsid ^ (fsid >> 32)) & 0xFFFFFFFF));
  return text;
}

bool IsLocalDrive(const std::string& path) {
  std::string p = path.empty() ? "." : path;
  struct statfs fs {};
  // A path that does not exist yet lies on the drive of its nearest parent.
  while (::statfs(p.c_str(), &fs) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const std::string parent = DirName(WithoutTrailingSlash(p));
    if (parent == p) return false;
    p = parent;
  }
  switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case 0x47504653:  // GPFS
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case 0x15013346:  // UDF, optical discs
      return false;
    default:
      return true;
  }
}

std::string SpecialFolderPath(int csidl) {
  std::string dir;
  switch (csidl) {
    case CSIDL_DESKTOP:
      dir = UserDir("DESKTOP", "Desktop");
      break;
    case CSIDL_PERSONAL:
      dir = UserDir("DOCUMENTS", "Documents");
      break;
    case CSIDL_TEMPLATES:
      dir = UserDir("TEMPLATES", "Templates");
      break;
    case CSIDL_PROGRAMS:
      dir = XdgBase("XDG_DATA_HOME", ".local/share");
      if (!dir.empty()) dir += "/applications";
      break;
    case CSIDL_STARTUP:
      dir = XdgBase("XDG_CONFIG_HOME", ".config");
      if (!dir.empty()) dir += "/autostart";
      break;
    default:
      return {};
  }
  if (!IsDirectory(dir)) return {};
  return dir;
}

namespace {

bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char AsciiFolded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace

size_t MergePathKeeps(std::string_view folder, std::string_view name) {
  // The bound is the length of the name: a tail of the folder that starts at
  // or after that position is never folded. A tail longer than the name
  // cannot be its start, so the search begins where the tails fit.
  const size_t first = folder.size() > name.size() ? folder.size() - name.size() : 0;
  if (IsAscii(folder) && IsAscii(name)) {
    // Folding ASCII text only changes A to Z, so it is compared byte by
    // byte without folded copies (most names and homes are ASCII).
    for (size_t i = first; i + 1 < name.size() && i < folder.size(); ++i) {
      size_t k = i;
      while (k < folder.size() && AsciiFolded(folder[k]) == AsciiFolded(name[k - i])) ++k;
      if (k == folder.size()) return i;
    }
    return folder.size();
  }
  // Folded as whole texts, since a letter's fold depends on the bytes
  // before it.
  const std::string f = LowerCaseNordic(std::string(folder));
  const std::string n = LowerCaseNordic(std::string(name));
  for (size_t i = first; i + 1 < name.size() && i < folder.size(); ++i) {
    const size_t tail = f.size() - i;
    if (n.compare(0, tail, f, i, tail) == 0) return i;
  }
  return folder.size();
}

std::string MergePath(const std::string& folder, const std::string& name) {
  const size_t keep = MergePathKeeps(folder, name);
  std::string merged;
  merged.reserve(keep + name.size());
  merged.append(folder, 0, keep);
  merged += name;
  return merged;
}

std::string FileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderPart(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

TVela_files::TVela_files()
    : FDiskSerial(DriveSerial('C')), FOnlocalDrive(IsLocalDrive(ExecutablePath())) {}
