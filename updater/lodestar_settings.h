// Updater settings (unit u_update): the file "lodestar.ini" beside the
// program when it ships with a product, or /etc/lodestar/lodestar.ini for
// the lodestar installed as /usr/bin/lodestar (and its window program);
// section "settings". Read once
// at start; the program never writes it, so a product ships it as it likes
// (the password in it should then be readable only by the users who run
// the updater).
//
//   [settings]
//   host=localhost        server used when the command line names none
//   password=...          sent when the server asks for the header's password
//   publickey=            base64 Ed25519 key; when set, downloads must be signed
//
// Read on the main thread at start; the values are not changed after that.
#pragma once

#include <string>

inline constexpr const char* kLodestarIniName = "lodestar.ini";
inline constexpr const char* kInstalledLodestarIni = "/etc/lodestar/lodestar.ini";

struct TLodestarSettings {
  std::string Host = "localhost";
  std::string Password = "7049";
  std::string PublicKey;
};

// The settings of the file; a missing file or key keeps the default.
TLodestarSettings LoadLodestarSettings(const std::string& iniFile);
// The settings file of the program `executable`: /etc/lodestar/lodestar.ini
// for one installed in /usr/bin (or /bin), where no settings file belongs,
// and for the window program it starts from /usr/libexec/lodestar (see
// LODESTAR_WINDOW_PROGRAM in updater/CMakeLists.txt); otherwise the one
// beside it.
std::string LodestarIniFor(const std::string& executable);
