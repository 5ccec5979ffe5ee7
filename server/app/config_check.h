// Settings store (unit ufileserversettings): the check of a config file the
// operator wrote (tarnhold --config, --check-config). The server reads such
// a file with the settings store's own rules; this check tells what those
// rules would pass over in silence: a key outside [mainsettings], a key the
// server does not know, a value that does not parse.
//
// Any thread: reads the file it is given and nothing shared.
#pragma once

#include <string>
#include <vector>

// The config file of an installed server, shipped by its package.
inline constexpr const char* kSystemConfigFile = "/etc/tarnhold/tarnhold.conf";

// One line per problem, "FILE:LINE: what" (a file that cannot be read gives
// one line "FILE: why"); empty when the file is sound.
std::vector<std::string> CheckConfigFile(const std::string& file);
