#include "server/state/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "pack/Vela_strings.h"
#include "platform/atomicfile.h"
#include "platform/fileinfo.h"
#include "platform/inifile.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

// The five values a save writes.
struct TStoredValues {
  int32_t port = kDefaultPort;
  bool startminimized = false;
  bool startonstartup = false;
  int32_t logmaxlines = kDefaultLogMaxLines;
  std::string logfile;  // the whole path; default: Path + "fileserverlog.txt"
  friend bool operator==(const TStoredValues&, const TStoredValues&) = default;
};

struct TSettings : TStoredValues {
  std::mutex Lock;
  std::string Path;  // the data folder, always ending with '/'
  // The stored values as the file holds them (read at start-up, written by
  // the last save): what the shut-down compares against.
  TStoredValues OnDisk;
  // One-off values of the command line, used instead of the stored ones.
  std::optional<int32_t> portOverride;
  std::optional<std::vector<std::string>> listenOverride;
  std::optional<int32_t> drainOverride;
  std::optional<std::vector<std::string>> proxyFromOverride;
  std::optional<std::string> metricsOverride;
  std::string metrics;
  TClusterSettings cluster;
  TClusterOverrides clusterOverride;
  std::vector<std::string> listen;
  std::vector<std::string> proxyfrom;
  int32_t drainseconds = kDefaultDrainSeconds;
  int32_t sendstallseconds = kDefaultSendStallSeconds;
  std::string updatehost = kDefaultUpdateHost;
  int32_t updateport = kDefaultUpdatePort;
  std::string updatepublickey;
  std::string homehost = kDefaultHomeHost;
};

TSettings Settings;
// The clients connected now: every connection changes it twice, so it is a
// counter of its own rather than a value under the settings' lock.
std::atomic<int32_t> gClients{0};
// Set before start-up and read on the same thread, so outside the lock.
std::string ConfigFile;

const char* const kSection = "mainsettings";
const char* const kDefaultLogFileName = "fileserverlog.txt";

// A byte copy that replaces the target in one step, so a crash during the
// copy never leaves a half-written settings file or backup.
bool CopySettingsFile(const std::string& from, const std::string& to) {
  const TPathInfo info = PathInfo(from);
  std::string data;
  if (!info.Regular || !ReadFileContents(from, data)) return false;
  return ReplaceFileContents(to, data, info.Permissions);
}

// A settings file that is there but cannot be read or is no INI text.
bool Damaged(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return false;
  const TIniFile ini(file);
  return ini.LoadFailed() || ini.Malformed();
}

// A log file in the data folder is stored by its name alone, so a copied
// or restored folder writes its log into itself, not into the folder it
// came from. A relative name is read against the data folder; an empty one
// means no log file.
std::string LogFileOf(const std::string& stored, const std::string& folder) {
  if (stored.empty() || stored[0] == '/') return stored;
  return folder + stored;
}

std::string StoredLogFile(const std::string& file, const std::string& folder) {
  if (file.size() <= folder.size() || file.compare(0, folder.size(), folder) != 0) return file;
  const std::string name = file.substr(folder.size());
  return name.find('/') == std::string::npos && name != "." && name != ".." ? name : file;
}

// A file name as the settings give it: relative ones are read against the
// data folder.
std::string InFolder(const std::string& name, const std::string& folder) {
  if (name.empty() || name[0] == '/') return name;
  return folder + name;
}

TClusterSettings ClusterValues(const TIniFile& ini, const std::string& folder) {
  TClusterSettings c;
  c.Url = ini.ReadString(kSection, "cluster", "");
  c.Prefix = ini.ReadString(kSection, "clusterprefix", kDefaultClusterPrefix);
  if (c.Prefix.empty()) c.Prefix = kDefaultClusterPrefix;
  c.PasswordFile = InFolder(ini.ReadString(kSection, "clusterpasswordfile", ""), folder);
  c.KeyFile = InFolder(ini.ReadString(kSection, "clusterkeyfile", ""), folder);
  c.Name = ini.ReadString(kSection, "clustername", "");
  return c;
}

void ReadLiveValues(const TIniFile& ini, const std::string& path) {
  Settings.logmaxlines = ini.ReadInteger(kSection, "logmaxlines", kDefaultLogMaxLines);
  Settings.logfile = LogFileOf(ini.ReadString(kSection, "logfile", kDefaultLogFileName), path);
  Settings.OnDisk.logmaxlines = Settings.logmaxlines;
  Settings.OnDisk.logfile = Settings.logfile;
}

// Writes the stored values into `ini`: all five, or only those that differ
// from what the file holds.
void WriteStoredValues(TIniFile& ini, bool all) {
  const TStoredValues& now = Settings;
  const TStoredValues& was = Settings.OnDisk;
  if (all || now.port != was.port) ini.WriteInteger(kSection, "port", now.port);
  if (all || now.startonstartup != was.startonstartup)
    ini.WriteBool(kSection, "startonstartup", now.startonstartup);
  if (all || now.startminimized != was.startminimized)
    ini.WriteBool(kSection, "startminimized", now.startminimized);
  if (all || now.logmaxlines != was.logmaxlines)
    ini.WriteInteger(kSection, "logmaxlines", now.logmaxlines);
  if (all || now.logfile != was.logfile)
    ini.WriteString(kSection, "logfile", StoredLogFile(now.logfile, Settings.Path));
}

// Copies the file over its backup, then writes the stored values (all of
// them, or the changed ones). The caller holds nothing.
bool WriteSettings(bool all, std::string* error) {
  if (!ConfigFile.empty()) return true;  // the operator's file, never written
  const std::string file = SettingsFileName();
  // A damaged file is not copied over a good backup.
  if (IsRegularFile(file) && !Damaged(file)) CopySettingsFile(file, file + kSettingsBackupSuffix);

  Guard hold(Settings.Lock);
  TIniFile ini(file);
  WriteStoredValues(ini, all);
  if (!ini.UpdateFile(error)) return false;
  Settings.OnDisk = Settings;
  return true;
}

bool SystemFolder(const std::string& programFolder) {
  static const char* const kSystemFolders[] = {"/bin/",      "/sbin/",          "/usr/bin/",
                                               "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"};
  bool system = false;
  for (const char* f : kSystemFolders) system = system || programFolder == f;
  return system;
}

std::string ProgramFolder() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace

std::string DefaultDataFolder() {
  const std::string folder = ProgramFolder();
  return folder.empty() ? std::string() : DataFolderFor(folder);
}

std::string CommandDataFolder() {
  const char* given = std::getenv("TARNHOLD_DATA_DIR");
  if (given != nullptr && given[0] != '\0') return WithTrailingSlash(given);
  const std::string folder = ProgramFolder();
  if (folder.empty()) return std::string();
  return CommandDataFolderFor(folder, kServiceDataFolder);
}

std::string CommandDataFolderFor(const std::string& programFolder,
                                 const std::string& serviceFolder) {
  if (SystemFolder(programFolder) && ::access(serviceFolder.c_str(), R_OK | X_OK) == 0)
    return serviceFolder;
  return DataFolderFor(programFolder);
}

std::string DataFolderFor(const std::string& programFolder) {
  const bool system = SystemFolder(programFolder);
  if (!system && ::access(programFolder.c_str(), W_OK) == 0) return programFolder;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome != nullptr && dataHome[0] == '/') return WithTrailingSlash(dataHome) + "tarnhold/";
  if (home != nullptr && home[0] == '/') return WithTrailingSlash(home) + ".local/share/tarnhold/";
  return programFolder;
}

std::string SettingsFileName() {
  return GetPath() + kSettingsFileName;
}

void UseConfigFile(const std::string& file) {
  ConfigFile = file;
}

void InitSettings(const std::string& dataFolder, std::string* movedAside) {
  const std::string path = WithTrailingSlash(dataFolder);
  const std::string file = path + kSettingsFileName;
  const std::string backup = file + kSettingsBackupSuffix;
  // A file that is no settings file is kept aside for the operator, never
  // read with defaults and saved over (nor copied over the good backup);
  // the backup then takes its place as it would for a missing file.
  if (Damaged(file)) {
    std::string to;
    if (MoveAsideDamaged(file, &to) && movedAside != nullptr) *movedAside = to;
  }
  if (!IsRegularFile(file) && IsRegularFile(backup)) CopySettingsFile(backup, file);

  Guard hold(Settings.Lock);
  Settings.Path = path;
  gClients = 0;
  const TIniFile ini(ConfigFile.empty() ? file : ConfigFile);
  Settings.port = ini.ReadInteger(kSection, "port", kDefaultPort);
  Settings.startonstartup = ini.ReadBool(kSection, "startonstartup", false);
  Settings.startminimized = ini.ReadBool(kSection, "startminimized", false);
  Settings.OnDisk = Settings;
  ReadLiveValues(ini, path);
  Settings.portOverride.reset();
  Settings.listenOverride.reset();
  Settings.drainOverride.reset();
  Settings.proxyFromOverride.reset();
  Settings.metricsOverride.reset();
  Settings.metrics = ini.ReadString(kSection, "metrics", "");
  Settings.cluster = ClusterValues(ini, path);
  Settings.clusterOverride = {};
  Settings.listen = SplitListenValue(ini.ReadString(kSection, "listen", ""));
  Settings.proxyfrom = SplitListenValue(ini.ReadString(kSection, "proxyfrom", ""));
  Settings.drainseconds = ini.ReadInteger(kSection, "drainseconds", kDefaultDrainSeconds);
  if (Settings.drainseconds < 0) Settings.drainseconds = kDefaultDrainSeconds;
  Settings.sendstallseconds =
      ini.ReadInteger(kSection, "sendstallseconds", kDefaultSendStallSeconds);
  if (Settings.sendstallseconds < 0) Settings.sendstallseconds = kDefaultSendStallSeconds;
  Settings.updatehost = ini.ReadString(kSection, "updatehost", kDefaultUpdateHost);
  if (Settings.updatehost.empty()) Settings.updatehost = kDefaultUpdateHost;
  Settings.updateport = ini.ReadInteger(kSection, "updateport", kDefaultUpdatePort);
  if (Settings.updateport < 1 || Settings.updateport > 65535)
    Settings.updateport = kDefaultUpdatePort;
  Settings.updatepublickey = ini.ReadString(kSection, "updatepublickey", "");
  Settings.homehost = ini.ReadString(kSection, "homehost", kDefaultHomeHost);
  if (Settings.homehost.empty()) Settings.homehost = kDefaultHomeHost;
}

bool SaveSettings(std::string* error) {
  return WriteSettings(true, error);
}

bool DoneSettings(std::string* error) {
  if (!ConfigFile.empty()) return true;
  if (!IsRegularFile(SettingsFileName())) return WriteSettings(true, error);
  {
    Guard hold(Settings.Lock);
    if (static_cast<const TStoredValues&>(Settings) == Settings.OnDisk) return true;
  }
  return WriteSettings(false, error);
}

void ReloadLiveSettings() {
  const std::string file = ConfigFile.empty() ? SettingsFileName() : ConfigFile;
  const TIniFile ini(file);
  Guard hold(Settings.Lock);
  ReadLiveValues(ini, Settings.Path);
}

std::string GetPath() {
  Guard hold(Settings.Lock);
  return Settings.Path;
}

void SetPath(const std::string& path) {
  Guard hold(Settings.Lock);
  Settings.Path = path;
}

int32_t GetClients() {
  return gClients.load(std::memory_order_relaxed);
}

void SetClients(int32_t clients) {
  gClients.store(clients, std::memory_order_relaxed);
}

void ChangeClients(int32_t delta) {
  gClients.fetch_add(delta, std::memory_order_relaxed);
}

int32_t GetPort() {
  Guard hold(Settings.Lock);
  return Settings.portOverride.value_or(Settings.port);
}

void SetPort(int32_t port) {
  Guard hold(Settings.Lock);
  if (port == Settings.portOverride.value_or(Settings.port)) return;
  Settings.port = port;
  Settings.portOverride.reset();
}

void SetPortOverride(int32_t port) {
  Guard hold(Settings.Lock);
  Settings.portOverride = port;
}

std::vector<std::string> GetListenAddresses() {
  Guard hold(Settings.Lock);
  return Settings.listenOverride.value_or(Settings.listen);
}

void SetListenOverride(std::vector<std::string> addresses) {
  Guard hold(Settings.Lock);
  Settings.listenOverride = std::move(addresses);
}

std::vector<std::string> GetProxyFrom() {
  Guard hold(Settings.Lock);
  return Settings.proxyFromOverride.value_or(Settings.proxyfrom);
}

void SetProxyFromOverride(std::vector<std::string> networks) {
  Guard hold(Settings.Lock);
  Settings.proxyFromOverride = std::move(networks);
}

int32_t GetDrainSeconds() {
  Guard hold(Settings.Lock);
  return Settings.drainOverride.value_or(Settings.drainseconds);
}

void SetDrainOverride(int32_t seconds) {
  Guard hold(Settings.Lock);
  Settings.drainOverride = seconds;
}

std::string GetMetricsAddress() {
  Guard hold(Settings.Lock);
  return Settings.metricsOverride.value_or(Settings.metrics);
}

void SetMetricsOverride(const std::string& where) {
  Guard hold(Settings.Lock);
  Settings.metricsOverride = where;
}

TClusterSettings GetClusterSettings() {
  Guard hold(Settings.Lock);
  TClusterSettings c = Settings.cluster;
  const TClusterOverrides& o = Settings.clusterOverride;
  if (o.Url) c.Url = *o.Url;
  if (o.Prefix) c.Prefix = *o.Prefix;
  if (o.PasswordFile) c.PasswordFile = *o.PasswordFile;
  if (o.KeyFile) c.KeyFile = *o.KeyFile;
  return c;
}

TClusterSettings ReadClusterSettings(const std::string& file, const std::string& folder) {
  return ClusterValues(TIniFile(file), WithTrailingSlash(folder));
}

void SetClusterOverride(const TClusterOverrides& overrides) {
  Guard hold(Settings.Lock);
  TClusterOverrides& o = Settings.clusterOverride;
  if (overrides.Url) o.Url = overrides.Url;
  if (overrides.Prefix) o.Prefix = overrides.Prefix;
  if (overrides.PasswordFile) o.PasswordFile = overrides.PasswordFile;
  if (overrides.KeyFile) o.KeyFile = overrides.KeyFile;
}

int32_t GetSendStallSeconds() {
  Guard hold(Settings.Lock);
  return Settings.sendstallseconds;
}

std::vector<std::string> SplitListenValue(const std::string& value) {
  std::vector<std::string> out;
  std::string word;
  for (char c : value + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

bool GetStartMinimized() {
  Guard hold(Settings.Lock);
  return Settings.startminimized;
}

void SetStartMinimized(bool value) {
  Guard hold(Settings.Lock);
  Settings.startminimized = value;
}

bool GetStartOnStartup() {
  Guard hold(Settings.Lock);
  return Settings.startonstartup;
}

void SetStartOnStartup(bool value) {
  Guard hold(Settings.Lock);
  Settings.startonstartup = value;
}

int32_t GetLogMaxLines() {
  Guard hold(Settings.Lock);
  return Settings.logmaxlines;
}

void SetLogMaxLines(int32_t lines) {
  Guard hold(Settings.Lock);
  Settings.logmaxlines = lines;
}

std::string GetLogFile() {
  Guard hold(Settings.Lock);
  return Settings.logfile;
}

void SetLogFile(const std::string& fileName) {
  Guard hold(Settings.Lock);
  Settings.logfile = fileName;
}

std::string GetUpdateHost() {
  Guard hold(Settings.Lock);
  return Settings.updatehost;
}

int32_t GetUpdatePort() {
  Guard hold(Settings.Lock);
  return Settings.updateport;
}

std::string GetUpdatePublicKey() {
  Guard hold(Settings.Lock);
  return Settings.updatepublickey;
}

std::string GetHomeHost() {
  Guard hold(Settings.Lock);
  return Settings.homehost;
}
