// Cluster: the key that seals header passwords before they go to Redis, and
// the sealing itself (libsodium's crypto_secretbox: XSalsa20-Poly1305, a
// random nonce each time). Every replica reads the same key from a file
// only its owner may read; `tarnhold cluster seed` makes one when missing.
//
// Plain functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using TClusterKey = std::array<unsigned char, 32>;

// The key file's default name in the data folder.
inline constexpr const char* kClusterKeyFileName = "cluster.key";

// Reads a key file: 32 bytes as base64 on its first line. False, with why,
// when it is missing, unreadable, readable by others than its owner, or not
// such a line.
bool LoadClusterKey(const std::string& file, TClusterKey& key, std::string* error);
// Makes a new key file (mode 0600, never over an existing file). False,
// with why, when it cannot.
bool CreateClusterKey(const std::string& file, TClusterKey& key, std::string* error);

// "s1:" and base64 of nonce and box; an empty password stays empty (no
// password: nothing to hide).
std::string SealPassword(const TClusterKey& key, const std::string& password);
// The reverse; false when the text was not sealed under this key (or is
// no sealed text at all).
bool OpenPassword(const TClusterKey& key, const std::string& sealed, std::string& password);

// `bytes` random bytes as lower-case hex, from the source the keys and
// nonces come from: a table's epoch, a replica's incarnation.
std::string RandomHex(size_t bytes);

// The text every table carries sealed, so a replica with another key is
// told before it serves a header.
inline constexpr const char* kKeyCheckText = "tarnhold cluster key";
