/*
 * Checks a downloaded file against the server's CRC-32 and, when a public key is set, against an
 * Ed25519 signature. Prepare belongs before the download: it asks for the checksum and fetches the
 * signature early. Verify comes after it and compares size, checksum and signature in that order,
 * falling back on what Prepare stored. FCurrent points to the request in progress so that Abort
 * can reach it, and FAborted, once set, is not cleared here.
 */
#include "client/download_verifier.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <utility>

#include "client/release_signature.h"
#include "pack/Vela_files.h"
#include "platform/fileinfo.h"

namespace {

// A signature file is one short line; anything much larger is not one.
constexpr int64_t kMaxSignatureSize = 4096;
// The server reads the whole file for a CRC-32; a large file on a slow disk
// takes a while.
constexpr std::chrono::minutes kCrcReadTimeout{10};

// Runs work on a second thread and calls onIdle on the calling one about every 50 ms; without
// onIdle, work runs directly. The callers' lambdas capture locals by reference, which holds
// because this does not return before work has ended.
void RunWhileIdle(const std::function<void()>& work, const std::function<void()>& onIdle) {
  if (!onIdle) {
    work();
    return;
  }
  auto done = std::async(std::launch::async, work);
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) onIdle();
  // Rethrows on the calling thread whatever work threw.
  done.get();
}

std::string Hex(uint32_t v) {
  // Padded to eight digits: 0x1E2A3 becomes "0001E2A3".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

TVerifyResult Failed(std::string reason) {
  return {false, std::move(reason)};
}

}  // namespace

TDownloadVerifier::TDownloadVerifier(TClientSettings settings, std::string header,
                                     std::string remoteName, std::string publicKeyBase64)
    : FSettings(std::move(settings)),
      FHeader(std::move(header)),
      FRemoteName(std::move(remoteName)),
      FPublicKey(std::move(publicKeyBase64)) {}

// The flag is set first, so a request started later still learns of the abort; one already running
// is reached through FCurrent.
void TDownloadVerifier::Abort() {
  FAborted = true;
  if (FCurrent) FCurrent->Abort();
}

TClientSettings TDownloadVerifier::Questions() const {
  TClientSettings s = FSettings;
  // Raises a shorter timeout to ten minutes and keeps a longer one: 30 seconds become 10 minutes,
  // 15 minutes stay. The signature request uses the plain settings.
  s.ReadTimeout = std::max<std::chrono::milliseconds>(s.ReadTimeout, kCrcReadTimeout);
  return s;
}

// Returns nothing on any failure. The reply goes back to the caller, who must tell a used-up limit
// from other refusals; error may be null and is written only on failure.
std::optional<uint32_t> TDownloadVerifier::AskCrc(TReply& reply, std::string* error) {
  TServerRequest r(Questions());
  FCurrent = &r;
  // Passes on an abort that came while no request was running.
  if (FAborted) r.Abort();
  reply = r.Send(FHeader, TRequestWord::GetCrc32, FRemoteName);
  std::optional<uint32_t> crc;
  std::string why;
  if (!reply.Accepted()) {
    why = DescribeReply(reply);
  } else if (auto line = r.ReadLine(); !line) {
    why = "no checksum line: " + r.Error();
  } else if (uint32_t v; !ParseCrc32(*line, v)) {
    why = "not a checksum: \"" + *line + "\"";
  } else {
    crc = v;
  }
  if (!crc && error != nullptr) *error = why;
  // r ends with this function, so a pointer left here would let Abort call into a destroyed
  // object.
  FCurrent = nullptr;
  return crc;
}

TVerifyResult TDownloadVerifier::FetchSignature(TReply& reply) {
  const std::string name = FRemoteName + ".sig";
  TServerRequest r(FSettings);
  FCurrent = &r;
  if (FAborted) r.Abort();
  TVerifyResult result;
  reply = r.Send(FHeader, TRequestWord::GetFile, name);
  int64_t size = 0;
  std::string text;
  if (reply.Status == TReplyStatus::Refused) {
    result = Failed("No signature " + name + " on the server: " + DescribeReply(reply));
  } else if (!reply.Accepted()) {
    result = Failed("Cannot fetch the signature " + name + ": " + DescribeReply(reply));
  } else if (auto line = r.ReadLine(); !line || !ParseSize(*line, size)) {
    result = Failed("Cannot read the signature " + name + ": " + (line ? *line : r.Error()));
  } else if (r.ReadBody(size, text, kMaxSignatureSize) != TBodyResult::Complete) {
    result = Failed("Cannot read the signature " + name + ": " + r.Error());
  } else {
    // Only a completely read body within the size limit gets here. After a failure FSignature
    // stays unset, and Verify fetches again.
    FSignature = std::move(text);
    result.Ok = true;
  }
  FCurrent = nullptr;
  return result;
}

TVerifyResult TDownloadVerifier::Prepare() {
  TPublicKey key;
  // A bad key setting is reported before any request goes out.
  if (!FPublicKey.empty() && !DecodePublicKey(FPublicKey, key))
    return Failed("The publickey setting is not an Ed25519 public key in base64");
  TReply reply;
  // A failure here is no error: the value only serves Verify as a fallback.
  FCrcBefore = AskCrc(reply, nullptr);
  if (FAborted) return Failed("Aborted");
  if (FPublicKey.empty()) return {true, {}};
  TVerifyResult sig = FetchSignature(reply);
  if (FAborted) return Failed("Aborted");
  // A used-up limit refuses the download as well, which says so itself.
  if (reply.Status == TReplyStatus::Refused &&
      ParseReplyCode(reply.Word) == TReplyCode::CountUsedUp)
    return {true, {}};
  return sig;
}

TVerifyResult TDownloadVerifier::Verify(const std::string& localPath, int64_t announcedSize) {
  const TPathInfo local = PathInfo(localPath);
  if (!local.Exists) return Failed("Cannot examine " + localPath);
  if (local.Size != announcedSize)
    return Failed("Size mismatch: " + FRemoteName + " has " + std::to_string(local.Size) +
                  " bytes, the server announced " + std::to_string(announcedSize));

  TReply reply;
  std::string error;
  // Asked again after the download, so the file is compared with the copy the server has now.
  std::optional<uint32_t> serverCrc = AskCrc(reply, &error);
  if (FAborted) return Failed("Aborted");
  // The download itself may have used up the limit, and then the answer from Prepare stands in. If
  // that is missing too, the next check fails with the error of this request.
  if (!serverCrc && reply.Status == TReplyStatus::Refused &&
      ParseReplyCode(reply.Word) == TReplyCode::CountUsedUp)
    serverCrc = FCrcBefore;
  if (!serverCrc) return Failed("Cannot verify " + FRemoteName + ", checksum request: " + error);
  uint32_t localCrc = 0;
  RunWhileIdle([&] { localCrc = FileCrc32(localPath); }, FSettings.OnIdle);
  if (localCrc != *serverCrc)
    return Failed("Checksum mismatch: " + FRemoteName + " has CRC-32 " + Hex(localCrc) +
                  ", the server's copy " + Hex(*serverCrc));

  if (FPublicKey.empty()) return {true, {}};
  TPublicKey key;
  if (!DecodePublicKey(FPublicKey, key))
    return Failed("The publickey setting is not an Ed25519 public key in base64");
  // Empty when Prepare met a used-up limit and passed over the signature.
  if (!FSignature) {
    TVerifyResult sig = FetchSignature(reply);
    if (!sig.Ok) return sig;
  }
  bool good = false;
  std::string why;
  RunWhileIdle([&] { good = VerifyFileSignature(localPath, *FSignature, key, &why); },
               FSettings.OnIdle);
  // Comes before the verdict, so an abort during the check is reported as such and not as a bad
  // signature.
  if (FAborted) return Failed("Aborted");
  if (!good) return Failed("Signature check of " + FRemoteName + " failed: " + why);
  return {true, {}};
}
