#include "server/cluster/cluster_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/cluster/cluster_key.h"

namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace

bool ReadPasswordFile(const std::string& file, std::string& password, std::string* error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Fail(error,
                "cannot read the Redis password file " + file + " (" + std::strerror(errno) + ")");
  struct stat st {};
  std::string text(4096, '\0');
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, text.data(), text.size());
  ::close(fd);
  if ((st.st_mode & 007) != 0)
    return Fail(error,
                "the Redis password file " + file + " may be read by every user; chmod o-rwx it");
  if (got < 0) return Fail(error, "cannot read the Redis password file " + file);
  text.resize(static_cast<size_t>(got));
  password = text.substr(0, text.find_first_of("\r\n"));
  if (password.empty()) return Fail(error, "the Redis password file " + file + " is empty");
  return true;
}

std::string ClusterPrefixProblem(const std::string& prefix) {
  if (prefix.empty()) return "the cluster's key prefix is empty";
  if (prefix.size() > 64) return "the cluster's key prefix is longer than 64 bytes";
  for (char c : prefix)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
      return "the cluster's key prefix \"" + prefix + "\" holds a blank or a control character";
  return {};
}

bool ClusterAddress(const TClusterSettings& s, TRedisAddress& address, std::string* error) {
  TRedisAddress a;
  if (!ParseRedisUrl(s.Url, a, error)) return false;
  if (!s.PasswordFile.empty() && !ReadPasswordFile(s.PasswordFile, a.Password, error)) return false;
  address = std::move(a);
  return true;
}

std::string ClusterKeyFile(const TClusterSettings& s, const std::string& dataFolder) {
  if (!s.KeyFile.empty()) return s.KeyFile;
  std::string folder = dataFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + kClusterKeyFileName;
}

bool ClusterOptionsFor(const TClusterSettings& s, const std::string& dataFolder, int32_t port,
                       TClusterOptions& o, std::string* error) {
  if (!ClusterAddress(s, o.Redis, error)) return false;
  if (const std::string p = ClusterPrefixProblem(s.Prefix); !p.empty()) return Fail(error, p);
  o.Prefix = s.Prefix;
  o.KeyFile = ClusterKeyFile(s, dataFolder);
  std::string why;
  if (!LoadClusterKey(o.KeyFile, o.Key, &why))
    return Fail(error, why + " (every replica needs the cluster's key: docs/cluster.md)");
  o.Name =
      s.Name.empty() ? HostName() + ":" + std::to_string(port > 0 ? port : ::getpid()) : s.Name;
  o.DataFolder = dataFolder;
  return true;
}
