#include "server/session.h"

#include <memory>

#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/fileinfo.h"
#include "platform/tcpconnection.h"
#include "server/file_server.h"
#include "server/header_table.h"
#include "server/log_queue.h"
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

namespace {

// The session once its request has come.
asio::awaitable<void> Answer(TFileServer& server, TTcpConnection& c, TSessionValues& s) {
  if (!HeaderExists(s.Header)) {
    co_await c.WriteLnNow("HDR");
    AddLog(s.PeerIP + ":" + s.PeerPort + "> Header check failed " + s.Header);
    co_return;
  }
  s.Prefix = s.PeerIP + ":" + s.PeerPort + ":" + s.Header;

  s.Home = GetHeaderHome(s.Header);
  if (!IsDirectory(s.Home)) {
    co_await c.WriteLnNow("ERR");
    AddLog(s.Prefix + "> Failed to locate home for header (" + s.Home + ").");
    co_return;
  }

  const std::string password = GetHeaderPassword(s.Header);
  if (!password.empty()) {
    AddLog(s.Prefix + "> Waiting for password..");
    c.WriteLn("PAS");
    const std::string sent = co_await c.ReadLn();
    if (!SameSecret(sent, password)) {
      co_await c.WriteLnNow("ERR");
      AddLog(s.Prefix + "> Incorrect password");
      co_return;
    }
    co_await c.WriteLnNow("OK");
    AddLog(s.Prefix + "> Password ok.");
  }

  if (GetHeaderLimit(s.Header) == 0) {
    co_await c.WriteLnNow("CNT");
    AddLog(s.Prefix + "> Download count exceeded.");
    co_return;
  }

  const bool inside = ResolveRequestPath(s.Home, s.FileName, s.Path);
  if (!inside) {
    std::string name = s.FileName;
    ReplaceChar(name, '\\', '/');
    s.Path = MergePath(AddBackslash(s.Home), name);
  }
  s.Name = s.Path.substr(s.Path.rfind('/') + 1);
  const bool listing = s.Word == "GETLIST" || s.Word == "GETFOLDER";
  if (!inside || (!listing && !IsRegularFile(s.Path))) {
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
