// Download verification: a downloaded program is kept, and may be run, only
// when it is the file the server holds and, with a public key, the file its
// publisher signed.
//
//   1. Prepare(), before the download: asks the server for the file's CRC-32
//      and, when a public key is set, fetches "<name>.sig". Both are asked
//      before the download because a header's download limit may refuse
//      every request once this very download has used its last unit.
//   2. Verify(), after the download: the size on disk must equal the size
//      announced; the CRC-32 is asked again (so a file changed on the server
//      during the download is noticed) and compared with the file on disk;
//      when the server refuses the second question for its limit ("CNT"),
//      the answer of step 1 stands in. With a key, the signature must be an
//      Ed25519 signature of the whole file by that key.
//
// Every failure comes back as one line of text for the log. The verifier
// never deletes anything; the caller removes a file that failed.
//
// The checks of a large file take seconds; they run on a worker thread
// while the settings' OnIdle keeps a window painted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/protocol_client.h"

struct TVerifyResult {
  bool Ok = false;
  std::string Reason;  // one line; empty when Ok
};

class TDownloadVerifier {
 public:
  // `remoteName` is the file name as requested; `publicKeyBase64` may be
  // empty (no signature check).
  TDownloadVerifier(TClientSettings settings, std::string header, std::string remoteName,
                    std::string publicKeyBase64);

  // Not Ok when the download can already be known to fail the check: the
  // public key setting is no key, or the server has no signature file.
  // A refusal for the download limit is left for the download itself to
  // report.
  TVerifyResult Prepare();
  TVerifyResult Verify(const std::string& localPath, int64_t announcedSize);
  // Ends the request or wait in progress (from OnIdle); the result then
  // says "Aborted".
  void Abort();

 private:
  // The server's CRC-32 now; nullopt, with why in `error`, when the reply
  // refused it or was no checksum.
  std::optional<uint32_t> AskCrc(TReply& reply, std::string* error);
  // Fetches the signature file; Ok, or a reason and the server's reply.
  TVerifyResult FetchSignature(TReply& reply);
  TClientSettings Questions() const;

  TClientSettings FSettings;
  std::string FHeader;
  std::string FRemoteName;
  std::string FPublicKey;
  std::optional<uint32_t> FCrcBefore;
  std::optional<std::string> FSignature;
  TServerRequest* FCurrent = nullptr;
  bool FAborted = false;
};
