/*
 * Makes Ed25519 key pairs, signs whole files and checks such signatures through libsodium, with
 * keys and signatures kept as base64 text. Signing and checking map the file into memory, so the
 * library sees it as one block, and decode the key or signature text into arrays of fixed size.
 * The functions that handle a secret key overwrite their array after its last use. Failures pass
 * through one helper that fills the caller's error text, if there is one.
 */
#include "client/release_signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/atomicfile.h"
#include "platform/filedescriptor.h"
#include "platform/text.h"

namespace {

using TSecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;
using TSignature = std::array<unsigned char, crypto_sign_BYTES>;

// The result is false in every case, so a caller can report and leave in one return statement;
// with a null error the text is dropped.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool SodiumReady(std::string* error) {
  // sodium_init gives 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return Fail(error, "The signature library could not start.");
  return true;
}

std::string ToBase64(const unsigned char* data, size_t size) {
  // The encoded length counts the terminating NUL: 32 bytes need 45, which is 44 characters and
  // the NUL.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Exactly `size` bytes from base64 text, or false.
bool FromBase64(std::string_view text, unsigned char* out, size_t size) {
  text = TrimBlanks(text, " \t\r\n");
  size_t got = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // Given an end pointer, the decoder also succeeds when it stops early, so both tests are needed:
  // the count refuses a short text, the end refuses leftovers, such as one more character after
  // the 44 of a 32-byte key.
  return got == size && end == text.data() + text.size();
}

bool ReadSecretKey(const std::string& path, TSecretKey& key, std::string* error) {
  std::string text, why;
  if (!ReadFileContents(path, text, &why))
    return Fail(error, "Cannot read the secret key " + path + ": " + why);
  const bool ok = FromBase64(text, key.data(), key.size());
  // Wiped before the result is looked at, so the text is cleared whether or not it decoded.
  sodium_memzero(text.data(), text.size());
  if (!ok) return Fail(error, path + " is not a secret key file.");
  return true;
}

// A read-only view of a whole file; the bytes are paged in as they are read,
// so files larger than memory can be signed and checked.
class TMappedFile {
 public:
  bool Open(const std::string& path, std::string* error) {
    const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Fail(error, "Cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
      return Fail(error, path + " is not a regular file.");
    FSize = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file gets no mapping and still opens
    // successfully.
    if (FSize > 0) {
      void* p = ::mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
      if (p == MAP_FAILED) return Fail(error, "Cannot read " + path + ": " + std::strerror(errno));
      ::madvise(p, FSize, MADV_SEQUENTIAL);
      FData = static_cast<const unsigned char*>(p);
    }
    return true;
  }
  ~TMappedFile() {
    if (FData) ::munmap(const_cast<unsigned char*>(FData), FSize);
  }
  // For an empty file this points at a member byte, so the library gets a real address with size
  // 0. Use it only after Open returned true and while the object lives.
  const unsigned char* Data() const { return FData ? FData : &FEmpty; }
  size_t Size() const { return FSize; }

 private:
  const unsigned char* FData = nullptr;
  size_t FSize = 0;
  unsigned char FEmpty = 0;
};

}  // namespace

bool GenerateSigningKey(const std::string& secretKeyFile, std::string& publicKeyBase64,
                        std::string* error) {
  if (!SodiumReady(error)) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  TSecretKey sk;
  crypto_sign_keypair(pk, sk.data());
  std::string text = ToBase64(sk.data(), sk.size()) + "\n";
  sodium_memzero(sk.data(), sk.size());

  // O_EXCL makes the open fail when the name exists, so an older key is never overwritten.
  TFileDescriptor fd(::open(secretKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    // Saved first, because the calls that follow may change errno.
    const int e = errno;
    sodium_memzero(text.data(), text.size());
    if (e == EEXIST) return Fail(error, secretKeyFile + " already exists; it is not replaced.");
    return Fail(error, "Cannot create " + secretKeyFile + ": " + std::strerror(e));
  }
  // The umask may only take bits away, but be exact about a secret.
  int e = 0;
  if (::fchmod(fd.Get(), 0600) != 0 || !WriteAll(fd.Get(), text.data(), text.size()) ||
      ::fsync(fd.Get()) != 0)
    e = errno;
  // Close is called even after a failed write, but its errno counts only if nothing failed
  // earlier.
  if (!fd.Close() && e == 0) e = errno;
  sodium_memzero(text.data(), text.size());
  // The exclusive open proved that this call created the file, so removing it cannot cost an older
  // key.
  if (e != 0) {
    ::unlink(secretKeyFile.c_str());
    return Fail(error, "Cannot write " + secretKeyFile + ": " + std::strerror(e));
  }
  publicKeyBase64 = ToBase64(pk, sizeof pk);
  return true;
}

bool PublicKeyOfSecretKey(const std::string& secretKeyFile, std::string& publicKeyBase64,
                          std::string* error) {
  if (!SodiumReady(error)) return false;
  TSecretKey sk;
  if (!ReadSecretKey(secretKeyFile, sk, error)) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // The public key is the second half of the 64-byte secret key, so it is copied out.
  crypto_sign_ed25519_sk_to_pk(pk, sk.data());
  sodium_memzero(sk.data(), sk.size());
  publicKeyBase64 = ToBase64(pk, sizeof pk);
  return true;
}

bool SignFile(const std::string& file, const std::string& secretKeyFile, std::string& signatureFile,
              std::string* error) {
  if (!SodiumReady(error)) return false;
  TMappedFile data;
  // The file is opened before the key is read, so a bad path fails without loading the secret.
  if (!data.Open(file, error)) return false;
  TSecretKey sk;
  if (!ReadSecretKey(secretKeyFile, sk, error)) return false;
  TSignature sig;
  crypto_sign_detached(sig.data(), nullptr, data.Data(), data.Size(), sk.data());
  sodium_memzero(sk.data(), sk.size());
  // Set before the write, so the caller has the name even when writing fails.
  signatureFile = file + ".sig";
  std::string why;
  if (!ReplaceFileContents(signatureFile, ToBase64(sig.data(), sig.size()) + "\n", 0644, &why))
    return Fail(error, "Cannot write " + signatureFile + ": " + why);
  return true;
}

// After false the key may hold some decoded bytes; use it only after true.
bool DecodePublicKey(const std::string& base64, TPublicKey& key) {
  return FromBase64(base64, key.data(), key.size());
}

bool VerifyFileSignature(const std::string& file, const std::string& signatureText,
                         const TPublicKey& key, std::string* error) {
  if (!SodiumReady(error)) return false;
  TSignature sig;
  if (!FromBase64(signatureText, sig.data(), sig.size())) return Fail(error, "not a signature");
  TMappedFile data;
  if (!data.Open(file, error)) return false;
  if (crypto_sign_verify_detached(sig.data(), data.Data(), data.Size(), key.data()) != 0)
    return Fail(error, "the signature does not match");
  return true;
}
