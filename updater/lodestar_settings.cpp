#include "updater/lodestar_settings.h"

#include <filesystem>

#include "platform/fileinfo.h"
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

std::string LodestarIniBesideProgram() {
  return (std::filesystem::path(ExecutablePath()).parent_path() / kLodestarIniName).string();
}
