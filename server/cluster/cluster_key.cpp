#include "server/cluster/cluster_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string Base64(const unsigned char* bytes, size_t length) {
  std::string out(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool FromBase64(const std::string& text, std::vector<unsigned char>& bytes) {
  if (text.empty()) return false;
  bytes.assign(text.size(), 0);
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  bytes.resize(length);
  return true;
}

}  // namespace

bool LoadClusterKey(const std::string& file, TClusterKey& key, std::string* error) {
  if (!SodiumReady()) return Fail(error, "libsodium cannot start");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return Fail(error, "cannot read the cluster key " + file + " (" + std::strerror(errno) + ")");
  struct stat st {};
  char text[256] = {};
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (!S_ISREG(st.st_mode)) return Fail(error, "the cluster key " + file + " is not a file");
  if ((st.st_mode & 077) != 0)
    return Fail(error,
                "the cluster key " + file + " may be read by others than its owner; chmod 600 it");
  if (got < 0) return Fail(error, "cannot read the cluster key " + file);
  std::string line(text, static_cast<size_t>(got));
  line = line.substr(0, line.find_first_of("\r\n"));
  std::vector<unsigned char> bytes;
  if (!FromBase64(line, bytes) || bytes.size() != key.size())
    return Fail(error, "the cluster key " + file + " is not 32 bytes in base64 on one line");
  std::memcpy(key.data(), bytes.data(), key.size());
  sodium_memzero(bytes.data(), bytes.size());
  sodium_memzero(text, sizeof text);
  return true;
}

bool CreateClusterKey(const std::string& file, TClusterKey& key, std::string* error) {
  if (!SodiumReady()) return Fail(error, "libsodium cannot start");
  randombytes_buf(key.data(), key.size());
  const std::string line = Base64(key.data(), key.size()) + "\n";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return Fail(error, "cannot make the cluster key " + file + " (" + std::strerror(errno) + ")");
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!written || !synced) {
    ::unlink(file.c_str());
    return Fail(error, "cannot write the cluster key " + file);
  }
  return true;
}

std::string SealPassword(const TClusterKey& key, const std::string& password) {
  if (password.empty() || !SodiumReady()) return {};
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 password.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                        nonce, key.data());
  return "s1:" + Base64(box.data(), box.size());
}

bool OpenPassword(const TClusterKey& key, const std::string& sealed, std::string& password) {
  if (sealed.empty()) {
    password.clear();
    return true;
  }
  if (!SodiumReady() || sealed.compare(0, 3, "s1:") != 0) return false;
  std::vector<unsigned char> box;
  if (!FromBase64(sealed.substr(3), box) ||
      box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return false;
  std::string plain(box.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(plain.data()), box.data() + crypto_secretbox_NONCEBYTES,
          box.size() - crypto_secretbox_NONCEBYTES, box.data(), key.data()) != 0)
    return false;
  password = std::move(plain);
  return true;
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
