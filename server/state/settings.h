// Settings store (unit ufileserversettings): one process-wide record behind
// one lock, read once at start-up from "fileserversettings.lst" in the data
// folder and written back (after a ".BAK" copy of the old file) on Apply and
// at exit. The record also holds the data folder, where every file of the
// server lives.
//
// The record and its lock live in settings.cpp. The getters, the setters and
// ChangeClients may be called from any thread (sessions count themselves in
// and out; the listener reads the port at every start). InitSettings,
// SaveSettings and DoneSettings belong to the window's thread: start-up, the
// settings dialog's Apply and shut-down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kSettingsFileName = "fileserversettings.lst";
inline constexpr const char* kSettingsBackupSuffix = ".BAK";
inline constexpr int32_t kDefaultPort = 4995;
inline constexpr int32_t kDefaultLogMaxLines = 500;
// The update server the self-update dialog asks for newer builds; key
// "updatehost" of section "mainsettings". Read only, like its port and
// release key below: the operator or a package sets them in the file.
inline constexpr const char* kDefaultUpdateHost = "localhost";
inline constexpr int32_t kDefaultUpdatePort = 4995;
// Seconds a graceful stop lets running downloads finish (key
// "drainseconds"); 0 cuts them at once.
inline constexpr int32_t kDefaultDrainSeconds = 30;
// Seconds a download waits for a client that takes no byte before it is
// cut and its limit slot given back (key "sendstallseconds"); 0 never cuts.
inline constexpr int32_t kDefaultSendStallSeconds = 120;
// The maker's web host the window's "Home Page" opens (followed by
// "/products.html"); key "homehost" of section "mainsettings". It is read
// only: the operator or a package sets it in the file.
inline constexpr const char* kDefaultHomeHost = "https://tarnhold.example.org";

// The data folder when none is given: the folder of the running executable
// (from /proc/self/exe) with a trailing '/' (DataFolderFor); empty when it
// cannot be found.
std::string DefaultDataFolder();
// The program's folder, unless that is an installed program's folder
// (/usr/bin and the like, or one this user cannot write): then the user's
// $XDG_DATA_HOME/tarnhold/ (~/.local/share/tarnhold/), so a program started
// from the desktop's menu keeps its files where it may write them.
std::string DataFolderFor(const std::string& programFolder);
// The packaged service's data folder.
inline constexpr const char* kServiceDataFolder = "/var/lib/tarnhold/";
// Where the commands that ask a running server (status, header) look when
// no folder is given: $TARNHOLD_DATA_DIR when set; else, for a program
// installed in a system folder, the service's folder when the caller may
// enter it (root, the service's user, its group); else DefaultDataFolder().
// A desktop user, who may not enter the service's folder, keeps their own.
std::string CommandDataFolder();
// The rule above for a given program folder and service folder.
std::string CommandDataFolderFor(const std::string& programFolder,
                                 const std::string& serviceFolder);

// Sets the data folder (a '/' is added when missing), restores the settings
// file from its ".BAK" copy when only the copy exists, and reads the
// settings; a missing file gives the defaults. A settings file that cannot
// be read or is no INI text is first moved aside (MoveAsideDamaged, its new
// name in `movedAside`), so the backup takes its place. Writes nothing
// else.
void InitSettings(const std::string& dataFolder, std::string* movedAside = nullptr);
// Copies the settings file over its ".BAK" copy (a failed copy is ignored,
// and a file that is no INI text is not copied over a good backup), then
// writes the five settings. False, with "Unable to write to <file>" in
// `error`, when the file cannot be written.
bool SaveSettings(std::string* error = nullptr);
// The shut-down's save. The file belongs to the operator as much as to the
// program: it is written only when it does not exist yet or when a setting
// changed during the run (a settings dialog), and then only the keys that
// changed, so an edit made on disk while the server ran is not reverted.
// True when nothing had to be written or the write succeeded.
bool DoneSettings(std::string* error = nullptr);
// Reads the settings that can change while the server runs (log file and
// its line limit) from the file again, as after an edit on disk; other
// values stay as they are.
void ReloadLiveSettings();
// Path + "fileserversettings.lst".
std::string SettingsFileName();
// A config file the operator keeps (tarnhold --config): InitSettings and
// ReloadLiveSettings read the settings from it instead of the data folder's
// settings file, and no save writes any file. Set before InitSettings; an
// empty name goes back to the settings file.
void UseConfigFile(const std::string& file);

std::string GetPath();
void SetPath(const std::string& path);
int32_t GetClients();
void SetClients(int32_t clients);
// Counts a connection in (+1) or out (-1) under the lock, so the window can
// show whether anyone is connected.
void ChangeClients(int32_t delta);
// The port to listen on: the one-off override when there is one, else the
// stored one.
int32_t GetPort();
// Stores a port. Setting the port in force changes nothing, so a settings
// dialog that only shows an overriding port does not make it permanent; any
// other port replaces the override as well.
void SetPort(int32_t port);
// A port for this run only (the command line's --port); never written.
void SetPortOverride(int32_t port);
bool GetStartMinimized();
void SetStartMinimized(bool value);
bool GetStartOnStartup();
void SetStartOnStartup(bool value);
int32_t GetLogMaxLines();
void SetLogMaxLines(int32_t lines);
// The request log's whole path (empty: none). The file stores a log file
// inside the data folder by its name alone and reads a relative name against
// the data folder, so a copied or restored folder keeps its log in itself.
std::string GetLogFile();
void SetLogFile(const std::string& fileName);
// The addresses to listen on (key "listen": addresses or host names
// separated by commas or blanks, IPv6 in brackets or bare); empty means
// every address. Read only: the operator or a package sets it in the file.
std::vector<std::string> GetListenAddresses();
// Addresses for this run only (the command line's --listen); never written.
void SetListenOverride(std::vector<std::string> addresses);
// The load balancers whose connections begin with a PROXY header (key
// "proxyfrom": addresses and CIDR networks separated by commas or blanks,
// server/balancer/trusted_networks.h); empty: none. Read only.
std::vector<std::string> GetProxyFrom();
// Balancers for this run only (the command line's --proxy-from).
void SetProxyFromOverride(std::vector<std::string> networks);
// How long a graceful stop waits for running downloads, in seconds (key
// "drainseconds", 0 and up; a negative or unreadable value reads 30).
int32_t GetDrainSeconds();
// A drain time for this run only (the command line's --drain-seconds).
void SetDrainOverride(int32_t seconds);
// Where the metrics endpoint listens (key "metrics": "[ADDR:]PORT", a port
// alone meaning the loopback address); empty: no endpoint. Read only: the
// operator or a package sets it in the file.
std::string GetMetricsAddress();
// An endpoint for this run only (the command line's --metrics).
void SetMetricsOverride(const std::string& where);
// How long a download waits for a client that takes nothing, in seconds
// (key "sendstallseconds", 0 for ever; a negative or unreadable value reads
// 120). Read only: the operator or a package sets it in the file.
int32_t GetSendStallSeconds();
// A cluster of replicas sharing one header table through Redis
// (server/cluster/, docs/cluster.md). Read only: the operator or a package
// sets them in the file.
inline constexpr const char* kDefaultClusterPrefix = "tarnhold:";
struct TClusterSettings {
  std::string Url{};                           // key "cluster", redis://...; empty: no cluster
  std::string Prefix = kDefaultClusterPrefix;  // "clusterprefix": of every key
  std::string PasswordFile{};                  // "clusterpasswordfile": the Redis password's file
  std::string KeyFile{};  // "clusterkeyfile"; empty: cluster.key in the data folder
  std::string Name{};     // "clustername"; empty: HOST:PORT
};
// The settings in force: the file's, with the command line's one-off
// values over them.
TClusterSettings GetClusterSettings();
// The same keys read from a settings or config file, for the commands that
// ask Redis themselves (tarnhold cluster); relative file names are read
// against `folder`.
TClusterSettings ReadClusterSettings(const std::string& file, const std::string& folder);
// One-off values of the command line (--cluster, --cluster-prefix,
// --cluster-password-file, --cluster-key-file); a value not given stays.
struct TClusterOverrides {
  std::optional<std::string> Url;
  std::optional<std::string> Prefix;
  std::optional<std::string> PasswordFile;
  std::optional<std::string> KeyFile;
};
void SetClusterOverride(const TClusterOverrides& overrides);
// Splits a "listen" value into addresses.
std::vector<std::string> SplitListenValue(const std::string& value);
// The update server's host; never empty.
std::string GetUpdateHost();
// Its port (key "updateport", 1 ... 65535; anything else reads 4995).
int32_t GetUpdatePort();
// The release key that signs the server's installers (base64 Ed25519 public
// key, key "updatepublickey"); empty when installers are not signed. Read
// only, like the host.
std::string GetUpdatePublicKey();
// The maker's web host; never empty.
std::string GetHomeHost();
