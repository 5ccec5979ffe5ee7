// Cluster: the settings (server/state/settings.h) turned into what a
// replica or a `tarnhold cluster` command connects with: the Redis address
// with its password (from the URL or its own file), the key prefix, the
// cluster key and the replica's name. Every message names files and the URL
// without the password.
//
// Plain functions; any thread.
#pragma once

#include <string>

#include "server/cluster/redis_address.h"
#include "server/cluster/shared_table.h"
#include "server/state/settings.h"

// The first line of a password file. False, with why, when it cannot be
// read, is empty, or others than its owner and group may read it.
bool ReadPasswordFile(const std::string& file, std::string& password, std::string* error);
// Why a key prefix cannot be used; empty when it can.
std::string ClusterPrefixProblem(const std::string& prefix);
// The URL parsed, with the password file's password in place of the URL's
// when one is named.
bool ClusterAddress(const TClusterSettings& settings, TRedisAddress& address, std::string* error);
// The key file of the settings (default: cluster.key in the data folder).
std::string ClusterKeyFile(const TClusterSettings& settings, const std::string& dataFolder);
// Everything a replica starts with; `port` names it when the settings give
// no name (HOST:PORT). False, with why, when the URL, the prefix, the
// password file or the key file will not do.
bool ClusterOptionsFor(const TClusterSettings& settings, const std::string& dataFolder,
                       int32_t port, TClusterOptions& options, std::string* error);
