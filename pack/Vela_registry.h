// Registry (unit Vela_registry): starting a program with the system. The
// machine-wide list of programs that start with a session is, on a Linux
// desktop, the system-wide autostart folder: "<first entry of
// $XDG_CONFIG_DIRS>/autostart" (/etc/xdg/autostart by default). A program is
// in the list when the folder holds a desktop entry "<name>.desktop" for it.
// Writing there needs the rights of the administrator; without them every
// operation simply fails.
//
// The settings dialog calls it on the GUI thread; it keeps no state of its
// own, only the autostart folder's files.
#pragma once

#include <string>
#include <vector>

#include "pack/Vela_component.h"

enum troottype {
  _HKEY_CLASSES_ROOT,
  _HKEY_CURRENT_USER,
  _HKEY_LOCAL_MACHINE,
  _HKEY_USERS,
  _HKEY_CURRENT_CONFIG
};
enum taccesstype { as_all, as_write, as_read, as_query };

// The system-wide autostart folder, from $XDG_CONFIG_DIRS as it is now.
std::string SystemAutostartFolder();

// A program's full path as one argument of a desktop entry's Exec key: in
// double quotes with the quoting rules' escapes, "%" doubled, and the escapes
// of a string value on top.
std::string DesktopExecArgument(const std::string& path);

class TVela_registry : public TVela_Custom_Component {
 public:
  TVela_registry();

  // Stored choices; the autostart operations do not consult them.
  troottype Root() const { return FRoot; }
  void SetRoot(troottype v) { FRoot = v; }
  const std::string& Key() const { return FKey; }
  void SetKey(const std::string& v) {
    if (v != FKey) FKey = v;
  }
  taccesstype Access() const { return FAccess; }
  void SetAccess(taccesstype v) { FAccess = v; }

  // Writes (or replaces) the entry "name" that starts fileName (with the
  // arguments, each one word of the command line whatever it holds),
  // creating the autostart folder when it is missing. False when the file
  // does not exist (nothing is written), when the name cannot be a file
  // name, or when the folder or entry cannot be written.
  bool AddToRun(const std::string& name, const std::string& fileName,
                const std::vector<std::string>& arguments = {});
  // Deletes the entry; false when there was none or it cannot be deleted.
  bool RemoveFromRun(const std::string& name);
  // Whether the entry exists.
  bool IsInRun(const std::string& name);

 private:
  troottype FRoot = _HKEY_CURRENT_USER;
  std::string FKey;
  taccesstype FAccess = as_all;
};
