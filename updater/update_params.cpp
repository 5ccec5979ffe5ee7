#include "updater/update_params.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "client/protocol_client.h"
#include "pack/Vela_files.h"
#include "platform/datetime.h"

namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool ReadUpdateParams(const std::vector<std::string>& args, const std::string& defaultHost,
                      const std::string& ownExecutable, TUpdateParams& params, std::string* error) {
  if (args.size() > 7)
    return Fail(error, "at most seven parameters, " + std::to_string(args.size()) + " given");
  const auto at = [&](size_t i) -> std::string { return i < args.size() ? args[i] : ""; };
  params = TUpdateParams();
  if (!at(0).empty()) params.Caption = at(0);
  params.Host = at(1).empty() ? defaultHost : at(1);
  if (!at(2).empty()) {
    int64_t port = 0;
    if (!ParseDecimal(at(2), port) || port < 0 || port > 65535)
      return Fail(error, "the port (parameter 3) must be a number from 0 to 65535: " + at(2));
    if (port != 0) params.Port = static_cast<uint16_t>(port);
  }
  if (!at(3).empty()) params.Header = at(3);
  if (!at(4).empty()) params.Installer = at(4);
  if (!at(5).empty()) {
    int64_t options = 0;
    if (!ParseDecimal(at(5), options) || options < 0 || options > UINT32_MAX)
      return Fail(error, "the option bits (parameter 6) must be a number: " + at(5));
    params.Options = static_cast<uint32_t>(options);
  }
  params.LocalFile = at(6).empty() ? ownExecutable : at(6);
  return true;
}

std::string TargetFolder(const std::string& localFile, const std::string& ownExecutable) {
  std::error_code ec;
  const std::string& base = std::filesystem::exists(localFile, ec) ? localFile : ownExecutable;
  std::string folder = std::filesystem::absolute(base, ec).parent_path().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

TOwnFacts ReadOwnFacts(const std::string& ownExecutable) {
  TOwnFacts f;
  int32_t major, minor, release, build;
  if (GetFileVersion(ownExecutable, major, minor, release, build)) f.Build = build;
  // Local time, like the day numbers the server sends for its files.
  struct stat st {};
  if (::stat(ownExecutable.c_str(), &st) == 0)
    f.Date = static_cast<int64_t>(std::trunc(UnixToDateTime(st.st_mtim.tv_sec)));
  return f;
}
