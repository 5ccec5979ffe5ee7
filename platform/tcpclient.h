// A blocking client of the line protocol: connect and read time-outs, line
// reads and writes, and reading exactly N bytes. Used by the tests and by
// the client programs, which pass OnIdle to keep a window responsive while
// they wait.
//
// One thread at a time per object; every call blocks (OnIdle runs on the
// caller's thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/filedescriptor.h"

class TTcpClient {
 public:
  // The longest line a peer of the protocol may send, as the server counts
  // it: the bytes before the LF, a CR among them. A longer line is a broken
  // reply, so a peer cannot make the reader hold more than this.
  static constexpr size_t kMaxLineLength = 16384;

  TTcpClient() = default;
  ~TTcpClient();
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  std::chrono::milliseconds ConnectTimeout{10000};
  std::chrono::milliseconds ReadTimeout{60000};
  // Called about every 50 ms while a call waits for the network.
  std::function<void()> OnIdle;

  // Host name or address; tries every address the name resolves to.
  bool Connect(const std::string& host, uint16_t port);
  void Disconnect();
  bool Connected() const { return FSocket.Valid(); }
  // The port of this end of the connection; 0 when not connected.
  uint16_t LocalPort() const;

  // Writes the text followed by CR LF.
  bool WriteLn(const std::string& line);
  bool Write(const void* data, size_t count);
  // One line without its LF (and without a CR before it); nullopt when the
  // connection closed, failed or the read time-out passed, and when the line
  // runs past kMaxLineLength (the connection is closed then: what follows
  // cannot be read as the protocol).
  std::optional<std::string> ReadLn();
  // Reads exactly `count` bytes, handing each piece to `sink`; false when the
  // connection ends early, fails or times out (the pieces already handed on
  // stay handed on), or when `sink` returns false.
  bool ReadExact(int64_t count, const std::function<bool(const char* data, size_t size)>& sink);
  // Reads until the peer closes; false on error or time-out.
  bool ReadToEnd(std::string& out);

  // Why the last call failed.
  const std::string& LastError() const { return FError; }
  // Whether the last call failed because the read time-out passed.
  bool TimedOut() const { return FTimedOut; }
  // Whether the last call failed because the peer closed the connection in
  // good order (as opposed to a reset, an error or a time-out).
  bool PeerClosed() const { return FPeerClosed; }
  // Makes the call that is waiting (called from OnIdle) and every later one
  // fail with "Aborted." until the next Connect.
  void Abort() { FAborted = true; }

 private:
  // Reads what the socket has (waiting up to the read time-out); 0 on close,
  // error or time-out, with FError saying which.
  size_t Receive(char* buffer, size_t size);
  // Reads more into FBuf after dropping what was read from it; false on
  // close, error or time-out.
  bool Fill();
  bool WaitFor(short events, std::chrono::milliseconds timeout);

  TFileDescriptor FSocket;
  std::string FBuf;
  std::vector<char> FBulk;  // ReadExact reads large bodies straight into this
  size_t FBufStart = 0;
  std::string FError;
  bool FTimedOut = false;
  bool FPeerClosed = false;
  bool FAborted = false;
};
