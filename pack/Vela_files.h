// File helpers: checksums, sizes, dates and build numbers of files, file
// searches, copying and deleting the way a desktop user would (with a trash
// can), drive facts and the user's special folders.
//
// Every routine is reentrant and keeps no state: the server calls them from
// many connections at once. Failures come back as results (0, -1, -1.0,
// false, empty), never as exceptions.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack/Vela_component.h"
#include "pack/Vela_strings.h"  // WithTrailingSlash belongs to both units
#include "platform/beneath.h"
#include "platform/datetime.h"

// Special folder numbers, as the programs store and pass them.
constexpr int CSIDL_DESKTOP = 0x0000;    // XDG desktop folder
constexpr int CSIDL_PROGRAMS = 0x0002;   // $XDG_DATA_HOME/applications
constexpr int CSIDL_PERSONAL = 0x0005;   // XDG documents folder
constexpr int CSIDL_STARTUP = 0x0007;    // $XDG_CONFIG_HOME/autostart
constexpr int CSIDL_TEMPLATES = 0x0015;  // XDG templates folder

// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320); 0 for no bytes.
uint32_t BufferCrc32(const void* data, size_t count);
// CRC-32 of a whole file, read in chunks so that files of any size get their
// real value. 0 when the file is missing, empty or cannot be read.
uint32_t FileCrc32(const std::string& fileName);
// CRC-32 of everything the open file `fd` holds, read from its start without
// moving its offset. False when a read fails.
bool DescriptorCrc32(int fd, uint32_t& crc);

// Size of the first entry matching fileName, whose last component may hold
// the wildcards * and ?. A directory gives its own entry, size 0. -1 when
// nothing matches.
int64_t FileSizeOf(const std::string& fileName);
// Last-write time of the first matching entry in local time, cut to the even
// seconds that FAT time stamps hold. -1.0 when nothing matches.
TDateTime FileDateTimeOf(const std::string& fileName);

// The four numbers of the file version in the fixed version block of a
// Windows PE file or of one of our own stamped ELF programs. False, with the
// outputs untouched, when the file has no such block.
bool GetFileVersion(const std::string& fileName, int32_t& major, int32_t& minor, int32_t& release,
                    int32_t& build);
// Creation, last-access and last-write times in UTC, cut to even seconds.
// The creation time is the birth time where the file system records one and
// the last-write time otherwise. False, with the outputs untouched, when the
// file cannot be examined or a time lies outside 1980 to 2107, the range of
// FAT time stamps.
bool GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& accessed,
                  TDateTime& modified);

// Full paths of the files below `folder` whose names match `mask` (the pack's
// WildcardMatch, without regard to case: "*.*" wants a dot in the name).
// Depth first: a subfolder's files follow at the place where the subfolder
// was met; entries are taken in name order. Names beginning with "." are
// hidden; folders beginning with "." are never searched. A missing or
// unreadable folder gives no lines.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& mask,
                                   bool includeSubfolders, bool includeHidden);

// The lines of a file search, kept compactly: each folder's path once and
// each name once, so that listing a large tree takes about the memory of
// its names rather than of its lines. Read out line by line, as the folder
// part and the name part of each.
class TFileList {
 public:
  TFileList() = default;
  TFileList(TFileList&&) = default;
  TFileList& operator=(TFileList&&) = default;

  size_t Count() const { return FOrder.size(); }
  // The next line: `folder` ends in '/'; false after the last line.
  bool Next(std::string_view& folder, std::string_view& name);
  // Every line at once, from the first, whatever Next has read.
  std::vector<std::string> Lines() const;

 private:
  friend class TFileWalk;
  static constexpr size_t kBlock = size_t{64} << 10;
  // Names, each after a flag byte and ended by a zero byte; a name whose
  // sort key differs from it (capitals, accented letters) has the key after
  // it. Blocks never move, and an entry never spans two.
  size_t AddName(std::string_view name, std::string_view key);
  const char* NameAt(size_t at) const;
  const char* KeyAt(size_t at) const;
  bool Before(size_t a, size_t b) const;

  // Consecutive lines of one folder: FOrder[Begin, End) lie in FFolders[Folder].
  struct TRun {
    size_t Folder, Begin, End;
  };
  std::vector<std::unique_ptr<char[]>> FBlocks;
  size_t FUsed = kBlock;  // in the last block
  std::vector<std::string> FFolders;
  std::vector<size_t> FOrder;  // where each listed name lies
  std::vector<TRun> FRuns;     // in listing order
  size_t FRun = 0, FAt = 0;    // what Next gives next
};

// FindFiles for `folder`, a name relative to `root` (empty for the root
// itself), whose lines start with `shown`, the path the caller shows for
// it. Symbolic links are followed only as far as they stay beneath the
// root; one that leads out of it (or nowhere) is left out as if it were not
// there, and so is everything behind it.
TFileList FindFilesBeneath(const TBeneathRoot& root, const std::string& folder,
                           const std::string& shown, const std::string& mask,
                           bool includeSubfolders, bool includeHidden);

// The facts above for a file already open (for reading, or with O_PATH for
// the size and date): the file that was checked is the one described, even
// if its name has since been given to another.
int64_t SizeOfHandle(int fd);        // -1 when it cannot be examined
TDateTime DateTimeOfHandle(int fd);  // -1.0 when it cannot be examined
// The date of a file whose status was taken already (one fstat serves all).
TDateTime DateTimeOfStatus(const struct stat& st);
bool VersionOfHandle(int fd, int32_t& major, int32_t& minor, int32_t& release,
                     int32_t& build);  // needs a descriptor open for reading

// Copies a regular file. When `target` is an existing folder the copy goes
// into it under the source's name. With renameOnCollision an existing target
// is kept and the copy is named "name (2).ext", "name (3).ext", ...;
// otherwise it is replaced. The copy appears whole or not at all and keeps
// the source's permission bits and last-write time. showProgress,
// confirmation and allowUndo ask for dialogs that the pack does not show.
// False when the source is missing or the copy failed.
bool ShellCopyFile(const std::string& source, const std::string& target, bool showProgress,
                   bool confirmation, bool allowUndo, bool renameOnCollision);
// Deletes a file (or a symbolic link). With allowUndo it is moved into the
// user's trash ($XDG_DATA_HOME/Trash) from where the desktop can restore it;
// otherwise it is unlinked. False when the file is missing, is a folder, or
// could not be removed.
bool ShellDeleteFile(const std::string& fileName, bool showProgress, bool confirmation,
                     bool allowUndo);

// The file-system id of the volume of a drive as 8 upper-case hexadecimal
// digits; drive C means the root volume, other letters have no volume.
// Empty when there is none.
std::string DriveSerial(char letter);
// Whether the file system holding `path` (or its nearest existing parent) is
// a local disk: network (NFS, SMB/CIFS, ...), memory (tmpfs, ramfs) and
// optical file systems are not.
bool IsLocalDrive(const std::string& path);
// The path of a special folder (see the CSIDL numbers above) without a
// trailing delimiter; empty for other numbers and when the folder does not
// exist.
std::string SpecialFolderPath(int csidl);

// Joins Folder and Name, leaving out the part of Folder's end that Name
// repeats at its start (compared without regard to case), so a name given
// as a full path inside the folder, or relative to the folder's parent, is
// not doubled.
std::string MergePath(const std::string& folder, const std::string& name);
// How much of Folder MergePath keeps before Name: all of it, or up to where
// the part that Name repeats begins.
size_t MergePathKeeps(std::string_view folder, std::string_view name);

// The last part of a path, after its last '/' or '\\' (either may come from
// outside); the whole text when there is none. A name from outside cut this
// way cannot lead a saved file into another folder.
std::string FileNamePart(const std::string& path);
// Everything up to and including the last '/'; empty when there is none.
std::string FolderPart(const std::string& path);

// The file helper component that windows hold. Its folder and drive facts are
// read-only properties; its methods pass straight through to the routines
// above and touch no field, so any thread may call them at the same time.
class TVela_files : public TVela_Custom_Component {
 public:
  using TVelaOnFileFoundEvent = std::function<void(TVela_files* sender, const std::string& found)>;
  using TVelaOnFileSearchReady = std::function<void(TVela_files* sender, int count)>;

  TVela_files();

  // Serial of drive C, taken when the component was made.
  const std::string& DiskSerial() const { return FDiskSerial; }
  bool ShowProgress() const { return FShowProgress; }
  void SetShowProgress(bool v) { FShowProgress = v; }
  bool Confirmation() const { return FConfirmation; }
  void SetConfirmation(bool v) { FConfirmation = v; }
  // Whether the running program lies on a local drive, taken when the
  // component was made.
  bool OnlocalDrive() const { return FOnlocalDrive; }

  // Declared for the component's users; nothing here raises them.
  TVelaOnFileFoundEvent OnFileFound;
  TVelaOnFileSearchReady OnFindFileReady;

  // The special folders, looked up on every read.
  std::string Desktop() const { return SpecialFolderPath(CSIDL_DESKTOP); }
  std::string Programs() const { return SpecialFolderPath(CSIDL_PROGRAMS); }
  std::string Startup() const { return SpecialFolderPath(CSIDL_STARTUP); }
  std::string Personal() const { return SpecialFolderPath(CSIDL_PERSONAL); }

  bool GetFileVersion(const std::string& fileName, int32_t& major, int32_t& minor, int32_t& release,
                      int32_t& build) const {
    return ::GetFileVersion(fileName, major, minor, release, build);
  }
  bool GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& accessed,
                    TDateTime& modified) const {
    return ::GetFileTimes(fileName, created, accessed, modified);
  }
  std::vector<std::string> FindFiles(const std::string& folder, const std::string& mask,
                                     bool includeSubfolders, bool includeHidden) const {
    return ::FindFiles(folder, mask, includeSubfolders, includeHidden);
  }
  bool IsLocalDrive(const std::string& path) const { return ::IsLocalDrive(path); }

 private:
  std::string FDiskSerial;
  bool FShowProgress = true;
  bool FConfirmation = false;
  bool FOnlocalDrive = false;
};
