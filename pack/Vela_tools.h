// Tools (unit Vela_tools): a few facts about the machine, and opening a web
// page in the user's browser.
//
// The socket library of some systems must be started for the whole process
// before any socket call and stopped at exit; Linux has no such step, so
// nothing here starts or stops anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "pack/Vela_component.h"

// "<integer part of the first 'cpu MHz' value> MHz" from a file in the form
// of /proc/cpuinfo; empty when the file or the value is missing.
std::string CpuSpeedFrom(const std::string& cpuinfoFile);
// The first IPv4 address of a host name in dotted form; empty when the name
// cannot be resolved to one.
std::string HostIPv4Address(const std::string& hostName);
// How one started opener ended, filled in by the thread that waits for it;
// the opener may run as long as the program it started.
struct TOpenerEnd {
  std::atomic<bool> Ended{false};
  // The opener's exit code (0: done); 128 + the signal's number when a
  // signal ended it, -1 when it could not be waited for.
  std::atomic<int> ExitCode{0};
};
using TOpenerWatch = std::shared_ptr<const TOpenerEnd>;
// Why an opener that ended with a code other than 0 did not open its
// target, in words for the operator.
std::string OpenerFailureText(int exitCode);

// Opens a folder in the desktop's file manager: its absolute path handed to
// the desktop's opener (xdg-open) as one argument, never through a shell.
// False for an empty name and when the opener could not be started; a
// watch, when given, learns how the started opener ended.
bool OpenFolder(const std::string& folder, TOpenerWatch* watch = nullptr);

class TVela_tools : public TVela_Custom_Component {
 public:
  TVela_tools();

  // Read-only; nothing fills the empty and zero ones in this system.
  std::string CurrentUser() const { return {}; }
  std::string ComputerName() const { return {}; }
  // Read from /proc/cpuinfo on every call.
  std::string CpuSpeed() const;
  uint32_t MemLoad() const { return 0; }
  uint32_t MemTotalPhysical() const { return 0; }
  uint32_t MemAvailPhysical() const { return 0; }
  uint32_t MemTotalPagefile() const { return 0; }
  uint32_t MemAvailPagefile() const { return 0; }
  uint32_t MemTotalVirtual() const { return 0; }
  uint32_t MemAvailVirtual() const { return 0; }
  // The first IPv4 address of this machine's host name, resolved on every
  // call.
  std::string IPAddress() const;

  // Hands "http://" + address to the desktop's opener (xdg-open), started
  // with an argument vector and never through a shell. An address that
  // already starts with http:// or https:// keeps its own scheme. False for
  // an empty address and when the opener could not be started; a watch, when
  // given, learns how the started opener ended.
  bool OpenWebPage(const std::string& address, TOpenerWatch* watch = nullptr);
};
