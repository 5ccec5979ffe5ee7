// Tools (unit Vela_tools): a few facts about the machine, and opening a web
// page in the user's browser.
//
// The socket library of some systems must be started for the whole process
// before any socket call and stopped at exit; Linux has no such step, so
// nothing here starts or stops anything.
#pragma once

#include <cstdint>
#include <string>

#include "pack/Vela_component.h"

// "<integer part of the first 'cpu MHz' value> MHz" from a file in the form
// of /proc/cpuinfo; empty when the file or the value is missing.
std::string CpuSpeedFrom(const std::string& cpuinfoFile);
// The first IPv4 address of a host name in dotted form; empty when the name
// cannot be resolved to one.
std::string HostIPv4Address(const std::string& hostName);
// Opens a folder in the desktop's file manager: its absolute path handed to
// the desktop's opener (xdg-open) as one argument, never through a shell.
// False for an empty name and when the opener could not be started.
bool OpenFolder(const std::string& folder);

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
  // an empty address and when the opener could not be started.
  bool OpenWebPage(const std::string& address);
};
