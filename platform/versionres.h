// The fixed version block of a program file: the VS_FIXEDFILEINFO of a
// Windows PE file's version resource (the installers a server publishes are
// usually .exe files), or the same 52-byte block that our build stamps into a
// section of its own ELF executables, and that StampElfVersion writes into
// any ELF file.
//
// The readers take files from anywhere (clients ask for the build of any
// published file), so they trust nothing in them: every offset and size is
// checked against the file before it is used, the file is read in small
// bounded pieces, and anything malformed, truncated or looping gives false.
//
// Any thread: plain functions of the file they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The fields in the order in which they are stored.
struct TFixedFileInfo {
  uint32_t dwSignature = 0;  // kFixedFileInfoSignature
  uint32_t dwStrucVersion = 0;
  uint32_t dwFileVersionMS = 0;  // major << 16 | minor
  uint32_t dwFileVersionLS = 0;  // release << 16 | build
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0;
  uint32_t dwFileType = 0;
  uint32_t dwFileSubtype = 0;
  uint32_t dwFileDateMS = 0;
  uint32_t dwFileDateLS = 0;
};

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedFileInfoSize = 13 * 4;
// The ELF section that cmake/version.cmake fills.
constexpr const char kVersionSectionName[] = ".tarnhold_version";

// Reads the fixed version block of a PE or ELF file. False when the file is
// missing, not a regular file, of another format, carries no version block or
// is malformed; `info` is then left as it was.
bool ReadFixedVersion(const std::string& path, TFixedFileInfo& info);
// The same for a file open for reading.
bool ReadFixedVersion(int fd, TFixedFileInfo& info);
// The same for an image held in memory.
bool ReadFixedVersion(const void* data, size_t size, TFixedFileInfo& info);

// The block the build stamps for version major.minor.release.build: file and
// product version alike, an application of no particular system.
TFixedFileInfo MakeFixedVersion(uint16_t major, uint16_t minor, uint16_t release, uint16_t build);

// Writes `info` as the version block of the ELF image held in `image` (an
// executable or a shared object, 32 or 64 bits, either byte order): over
// the block of its version section when it has one, which changes nothing
// else; otherwise as a new section that nothing loads, whose bytes, a new
// section name table and a new section header table are appended, so every
// byte the program runs from stays where it was. False, with the reason in
// `error` and `image` unchanged, for anything else: not ELF, malformed, a
// version section too small for the block, no room for another section, or
// bytes after the ELF image that something else may need to find at the
// end of the file (an AppImage, a self-extracting archive).
bool StampElfVersion(std::string& image, const TFixedFileInfo& info, std::string* error = nullptr);

// "PROGRAM a.b.c.d" from this process's own stamped file version: what
// --version prints, the same four numbers as the package version.
std::string OwnVersionLine(const std::string& program);
