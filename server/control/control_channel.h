// The control socket of a running server (main window commands from outside
// the process): a Unix-domain socket in the data folder through which
// `tarnhold header ...` and `tarnhold status` reach the server that owns the
// folder. Only the server's own user (and root) may talk to it: the socket
// file is readable and writable by its owner alone, and the peer's user id
// is checked on every connection (SO_PEERCRED).
//
// One exchange per connection: the client sends one message, the server
// answers with one message and closes. Each message must arrive whole
// within the exchange time, and a request whose asker has gone before it
// is carried out is not carried out. A message is a list of byte strings,
// each framed as "<length>:<bytes>," and the whole list framed the same way,
// so any byte may travel and a reader always knows where a message ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/filedescriptor.h"

using TControlMessage = std::vector<std::string>;

// A header table travels in one message: a real one of a hundred thousand
// headers is some tens of megabytes, twenty fields a header (ten keys and
// their values). A message may hold no more bytes and no more fields than
// this: each field costs memory of its own, so a message of empty fields
// must not take many times its size.
inline constexpr size_t kMaxControlMessage = 64u << 20;
inline constexpr size_t kMaxControlFields = 4000000;
// How long either side of an exchange may take to send its whole message.
inline constexpr std::chrono::milliseconds kControlExchangeTime{10000};
// How long an asker waits for the answer once its request is sent.
inline constexpr std::chrono::milliseconds kControlAnswerTime{60000};

inline constexpr const char* kControlSocketName = ".tarnhold.sock";

// The socket's path in a data folder.
std::string ControlSocketPath(const std::string& folder);

// One message as it travels, and back. Decoding is false for anything that
// is not exactly one well-formed message.
std::string EncodeControlMessage(const TControlMessage& message);
bool DecodeControlMessage(const std::string& bytes, TControlMessage& message);

class TControlServer {
 public:
  // Runs on the channel's thread, one request at a time; peers still
  // sending or reading wait meanwhile, none holds up another beyond that.
  using THandler = std::function<TControlMessage(const TControlMessage& request)>;

  TControlServer() = default;
  ~TControlServer();
  TControlServer(const TControlServer&) = delete;
  TControlServer& operator=(const TControlServer&) = delete;

  // Listens on the socket in `folder` and answers requests with `handler`
  // until Stop. A socket file left behind by a server that died is
  // replaced; the caller holds the data folder's lock, so no live server
  // owns it. False, with why in `error`, when the socket cannot be made.
  bool Start(const std::string& folder, THandler handler, std::string* error);
  // Stops answering and removes the socket file.
  void Stop();
  bool Running() const { return FThread.joinable(); }

  // How long a peer may take to send its request and to take the answer;
  // set before Start.
  std::chrono::milliseconds ExchangeTime = kControlExchangeTime;

 private:
  struct TPeer;
  void Run();
  // Moves one peer's exchange on; false when it is over.
  bool Serve(TPeer& peer);

  std::string FPath;
  THandler FHandler;
  TFileDescriptor FListener;
  TFileDescriptor FStopEvent;  // eventfd that wakes the thread to stop
  std::thread FThread;
};

enum class TControlResult {
  Done,      // the server answered; `reply` holds its answer
  NoServer,  // no server listens on the folder's socket
  Refused,   // a server listens but does not take requests from this user
  Failed,    // the exchange broke off; `error` says why
};

// Sends one request to the server of `folder` and reads its answer.
TControlResult ControlRequest(const std::string& folder, const TControlMessage& request,
                              TControlMessage& reply, std::string* error);
