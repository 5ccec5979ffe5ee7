// Protocol client: the one way every program asks a Tarnhold server - the
// updater, the test client, the server's self-update and the tests.
//
// One request per connection. A TServerRequest connects, sends the three
// request lines (header, request word, file name), reads the reply word and,
// when the server answers "PAS", sends the password and reads the request's
// own reply after the server's "OK". After an accepted reply ("YES") the
// caller reads what the request word brings: value lines with ReadLine(), or
// the exact number of body bytes of a download with ReadBody(). Destroying
// the request (or Close()) closes the connection; a second request needs a
// new TServerRequest or a new Send().
//
//   TClientSettings s;
//   s.Host = "updates.example.org";
//   s.Password = "secret";                  // only sent when asked
//   TServerRequest r(s);
//   TReply reply = r.Send("BrindleUpdate", TRequestWord::GetBuild, "brindle");
//   if (reply.Accepted())
//     if (auto line = r.ReadLine()) ... *line ...
//
// The helpers AskValue, AskList, AskMessage and DownloadToFile do a whole
// request each, for command-line tools and tests.
//
// Waiting. Every call blocks. A program with a window sets OnIdle, which is
// called about every 50 ms while a call waits for the network, and lets the
// window paint and handle input there. Abort(), also from inside OnIdle or a
// progress event, makes the waiting call and every later one on this request
// fail at once (the user closed the window).
//
// Results, not exceptions. Nothing here throws; every call says how it
// ended (TReply, std::optional, TBodyResult) and Error() gives the reason in
// one line. A read time-out gives an empty line, as the protocol's clients
// have always seen it; LastReadTimedOut() tells it from a real empty line. A
// closed or broken connection is an error.
//
// One thread at a time per request object; every call blocks on that thread
// (OnIdle runs there too).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/protocol_words.h"
#include "platform/tcpclient.h"

class TVela_filestream;

struct TClientSettings {
  std::string Host = "localhost";
  uint16_t Port = 4995;
  // Sent when the server asks for it. Without one a "PAS" is just a refusal.
  std::optional<std::string> Password;
  std::chrono::milliseconds ConnectTimeout{15000};
  std::chrono::milliseconds ReadTimeout{30000};
  std::function<void()> OnIdle;
};

enum class TReplyStatus {
  Accepted,         // "YES": the request's data follows
  Refused,          // any other reply line, in Word ("HDR", "CNT", "", ...)
  WrongPassword,    // the password was not answered with "OK"
  ConnectFailed,    // no connection to the server
  ConnectionError,  // the connection broke or closed before a reply line
  Invalid,          // a request line or the password holds a line break
};

struct TReply {
  TReplyStatus Status = TReplyStatus::ConnectionError;
  // The reply line as read; after an accepted password, the line that
  // followed "OK". Empty when the read timed out.
  std::string Word;
  bool PasswordAsked = false;
  // The server's answer to the password when it was not "OK".
  std::string PasswordReply;
  // Why, for WrongPassword, ConnectFailed, ConnectionError and Invalid.
  std::string Error;

  bool Accepted() const { return Status == TReplyStatus::Accepted; }
};

enum class TBodyResult {
  Complete,
  ConnectionError,  // closed, broken or timed out before the last byte
  WriteError,       // the target took fewer bytes than it was given
  Aborted,
};

class TServerRequest {
 public:
  explicit TServerRequest(TClientSettings settings);
  ~TServerRequest();
  TServerRequest(const TServerRequest&) = delete;
  TServerRequest& operator=(const TServerRequest&) = delete;

  // Closes any earlier connection of this object, connects, sends the
  // request and reads the reply, with the password step when asked.
  TReply Send(const std::string& header, const std::string& word, const std::string& fileName);
  TReply Send(const std::string& header, TRequestWord word, const std::string& fileName) {
    return Send(header, std::string(WordText(word)), fileName);
  }
  // The next line; "" when the read time-out passed; nullopt when the
  // connection closed or failed (Error() says which).
  std::optional<std::string> ReadLine();
  bool LastReadTimedOut() const { return FTimedOut; }
  // Exactly `size` bytes into the stream. The stream's progress event runs
  // after every piece.
  TBodyResult ReadBody(int64_t size, TVela_filestream& target);
  // Exactly `size` bytes into memory; refuses more than `maxSize`.
  TBodyResult ReadBody(int64_t size, std::string& out, int64_t maxSize);
  // Exactly `size` bytes, each piece handed to `sink` as it arrives; a sink
  // that returns false ends the read with WriteError.
  using TBodySink = std::function<bool(const char* data, size_t size)>;
  TBodyResult ReadBody(int64_t size, const TBodySink& sink);
  // Whether the last call failed because the server closed the connection
  // in good order (rather than a reset, a time-out or an abort).
  bool ClosedByServer() const { return !FAborted && FTcp.PeerClosed(); }
  void Close();
  void Abort();
  bool Aborted() const { return FAborted; }

  const std::string& Error() const { return FError; }
  const TClientSettings& Settings() const { return FSettings; }

 private:
  // A reply line: time-outs read as "", a closed connection as nullopt.
  std::optional<std::string> ReadReplyLine();
  TReply Fail(TReplyStatus status, std::string error);

  TClientSettings FSettings;
  TTcpClient FTcp;
  std::string FError;
  bool FTimedOut = false;
  bool FAborted = false;
};

// Protocol numbers: an optional minus sign and decimal digits, nothing else.
bool ParseDecimal(const std::string& text, int64_t& value);
// A size: decimal digits only.
bool ParseSize(const std::string& text, int64_t& value);
// A GETCRC32 value: one to eight hexadecimal digits.
bool ParseCrc32(const std::string& text, uint32_t& value);
// "host:port" for messages, with an IPv6 address in brackets ("[::1]:4995").
std::string HostAndPort(const std::string& host, uint16_t port);
// What a reply word means, for messages ("no such header (HDR)").
std::string DescribeReply(const TReply& reply);

// Reply lines gathered to be shown whole (a message, a listing in a box):
// a server may send without end, so past kMaxShownText bytes the rest is
// left unread and a last line says the text was cut.
constexpr size_t kMaxShownText = 1024 * 1024;
// Appends `line` and `lineEnd` to `text`; false, with the line that says
// so appended instead, when that would take `text` past kMaxShownText.
bool AppendShownLine(std::string& text, const std::string& line, const char* lineEnd);

// One request with a single value line (GETBUILD, GETSIZE, GETCRC32,
// GETDATE, GETDATETIME).
struct TValueReply {
  TReply Reply;
  std::optional<std::string> Value;  // nullopt when the line never came
  std::string Error;
  bool Ok() const { return Reply.Accepted() && Value.has_value(); }
};
TValueReply AskValue(const TClientSettings& settings, const std::string& header,
                     const std::string& word, const std::string& fileName);

// GETLIST or GETFOLDER: a count, then that many paths.
// GETMESSAGE: the lines up to the first empty one.
struct TLinesReply {
  TReply Reply;
  std::vector<std::string> Lines;
  bool Complete = false;  // every announced line arrived
  std::string Error;
  bool Ok() const { return Reply.Accepted() && Complete; }
};
TLinesReply AskList(const TClientSettings& settings, const std::string& header,
                    const std::string& word, const std::string& fileName);
TLinesReply AskMessage(const TClientSettings& settings, const std::string& header,
                       const std::string& fileName);

// A download: the size line, then the body into a target made once the
// size is known. Only a complete download stays: whatever the target took of
// one that failed is discarded. Each program says in its own words what a
// failure means.
enum class TDownloadFailure {
  None,
  NotAccepted,   // no "YES": Reply says why (a refusal, the password, no connection)
  NoSizeLine,    // the connection closed or broke before the size line
  SizeRefused,   // "ERR" instead of the size: the server cannot open the file
  NotASize,      // another line instead of the size ("" after a time-out)
  TargetFailed,  // the target could not be made (it knows why)
  Body,          // the body stopped short: Body says how
};

struct TDownloadResult {
  TReply Reply;
  TDownloadFailure Failure = TDownloadFailure::None;
  std::string SizeLine;  // as read
  int64_t Size = -1;     // as announced; -1 when no size was read
  int64_t Received = 0;  // bytes the target took
  TBodyResult Body = TBodyResult::Complete;
  bool Ok() const { return Failure == TDownloadFailure::None; }
};

// Where a body goes. Open is called once the size is known and says whether
// the target is ready; Write stores one piece and says whether it took it
// whole; Discard removes what an unfinished download left.
struct TDownloadTarget {
  std::function<bool(int64_t size)> Open;
  std::function<bool(const char* data, size_t size)> Write;
  std::function<void()> Discard;
};

using TDownloadProgress = std::function<void(int64_t done, int64_t size)>;
// How a size line is read; ParseSize unless a caller says otherwise.
using TSizeReader = bool (*)(const std::string& line, int64_t& size);

// What follows an accepted download request: the size line, then the body
// into `target`, with `progress` after every piece it takes.
TDownloadResult ReceiveDownload(TServerRequest& request, const TDownloadTarget& target,
                                const TDownloadProgress& progress = {},
                                TSizeReader readSize = ParseSize);
// GETFILE on `request`, then ReceiveDownload when the server accepts it.
TDownloadResult Download(TServerRequest& request, const std::string& header,
                         const std::string& fileName, const TDownloadTarget& target,
                         const TDownloadProgress& progress = {}, TSizeReader readSize = ParseSize);

// A new file at `path` (replacing one of that name), removed again when the
// download fails. `error` receives why it could not be made or written.
TDownloadTarget NewFileTarget(const std::string& path, std::string& error);

// GETFILE into a new file at localPath (replacing one of that name). Only a
// complete download stays on disk: on any failure after the file was made
// it is removed again.
struct TDownloadReply {
  TReply Reply;
  int64_t Size = -1;  // as announced; -1 when no size line came
  std::string Error;
  bool Ok = false;
};
TDownloadReply DownloadToFile(const TClientSettings& settings, const std::string& header,
                              const std::string& fileName, const std::string& localPath,
                              const TDownloadProgress& progress = {});

// Names the request (or verification) in progress in a slot for the length
// of a scope, so a window that is closed meanwhile can reach it and abort it.
template <typename T>
class TCurrent {
 public:
  TCurrent(T*& slot, T* value) : FSlot(slot) { FSlot = value; }
  ~TCurrent() { FSlot = nullptr; }
  TCurrent(const TCurrent&) = delete;
  TCurrent& operator=(const TCurrent&) = delete;

 private:
  T*& FSlot;
};
