// The client's reply reader over a real socket: a server on 127.0.0.1 sends
// any bytes, cut into pieces the input chooses, and closes. The client reads
// them as each program does: the reply word and password step, value lines,
// a counted list, a message, a size line and its body. Whatever comes, each
// call ends with a result, no line is longer than the line limit, and no
// body is taken past its size.
//
// Input: byte 0 picks the reading, byte 1 the size of the pieces the rest
// is sent in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client/protocol_client.h"
#include "platform/filedescriptor.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Serves every connection with the reply of the input being run: sends it,
// ends its side, then reads until the client closes, so nothing the client
// wrote is left unread and the close is a clean one.
class TReplyPeer {
 public:
  TReplyPeer() {
    FListener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!FListener || ::bind(FListener.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FListener.Get(), 16) != 0 ||
        ::getsockname(FListener.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      abort();
    FPort = ntohs(a.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  uint16_t Port() const { return FPort; }
  void SetReply(std::string bytes, size_t piece) {
    const std::lock_guard<std::mutex> hold(FLock);
    FReply = std::move(bytes);
    FPiece = piece;
  }

 private:
  void Serve() {
    for (;;) {
      const TFileDescriptor fd(::accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) continue;
      std::string reply;
      size_t piece;
      {
        const std::lock_guard<std::mutex> hold(FLock);
        reply = FReply;
        piece = FPiece;
      }
      for (size_t at = 0; at < reply.size(); at += piece) {
        const size_t n = reply.size() - at < piece ? reply.size() - at : piece;
        if (::send(fd.Get(), reply.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      }
      ::shutdown(fd.Get(), SHUT_WR);
      char sink[4096];
      pollfd p{fd.Get(), POLLIN, 0};
      while (::poll(&p, 1, 10000) > 0 && ::recv(fd.Get(), sink, sizeof sink, 0) > 0) {
      }
    }
  }

  TFileDescriptor FListener;
  uint16_t FPort = 0;
  std::mutex FLock;
  std::string FReply;
  size_t FPiece = 1;
};

TReplyPeer& Peer() {
  static TReplyPeer* peer = new TReplyPeer;
  return *peer;
}

TClientSettings Settings() {
  TClientSettings s;
  s.Host = "127.0.0.1";
  s.Port = Peer().Port();
  s.Password = "pw";
  // The peer always closes; a wait would be a fault of the reader.
  s.ReadTimeout = std::chrono::seconds(20);
  return s;
}

void CheckLine(const std::optional<std::string>& line) {
  if (line && line->size() > TTcpClient::kMaxLineLength) abort();
}

// Lines, then a size line and as much of the body as it announces (capped).
void ReadAsItComes(TServerRequest& r) {
  if (!r.Send("App", "GETFILE", "f").Accepted()) return;
  for (int i = 0; i < 4; ++i) {
    const auto line = r.ReadLine();
    CheckLine(line);
    if (!line) return;
    int64_t size = 0;
    if (!ParseSize(*line, size)) continue;
    const int64_t want = std::min<int64_t>(size, 65536);
    int64_t got = 0;
    const TBodyResult result = r.ReadBody(want, [&](const char*, size_t n) {
      got += static_cast<int64_t>(n);
      return true;
    });
    if (got > want || (result == TBodyResult::Complete && got != want)) abort();
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t how = data[0];
  Peer().SetReply(std::string(reinterpret_cast<const char*>(data) + 2, size - 2), 1 + data[1] % 64);
  const TClientSettings s = Settings();
  switch (how % 6) {
    case 0: {
      const TValueReply v = AskValue(s, "App", "GETSIZE", "f");
      CheckLine(v.Value);
      break;
    }
    case 1: {
      const TLinesReply l = AskList(s, "App", "GETLIST", "");
      for (const auto& line : l.Lines) CheckLine(line);
      break;
    }
    case 2: {
      const TLinesReply m = AskMessage(s, "App", "f");
      for (const auto& line : m.Lines) CheckLine(line);
      break;
    }
    case 3: {
      const std::string target = fuzz::Scratch() + "/download";
      const TDownloadReply d = DownloadToFile(s, "App", "f", target);
      if (d.Ok != (::access(target.c_str(), F_OK) == 0)) abort();
      ::unlink(target.c_str());
      break;
    }
    case 4: {
      TServerRequest r(s);
      ReadAsItComes(r);
      break;
    }
    default: {
      // Gathered for showing, as the programs' message boxes do.
      TServerRequest r(s);
      if (!r.Send("App", "GETMESSAGE", "f").Accepted()) break;
      std::string text;
      for (;;) {
        const auto line = r.ReadLine();
        CheckLine(line);
        if (!line || line->empty() || !AppendShownLine(text, *line, "\r\n")) break;
      }
      if (text.size() > kMaxShownText + 100) abort();
      break;
    }
  }
  return 0;
}
