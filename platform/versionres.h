// The fixed version block of a program file: the VS_FIXEDFILEINFO of a
// Windows PE file's version resource (the installers a server publishes are
// usually .exe files), or the same 52-byte block that our build stamps into a
// section of its own ELF executables.
//
// The readers take files from anywhere (clients ask for the build of any
// published file), so they trust nothing in them: every offset and size is
// checked against the file before it is used, the file is read in small
// bounded pieces, and anything malformed, truncated or looping gives false.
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

// "PROGRAM a.b.c.d" from this process's own stamped file version: what
// --version prints, the same four numbers as the package version.
std::string OwnVersionLine(const std::string& program);
