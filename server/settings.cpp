/*
 * Keeps the server's settings in one process-wide record behind a mutex and carries them to and
 * from an INI file in the data folder. InitSettings must run first: it sets the folder, repairs or
 * restores the file and fills the record. The getters and setters then work on memory alone, so a
 * changed value reaches the disk at the next SaveSettings or DoneSettings. Before writing, a save
 * copies the present file to a backup, which the next InitSettings falls back on when the file is
 * missing or damaged.
 */
#include "server/settings.h"

#include <sys/stat.h>

#include <mutex>

#include "pack/Vela_strings.h"
#include "platform/atomicfile.h"
#include "platform/fileinfo.h"
#include "platform/inifile.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

struct TSettings {
  std::mutex Lock;
  std::string Path;  // the data folder, always ending with '/'
  // Lives in memory only: InitSettings sets it to 0 and SaveSettings does not write it.
  int32_t Clients = 0;
  int32_t port = kDefaultPort;
  bool startminimized = false;
  bool startonstartup = false;
  int32_t logmaxlines = kDefaultLogMaxLines;
  std::string logfile;  // default: Path + "fileserverlog.txt"
  std::string updatehost = kDefaultUpdateHost;
  int32_t updateport = kDefaultUpdatePort;
  std::string updatepublickey;
  std::string homehost = kDefaultHomeHost;
};

TSettings Settings;

const char* const kSection = "mainsettings";

// A byte copy that replaces the target in one step, so a crash during the
// copy never leaves a half-written settings file or backup.
bool CopySettingsFile(const std::string& from, const std::string& to) {
  // The permissions are taken along with the bytes, so the copy is no more widely readable than
  // its source.
  const TPathInfo info = PathInfo(from);
  std::string data;
  if (!info.Regular || !ReadFileContents(from, data)) return false;
  return ReplaceFileContents(to, data, info.Permissions);
}

// A settings file that is there but cannot be read or is no INI text.
bool Damaged(const std::string& file) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as there. A missing
  // file is not damaged.
  if (::lstat(file.c_str(), &st) != 0) return false;
  const TIniFile ini(file);
  return ini.LoadFailed() || ini.Malformed();
}

}  // namespace

std::string DefaultDataFolder() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  // The slash is kept, since file names are appended directly: "/opt/app/server" gives
  // "/opt/app/".
  return exe.substr(0, slash + 1);
}

// Takes the settings lock through GetPath, so it must not be called with that lock held:
// std::mutex cannot be locked twice by one thread.
std::string SettingsFileName() {
  return GetPath() + kSettingsFileName;
}

void InitSettings(const std::string& dataFolder, std::string* movedAside) {
  const std::string path = AddBackslash(dataFolder);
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
  Settings.Clients = 0;
  // Read after the restore above, so values from a backup put back just now are the ones loaded.
  const TIniFile ini(file);
  Settings.port = ini.ReadInteger(kSection, "port", kDefaultPort);
  Settings.startonstartup = ini.ReadBool(kSection, "startonstartup", false);
  Settings.startminimized = ini.ReadBool(kSection, "startminimized", false);
  Settings.logmaxlines = ini.ReadInteger(kSection, "logmaxlines", kDefaultLogMaxLines);
  Settings.logfile = ini.ReadString(kSection, "logfile", path + "fileserverlog.txt");
  Settings.updatehost = ini.ReadString(kSection, "updatehost", kDefaultUpdateHost);
  // ReadString's default does not cover a key that is present with an empty value, hence the
  // second check.
  if (Settings.updatehost.empty()) Settings.updatehost = kDefaultUpdateHost;
  Settings.updateport = ini.ReadInteger(kSection, "updateport", kDefaultUpdatePort);
  // A port outside 1 to 65535 is replaced, not clamped: 70000 becomes kDefaultUpdatePort, not
  // 65535.
  if (Settings.updateport < 1 || Settings.updateport > 65535)
    Settings.updateport = kDefaultUpdatePort;
  Settings.updatepublickey = ini.ReadString(kSection, "updatepublickey", "");
  Settings.homehost = ini.ReadString(kSection, "homehost", kDefaultHomeHost);
  if (Settings.homehost.empty()) Settings.homehost = kDefaultHomeHost;
}

bool SaveSettings(std::string* error) {
  const std::string file = SettingsFileName();
  // A damaged file is not copied, as it would overwrite the last good backup. This and the file
  // name come before the lock, which SettingsFileName takes itself.
  if (IsRegularFile(file) && !Damaged(file)) CopySettingsFile(file, file + kSettingsBackupSuffix);

  Guard hold(Settings.Lock);
  // Opened on the existing file, then given the five values that have setters. The update and home
  // settings are not written from here; they change by editing the file.
  TIniFile ini(file);
  ini.WriteInteger(kSection, "port", Settings.port);
  ini.WriteBool(kSection, "startonstartup", Settings.startonstartup);
  ini.WriteBool(kSection, "startminimized", Settings.startminimized);
  ini.WriteInteger(kSection, "logmaxlines", Settings.logmaxlines);
  ini.WriteString(kSection, "logfile", Settings.logfile);
  return ini.UpdateFile(error);
}

bool DoneSettings(std::string* error) {
  return SaveSettings(error);
}

std::string GetPath() {
  Guard hold(Settings.Lock);
  return Settings.Path;
}

// The path must end with '/', because SettingsFileName adds no separator. Nothing is reloaded, and
// a log file name derived from the old folder stays as it was.
void SetPath(const std::string& path) {
  Guard hold(Settings.Lock);
  Settings.Path = path;
}

int32_t GetClients() {
  Guard hold(Settings.Lock);
  return Settings.Clients;
}

void SetClients(int32_t clients) {
  Guard hold(Settings.Lock);
  Settings.Clients = clients;
}

// Adds under a single lock, so simultaneous +1 and -1 calls are not lost as they could be with
// GetClients followed by SetClients.
void ChangeClients(int32_t delta) {
  Guard hold(Settings.Lock);
  Settings.Clients += delta;
}

int32_t GetPort() {
  Guard hold(Settings.Lock);
  return Settings.port;
}

void SetPort(int32_t port) {
  Guard hold(Settings.Lock);
  Settings.port = port;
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

// Returns a copy made under the lock, so a later SetLogFile does not alter what the caller holds.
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
