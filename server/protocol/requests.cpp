#include "server/protocol/requests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "client/protocol_words.h"
#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/filedescriptor.h"
#include "platform/formatsettings.h"
#include "platform/tcpconnection.h"
#include "platform/text.h"
#include "server/metrics/server_metrics.h"
#include "server/protocol/file_fact_cache.h"
#include "server/protocol/file_server.h"
#include "server/protocol/kept_files.h"
#include "server/protocol/request_path.h"
#include "server/protocol/transfer_stream.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/statistics.h"
#include "server/state/transfer_table.h"

namespace {

// Upper-case hexadecimal, at least four digits: 00FF, 1E2A3, 7FFFFFF.
std::string CrcText(uint32_t crc) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04" PRIX32, crc);
  return buf;
}

// The CRC-32 of an unchanged file that was summed before, without reading
// it: the status of the file the session checked, taken when it was checked,
// so the I/O thread may ask.
std::optional<uint32_t> KeptCrc32(const struct stat& checked) {
  const std::optional<int64_t> kept = CachedFileFact(TFileFact::Crc32, FileStampOf(checked));
  if (!kept) return std::nullopt;
  return static_cast<uint32_t>(*kept);
}

// The CRC-32 of the file open for reading, read once per version of the
// file however many ask; nothing when it cannot be read (0 is a CRC like
// any other). Reads a whole file: blocking work.
std::optional<uint32_t> Crc32ThroughCache(const TFileDescriptor& fd) {
  if (!fd) return std::nullopt;
  const std::optional<int64_t> crc =
      FileFactThroughCache(TFileFact::Crc32, fd.Get(), [](int from) -> std::optional<int64_t> {
        uint32_t sum = 0;
        if (!DescriptorCrc32(from, sum)) return std::nullopt;
        return sum;
      });
  if (!crc) return std::nullopt;
  return static_cast<uint32_t>(*crc);
}

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// A note on style in the coroutines below: GCC 12 can destroy a temporary
// that lives across a co_await twice, so every value a co_await needs is
// first given a name, and Blocking() is started in a statement of its own.

// A value's reply is queued and the request recorded before its reply
// leaves (c.EndReply()): a client that has its answer finds it in the table
// and the log. The reply and the connection's end then go out together.
void QueueValue(TFileServer& server, TTcpConnection& c, const TResolvedRequest& s,
                const std::string& value, const char* action, const std::string& logText) {
  c.WriteLn(CodeText(TReplyCode::Yes));
  c.WriteLn(value);
  RegisterAccess(s.Request.Header, s.Name, s.Request.PeerIP, action, false);
  server.LogBoth(logText);
}

// The requested file opened for reading beneath the home, non-blocking (a
// FIFO swapped in for the checked file never holds the thread), with its
// status; nothing when it is no longer a regular file there.
TFileDescriptor OpenForReading(const TResolvedRequest& s, const std::string& beneath,
                               struct stat& status) {
  TFileDescriptor fd = s.HomeRoot().OpenAt(beneath, O_RDONLY | O_NONBLOCK);
  if (fd && (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))) fd.Reset();
  return fd;
}

TFileDescriptor OpenForReading(const TResolvedRequest& s, const std::string& beneath) {
  struct stat status {};
  return OpenForReading(s, beneath, status);
}

// The build GETBUILD answers and what the log line adds about where it came
// from.
struct TBuildAnswer {
  int32_t Build = 0;
  std::string Note;
};

// The build a "NAME.build" file states: its first line holds the build
// number alone or the whole version a.b.c.d, each number one a version
// block could hold (0 to 65535). Blanks around the line are allowed.
std::optional<int32_t> BuildFileValue(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  text = TrimBlanks(text, " \t\r");
  std::vector<int32_t> numbers;
  for (;;) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 5) return std::nullopt;
    int32_t v = 0;
    for (char ch : part) {
      if (ch < '0' || ch > '9') return std::nullopt;
      v = v * 10 + (ch - '0');
    }
    if (v > 65535) return std::nullopt;
    numbers.push_back(v);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (numbers.size() != 1 && numbers.size() != 4) return std::nullopt;
  return numbers.back();
}

// A file's build: the one in its version block, else the one its
// "NAME.build" beside it states (how a release that is no program, a .deb,
// an archive or a script, carries one), else 0. Reads files: blocking work.
TBuildAnswer BuildOfFile(const TResolvedRequest& s) {
  TBuildAnswer answer;
  int32_t major = 0, minor = 0, release = 0;
  if (const TFileDescriptor fd = OpenForReading(s, s.Beneath);
      fd && VersionOfHandle(fd.Get(), major, minor, release, answer.Build))
    return answer;
  answer.Build = 0;
  const std::string buildFile = s.Beneath + ".build";
  const TFileDescriptor fd = OpenForReading(s, buildFile);
  if (!fd) return answer;
  // One short line is all such a file holds; more is not read.
  char text[256];
  ssize_t got;
  do {
    got = ::pread(fd.Get(), text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  const std::string shown = FileNamePart(buildFile);
  const std::optional<int32_t> build =
      got < 0 ? std::nullopt : BuildFileValue(std::string_view(text, static_cast<size_t>(got)));
  if (!build) {
    answer.Note = " (" + Quoted(shown) + " holds no build number)";
    return answer;
  }
  answer.Build = *build;
  answer.Note = " (from " + Quoted(shown) + ")";
  return answer;
}

asio::awaitable<void> GetListing(TFileServer& server, TTcpConnection& c, const TResolvedRequest& s,
                                 bool subfolders) {
  const std::string folder = ContainingFolder(s.Path);
  const std::string beneath = ContainingFolder(s.Beneath);
  if (!s.HomeRoot().OpenAt(beneath, O_PATH | O_DIRECTORY)) {
    s.Reply = "ERR";
    co_await c.WriteLnNow(CodeText(TReplyCode::ServerError));
    AddLog(s.Prefix + "> Failed to locate directory (" + folder + ").");
    co_return;
  }
  c.WriteLn(CodeText(TReplyCode::Yes));
  // The whole tree is walked before the count can go out, on the pool; the
  // list keeps each name once and the lines are made as they are sent.
  // Links are followed only as far as they stay in the home.
  auto walk = c.Blocking([root = &s.HomeRoot(), beneath, folder, subfolders] {
    return FindFilesBeneath(*root, beneath, folder, "*.*", subfolders, false);
  });
  TFileList list = co_await std::move(walk);
  const size_t count = list.Count();
  c.WriteLn(std::to_string(count));
  std::string_view where, name;
  while (list.Next(where, name)) {
    c.Write(where);
    c.WriteLn(name);
    // Keep the queued reply small for very large trees.
    if (c.Pending() > 64 * 1024) co_await c.Flush();
  }
  co_await c.Flush();
  RegisterAccess(s.Request.Header, s.Name, s.Request.PeerIP, subfolders ? "FOLDER" : "LIST", false);
  server.LogBoth(s.Prefix + "> List directory " + Quoted(WithTrailingSlash(s.Home)) + ", " +
                 std::to_string(count) + " items.");
}

asio::awaitable<void> GetMessage(TTcpConnection& c, const TResolvedRequest& s) {
  // A message that is missing, leads out of the home, or is no text file (a
  // folder, a FIFO, a device) is answered alike.
  const std::string messageFile = s.Beneath + ".txt";
  std::vector<std::string> lines;
  auto load = c.Blocking([&lines, &s, messageFile] {
    return LoadTextLines(
        [&s, &messageFile] { return s.HomeRoot().OpenAt(messageFile, O_RDONLY | O_NONBLOCK); },
        lines);
  });
  const bool loaded = co_await std::move(load);
  if (!loaded) {
    s.Reply = "ERR";
    co_await c.WriteLnNow(CodeText(TReplyCode::ServerError));
    co_return;
  }
  c.WriteLn(CodeText(TReplyCode::Yes));
  for (const std::string& line : lines) c.WriteLn(line);
  c.WriteLn("");
  co_await c.Flush();
  const std::string& name = s.Name;
  RegisterAccess(s.Request.Header, name, s.Request.PeerIP, "MESSAGE", false);
  AddLog(s.Prefix + "> Message " + Quoted(name));
}

// A kept file is one a download reads at once, so no kept descriptor is held
// by a download that waits for its client (kept_files.h).
static_assert(kKeptFileSize <= TTcpConnection::kCopiedFileSize);

asio::awaitable<void> GetFile(TFileServer& server, TTcpConnection& c, const TResolvedRequest& s) {
  const std::string& name = s.Name;
  c.WriteLn(CodeText(TReplyCode::Yes));
  AddLog(Concat({s.Prefix, "> Sending file \"", name, "\".."}));

  int64_t size = -1;
  bool sent = false;
  {
    // The checks opened the file for reading already (or found it kept open
    // by this thread), unless the server may not read it (which fails here
    // as it did before the checks kept it).
    struct stat status = s.FileStatus;
    std::unique_ptr<TTransferStream> stream;
    if (s.KeptFile) {
      stream = TTransferStream::Share(s.KeptFile, s.Path, static_cast<int64_t>(status.st_size));
    } else {
      TFileDescriptor file =
          s.FileReadable ? std::move(s.File) : OpenForReading(s, s.Beneath, status);
      stream =
          TTransferStream::Adopt(std::move(file), s.Path, static_cast<int64_t>(status.st_size));
    }
    if (stream) size = stream->OpenedSize();
    if (stream && size >= 0) {
      // SendFile reports before it waits for the client, so the download's
      // entry is there whenever a graceful stop could wait for it.
      c.WriteLn(std::to_string(size));
      TTransferStream* st = stream.get();
      const std::function<void(int64_t)> report = [st](int64_t done) { st->Report(done); };
      try {
        co_await c.SendFile(st->Handle(), 0, size, report);
        sent = true;
      } catch (const TFileSendError&) {
        // Some bytes may have gone; the failure reply follows them.
      } catch (const TConnectionError& e) {
        metrics::DownloadCut();
        // A client that stopped taking bytes, or a graceful stop that ran
        // out of time, cut the download; the session's end gives the limit's
        // unit back.
        const std::string cut = dynamic_cast<const TSendStalled*>(&e) != nullptr
                                    ? "> Download cut, the client took no byte for " +
                                          std::to_string(c.SendStallTime().count() / 1000) + " s"
                                : server.Cutting() ? "> Download cut by the shut-down"
                                                   : "";
        if (!cut.empty())
          server.LogBoth(s.Prefix + cut + ": header " + s.Request.Header + ", file " +
                         Quoted(name) + ", " + std::to_string(st->Position()) + " of " +
                         std::to_string(size) + " bytes sent");
        throw;
      }
    }
    // The stream, and with it the transfer line, goes before anything is
    // recorded.
  }

  if (!sent) {
    co_await c.WriteLnNow(CodeText(TReplyCode::ServerError));
    server.LogBoth(s.Prefix + "> Failed to send file " + Quoted(name));
    co_return;
  }
  // The client has every byte: the download counts even if the log file
  // below cannot be written.
  s.Unit.Complete(name, s.Request.PeerIP);
  metrics::DownloadCompleted(s.Request.Header);
  AddBytesWritten(size);
  server.LogBoth(Concat({s.Prefix, "> File \"", name, "\" sent (", SizeToText(size), ")"}));
  // Nothing follows the file. Its end goes once the download is counted, so
  // a client that has read to the end finds it counted.
  co_await c.EndReply();
}

}  // namespace

asio::awaitable<bool> DispatchRequest(TFileServer& server, TTcpConnection& c,
                                      const TResolvedRequest& s) {
  const std::optional<TRequestWord> word = s.Word;
  if (!word) co_return false;
  // Size and date come from the status of the file the session checked; the
  // build and the checksum read it through a descriptor of their own.
  const struct stat& checked = s.FileStatus;
  std::string value, logText;
  const char* action = nullptr;

  switch (*word) {
    case TRequestWord::GetBuild: {
      auto read = c.Blocking([&s] { return BuildOfFile(s); });
      const TBuildAnswer answer = co_await std::move(read);
      value = std::to_string(answer.Build);
      action = "BUILD";
      logText = Concat({s.Prefix, "> \"", s.Name, "\" build ", value, answer.Note});
      break;
    }
    case TRequestWord::GetSize: {
      const auto size = static_cast<int64_t>(checked.st_size);
      value = std::to_string(size);
      action = "SIZE";
      logText = Concat({s.Prefix, "> \"", s.Name, "\" file size is ", SizeToText(size), "."});
      break;
    }
    case TRequestWord::GetCrc32: {
      std::optional<uint32_t> crc = KeptCrc32(checked);
      if (!crc) {
        auto sum = c.Blocking([&s] { return Crc32ThroughCache(OpenForReading(s, s.Beneath)); });
        crc = co_await std::move(sum);
      }
      // A file that cannot be read answers 0, as FileCrc32 gives for it.
      value = CrcText(crc.value_or(0));
      action = "CRC32";
      logText = Concat({s.Prefix, "> \"", s.Name, "\" file checksum ", value, "."});
      break;
    }
    case TRequestWord::GetDate: {
      const double day = std::trunc(DateTimeOfStatus(checked));
      value = std::to_string(static_cast<int64_t>(day));
      action = "DATE";
      logText =
          Concat({s.Prefix, "> \"", s.Name, "\" file date ", DateToStr(day), " (", value, ")."});
      break;
    }
    case TRequestWord::GetDateTime: {
      const TDateTime dt = DateTimeOfStatus(checked);
      value = FloatToStr(dt);
      action = "DATETIME";
      logText = Concat(
          {s.Prefix, "> \"", s.Name, "\" file datetime ", DateTimeToStr(dt), " (", value, ")"});
      break;
    }
    case TRequestWord::GetList:
    case TRequestWord::GetFolder:
      co_await GetListing(server, c, s, *word == TRequestWord::GetFolder);
      co_return true;
    case TRequestWord::GetMessage:
    case TRequestWord::GetMess:
      co_await GetMessage(c, s);
      co_return true;
    case TRequestWord::GetFile:
    case TRequestWord::Download:
      co_await GetFile(server, c, s);
      co_return true;
  }
  QueueValue(server, c, s, value, action, logText);
  co_await c.EndReply();
  co_return true;
}
