// Release signatures: Ed25519 keys and detached signatures of whole files
// (libsodium). A publisher makes a key pair once, keeps the secret key file
// and gives the public key to the updater's settings; every release file gets
// a signature file beside it, which the updater fetches and checks before it
// keeps a download.
//
// Formats, all one line of standard base64 (with padding) and a line feed:
//   secret key file  the 64-byte libsodium secret key (seed and public key)
//   public key       32 bytes
//   FILE.sig         the 64-byte signature of FILE's bytes
// Readers accept blanks and a CR LF around the text.
//
// Any thread: the library is started once, safely, by the first call.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using TPublicKey = std::array<unsigned char, 32>;

// Writes a new secret key to `secretKeyFile` (mode 0600; an existing file is
// never replaced) and returns the public key in base64.
bool GenerateSigningKey(const std::string& secretKeyFile, std::string& publicKeyBase64,
                        std::string* error);
// The public key that belongs to a secret key file, in base64.
bool PublicKeyOfSecretKey(const std::string& secretKeyFile, std::string& publicKeyBase64,
                          std::string* error);
// Signs the whole of `file` with the secret key and writes the signature to
// `file` + ".sig" (replacing an older one in one step). `signatureFile` gets
// its name.
bool SignFile(const std::string& file, const std::string& secretKeyFile, std::string& signatureFile,
              std::string* error);

bool DecodePublicKey(const std::string& base64, TPublicKey& key);
// Checks the signature text (the contents of a .sig file) against the whole
// of `file`. False with the reason in `error` when the text is no signature,
// the file cannot be read or the signature does not match.
bool VerifyFileSignature(const std::string& file, const std::string& signatureText,
                         const TPublicKey& key, std::string* error);
