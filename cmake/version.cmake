# Build stamping: every program carries its major.minor.release.build in the
# same 52-byte fixed version block that a Windows version resource holds, in
# an ELF section of its own, so GETBUILD and the update dialogs read our own
# programs exactly as they read a published installer (platform/versionres).
#
#   tarnhold_stamp_version(<target> [VERSION a.b.c.d])
#
# Without VERSION the top project's version is stamped. Missing trailing
# numbers count as 0; each number must fit in 16 bits.
function(tarnhold_stamp_version target)
  cmake_parse_arguments(PARSE_ARGV 1 STAMP "" "VERSION" "")
  if(STAMP_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarnhold_stamp_version: unexpected ${STAMP_UNPARSED_ARGUMENTS}")
  endif()
  set(version "${STAMP_VERSION}")
  if(version STREQUAL "")
    set(version "${CMAKE_PROJECT_VERSION}")
  endif()
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "tarnhold_stamp_version: '${version}' is not a.b.c.d")
  endif()
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "tarnhold_stamp_version: ${part} of '${version}' exceeds 65535")
    endif()
  endforeach()
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 release)
  list(GET parts 3 build)
  math(EXPR version_ms "(${major} << 16) | ${minor}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR version_ls "(${release} << 16) | ${build}" OUTPUT_FORMAT HEXADECIMAL)

  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_stamp.cpp")
  # file(CONFIGURE) rewrites the file only when its text changes, so an
  # unchanged version does not relink the program.
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT [=[
// Written by cmake/version.cmake for @target@ (@major@.@minor@.@release@.@build@).
#include <cstdint>

namespace {

// Signature, structure version 1.0, file version, product version, flags
// mask, flags, OS (unknown), type (application), subtype, date. "used" and
// "retain" keep the block although nothing refers to it.
[[gnu::used, gnu::retain, gnu::section(".tarnhold_version"), gnu::aligned(4)]]
const uint32_t kTarnholdVersionBlock[13] = {
    0xFEEF04BD, 0x00010000, @version_ms@, @version_ls@, @version_ms@, @version_ls@,
    0x3F,       0,          0,            1,            0,            0,
    0};

}  // namespace
]=])
  target_sources(${target} PRIVATE "${source}")
endfunction()
