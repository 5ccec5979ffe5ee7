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

std::string OwnExecutable() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string LodestarIniBesideProgram() {
  return (std::filesystem::path(OwnExecutable()).parent_path() / kLodestarIniName).string();
}
