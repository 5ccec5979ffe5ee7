// An owned file descriptor: closed exactly once, when its owner goes or is
// given another one; moved, never copied. Every descriptor the program holds
// (files, sockets, locks, event loops) lives in one of these.
//
// A TFileDescriptor is a value: one thread at a time per object.
#pragma once

#include <unistd.h>

#include <utility>

class TFileDescriptor {
 public:
  TFileDescriptor() = default;
  // Takes ownership of `fd`; a negative value (a failed open) holds nothing.
  explicit TFileDescriptor(int fd) noexcept : FFd(fd < 0 ? -1 : fd) {}
  ~TFileDescriptor() { Reset(); }

  TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  explicit operator bool() const { return Valid(); }

  // Gives the descriptor up without closing it.
  int Release() noexcept { return std::exchange(FFd, -1); }
  // Closes the held descriptor (if any) and holds `fd` instead.
  void Reset(int fd = -1) noexcept {
    const int old = std::exchange(FFd, fd < 0 ? -1 : fd);
    if (old >= 0) ::close(old);
  }
  // Closes now and tells whether the kernel took it without an error: a
  // write's last failure (a full disk, a network file system) can surface
  // only here. True when nothing was held. errno tells why on false.
  bool Close() noexcept {
    const int old = std::exchange(FFd, -1);
    return old < 0 || ::close(old) == 0;
  }

 private:
  int FFd = -1;
};
