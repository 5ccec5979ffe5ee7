/*
 * Reads the host, password and public key from an ini file, and derives that file's path from the
 * path of the program.
 */
#include "updater/lodestar_settings.h"

#include <filesystem>

#include "platform/inifile.h"

TLodestarSettings LoadLodestarSettings(const std::string& iniFile) {
  const TLodestarSettings defaults;
  const TIniFile ini(iniFile);
  TLodestarSettings s;
  s.Host = ini.ReadString("settings", "host", defaults.Host);
  s.Password = ini.ReadString("settings", "password", defaults.Password);
  s.PublicKey = ini.ReadString("settings", "publickey", defaults.PublicKey);
  return s;
}

std::string LodestarIniFor(const std::string& executable) {
  // Compared as text, with no links resolved. A bare "lodestar" has an empty folder and gives
  // "lodestar.ini" in the working directory.
  const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
  // The window program of the package lodestar-desktop, started by
  // /usr/bin/lodestar, must read the same file.
  if (folder == "/usr/bin" || folder == "/bin" || folder == "/usr/libexec/lodestar")
    return kInstalledLodestarIni;
  return (folder / kLodestarIniName).string();
}
