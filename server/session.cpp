#include "server/session.h"

#include <fcntl.h>

#include <memory>
#include <utility>

#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/fileinfo.h"
#include "platform/tcpconnection.h"
#include "server/file_server.h"
#include "server/header_table.h"
#include "server/log_queue.h"
#include "server/password_backoff.h"
#include "server/request_path.h"
#include "server/requests.h"
#include "server/settings.h"

bool SameSecret(const std::string& a, const std::string& b) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

TLimitUnit::~TLimitUnit() {
  if (FHeld) CancelDownload(FHeader);
}

bool TLimitUnit::Reserve(const std::string& header) {
  const TDownloadReservation r = ReserveDownload(header, &FHeader);
  FHeld = r == TDownloadReservation::Reserved;
  return r != TDownloadReservation::UsedUp;
}

void TLimitUnit::Complete(const std::string& fileName, const std::string& address) {
  RegisterDownload(FHeader, FHeld, fileName, address, "GET");
  FHeld = false;
}

namespace {

// The file the request names, opened beneath the home without reading it
// (O_PATH: no wait on a FIFO, no read permission needed to learn its size).
// Only a regular file passes; a folder, FIFO, device or socket, a link out
// of the home, or nothing at all is a file that does not exist.
bool OpenRequestedFile(TSessionValues& s) {
  s.File = s.Root.OpenAt(s.Beneath, O_PATH);
  const TPathInfo info = HandleInfo(s.File.Get());
  if (!info.Regular) s.File.Reset();
  return info.Regular;
}

bool IsDownload(const std::string& word) {
  return word == "GETFILE" || word == "DOWNLOAD";
}

// A place in the password back-off's queue, given up however the session
// leaves it.
class TWaiter {
 public:
  explicit TWaiter(std::string address) : FAddress(std::move(address)) {}
  ~TWaiter() { password_backoff::EndWait(FAddress); }
  TWaiter(const TWaiter&) = delete;
  TWaiter& operator=(const TWaiter&) = delete;

 private:
  std::string FAddress;
};

// The password step: true when the session goes on. The home is not held
// meanwhile (the client may take its time, and its answer may wait), and a
// waiting answer ends with its client.
asio::awaitable<bool> PasswordAccepted(TTcpConnection& c, TSessionValues& s,
                                       const std::string& password) {
  s.Root = TBeneathRoot();
  AddLog(s.Prefix + "> Waiting for password..");
  c.WriteLn("PAS");
  const std::string sent = co_await c.ReadLn();
  const auto turn = password_backoff::WaitBeforeAnswer(s.PeerIP, std::chrono::steady_clock::now());
  if (!turn.Admitted) {
    co_await c.WriteLnNow("ERR");
    AddLog(s.Prefix + "> Too many password answers waiting for this address");
    co_return false;
  }
  const bool right = SameSecret(sent, password);
  // A guess counts when it is made, whether or not its client waits for the
  // answer.
  if (!right) password_backoff::WrongPassword(s.PeerIP, std::chrono::steady_clock::now());
  if (turn.Wait.count() > 0) {
    TWaiter waiter(s.PeerIP);
    co_await c.WaitWhilePeerStays(turn.Wait);
  }
  if (!right) {
    co_await c.WriteLnNow("ERR");
    AddLog(s.Prefix + "> Incorrect password");
    co_return false;
  }
  if (!s.Root.Open(s.Home)) {
    co_await c.WriteLnNow("ERR");
    AddLog(s.Prefix + "> Failed to locate home for header (" + s.Home + ").");
    co_return false;
  }
  co_await c.WriteLnNow("OK");
  AddLog(s.Prefix + "> Password ok.");
  co_return true;
}

// A listing's folder that a link leads out of the home is a name outside
// it; one that is merely missing is the listing's own "ERR".
bool ListingLeavesHome(const TSessionValues& s) {
  const TFileDescriptor folder = s.Root.OpenAt(FolderBeneath(s.Beneath), O_PATH);
  return !folder && errno == EXDEV;
}

// The session once its request has come.
asio::awaitable<void> Answer(TFileServer& server, TTcpConnection& c, TSessionValues& s) {
  if (!HeaderExists(s.Header)) {
    co_await c.WriteLnNow("HDR");
    AddLog(s.PeerIP + ":" + s.PeerPort + "> Header check failed " + s.Header);
    co_return;
  }
  s.Prefix = s.PeerIP + ":" + s.PeerPort + ":" + s.Header;

  s.Home = GetHeaderHome(s.Header);
  if (!s.Root.Open(s.Home)) {
    co_await c.WriteLnNow("ERR");
    AddLog(s.Prefix + "> Failed to locate home for header (" + s.Home + ").");
    co_return;
  }

  const std::string password = GetHeaderPassword(s.Header);
  if (!password.empty() && !co_await PasswordAccepted(c, s, password)) co_return;

  // A download holds one unit of a limited header from here to its end, so
  // downloads in parallel never complete more often than the limit allows.
  if (GetHeaderLimit(s.Header) == 0 || (IsDownload(s.Word) && !s.Unit.Reserve(s.Header))) {
    co_await c.WriteLnNow("CNT");
    AddLog(s.Prefix + "> Download count exceeded.");
    co_return;
  }

  const bool inside = ResolveRequestPath(s.Home, s.FileName, s.Path, &s.Beneath);
  if (!inside) {
    std::string name = s.FileName;
    ReplaceChar(name, '\\', '/');
    s.Path = MergePath(AddBackslash(s.Home), name);
  }
  s.Name = s.Path.substr(s.Path.rfind('/') + 1);
  const bool listing = s.Word == "GETLIST" || s.Word == "GETFOLDER";
  if (!inside || (listing ? ListingLeavesHome(s) : !OpenRequestedFile(s))) {
    co_await c.WriteLnNow("FNF");
    AddLog(s.Prefix + "> File \"" + s.Path + "\" does not exist.");
    co_return;
  }

  if (co_await DispatchRequest(server, c, s)) co_return;

  co_await c.WriteLnNow("UCM");
  AddLog(s.Prefix + "> Unregognized command " + s.Word);
}

}  // namespace

asio::awaitable<void> FileServer1Execute(TFileServer& server, TTcpConnection& c) {
  // The listener has gathered the request's lines already (RequestLines);
  // the values of the answer take room only once they are read.
  std::string header = co_await c.ReadLn();
  std::string word, fileName;
  if (!header.empty()) {
    word = co_await c.ReadLn();
    fileName = co_await c.ReadLn();
  }
  auto values = std::make_unique<TSessionValues>();
  values->PeerIP = c.PeerIP();
  values->PeerPort = std::to_string(c.PeerPort());
  values->Header = std::move(header);
  values->Word = std::move(word);
  values->FileName = std::move(fileName);
  co_await Answer(server, c, *values);
}
