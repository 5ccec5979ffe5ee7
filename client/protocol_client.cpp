#include "client/protocol_client.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "pack/Vela_filestream.h"

namespace {

bool HoldsLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

TServerRequest::TServerRequest(TClientSettings settings) : FSettings(std::move(settings)) {}

TServerRequest::~TServerRequest() {
  Close();
}

void TServerRequest::Close() {
  FTcp.Disconnect();
}

void TServerRequest::Abort() {
  FAborted = true;
  FTcp.Abort();
}

TReply TServerRequest::Fail(TReplyStatus status, std::string error) {
  TReply r;
  r.Status = status;
  r.Error = std::move(error);
  FError = r.Error;
  return r;
}

std::optional<std::string> TServerRequest::ReadReplyLine() {
  FTimedOut = false;
  if (auto line = FTcp.ReadLn()) return line;
  if (FTcp.TimedOut() && !FAborted) {
    FTimedOut = true;
    return std::string();
  }
  FError = FAborted ? "Aborted." : FTcp.LastError();
  return std::nullopt;
}

TReply TServerRequest::Send(const std::string& header, const std::string& word,
                            const std::string& fileName) {
  Close();
  FError.clear();
  if (HoldsLineBreak(header) || HoldsLineBreak(word) || HoldsLineBreak(fileName) ||
      (FSettings.Password && HoldsLineBreak(*FSettings.Password)))
    return Fail(TReplyStatus::Invalid, "A request line must not hold a line break.");
  if (FAborted) return Fail(TReplyStatus::ConnectionError, "Aborted.");

  FTcp.ConnectTimeout = FSettings.ConnectTimeout;
  FTcp.ReadTimeout = FSettings.ReadTimeout;
  FTcp.OnIdle = FSettings.OnIdle;
  const std::string where = HostAndPort(FSettings.Host, FSettings.Port);
  if (!FTcp.Connect(FSettings.Host, FSettings.Port)) {
    const std::string why = FAborted ? "Aborted." : FTcp.LastError();
    return Fail(TReplyStatus::ConnectFailed, "Cannot connect to " + where + ": " + why);
  }
  const std::string request = header + "\r\n" + word + "\r\n" + fileName + "\r\n";
  if (!FTcp.Write(request.data(), request.size()))
    return Fail(TReplyStatus::ConnectionError, "Cannot send the request: " + FTcp.LastError());

  TReply reply;
  auto line = ReadReplyLine();
  if (!line) return Fail(TReplyStatus::ConnectionError, "No reply from " + where + ": " + FError);
  if (ParseReplyCode(*line) == TReplyCode::Password && FSettings.Password) {
    reply.PasswordAsked = true;
    if (!FTcp.WriteLn(*FSettings.Password))
      return Fail(TReplyStatus::ConnectionError, "Cannot send the password: " + FTcp.LastError());
    auto answer = ReadReplyLine();
    if (!answer) return Fail(TReplyStatus::ConnectionError, "No answer to the password: " + FError);
    if (ParseReplyCode(*answer) != TReplyCode::PasswordOk) {
      reply.Status = TReplyStatus::WrongPassword;
      reply.PasswordReply = *answer;
      reply.Error = "The server refused the password (" + *answer + ").";
      FError = reply.Error;
      return reply;
    }
    line = ReadReplyLine();
    if (!line) return Fail(TReplyStatus::ConnectionError, "No reply after the password: " + FError);
  }
  reply.Word = *line;
  reply.Status =
      ParseReplyCode(*line) == TReplyCode::Yes ? TReplyStatus::Accepted : TReplyStatus::Refused;
  return reply;
}

std::optional<std::string> TServerRequest::ReadLine() {
  return ReadReplyLine();
}

TBodyResult TServerRequest::ReadBody(int64_t size, const TBodySink& sink) {
  bool refused = false;
  const bool ok = FTcp.ReadExact(size, [&](const char* data, size_t n) {
    if (FAborted) return false;
    if (!sink(data, n)) {
      refused = true;
      return false;
    }
    return !FAborted;
  });
  if (ok) return TBodyResult::Complete;
  if (FAborted) {
    FError = "Aborted.";
    return TBodyResult::Aborted;
  }
  if (refused) {
    FError = "The received bytes could not be stored.";
    return TBodyResult::WriteError;
  }
  FError = FTcp.LastError();
  return TBodyResult::ConnectionError;
}

TBodyResult TServerRequest::ReadBody(int64_t size, TVela_filestream& target) {
  const TBodyResult result = ReadBody(size, [&](const char* data, size_t n) {
    return target.Write(data, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
  });
  if (result == TBodyResult::WriteError)
    FError = "Cannot write " + target.FileName() + ": " + target.LastError();
  return result;
}

TBodyResult TServerRequest::ReadBody(int64_t size, std::string& out, int64_t maxSize) {
  out.clear();
  if (size > maxSize) {
    FError = "The reply is larger than " + std::to_string(maxSize) + " bytes.";
    return TBodyResult::WriteError;
  }
  const bool ok = FTcp.ReadExact(size, [&](const char* data, size_t n) {
    out.append(data, n);
    return !FAborted;
  });
  if (ok) return TBodyResult::Complete;
  FError = FAborted ? "Aborted." : FTcp.LastError();
  return FAborted ? TBodyResult::Aborted : TBodyResult::ConnectionError;
}

bool ParseDecimal(const std::string& text, int64_t& value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

bool ParseSize(const std::string& text, int64_t& value) {
  if (text.empty() || text[0] == '-') return false;
  return ParseDecimal(text, value);
}

bool ParseCrc32(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (const char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else
      return false;
    v = v << 4 | digit;
  }
  value = v;
  return true;
}

std::string HostAndPort(const std::string& host, uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string DescribeReply(const TReply& reply) {
  switch (reply.Status) {
    case TReplyStatus::Accepted:
      return "accepted (YES)";
    case TReplyStatus::WrongPassword:
    case TReplyStatus::ConnectFailed:
    case TReplyStatus::ConnectionError:
    case TReplyStatus::Invalid:
      return reply.Error;
    case TReplyStatus::Refused:
      break;
  }
  const std::string& w = reply.Word;
  const TRefusalTexts* refusal = RefusalTextsOf(w);
  const std::string meaning = refusal     ? refusal->Meaning
                              : w.empty() ? "no reply in time"
                                          : "unknown reply";
  return meaning + " (" + w + ")";
}

bool AppendShownLine(std::string& text, const std::string& line, const char* lineEnd) {
  const size_t endSize = std::strlen(lineEnd);
  if (text.size() + line.size() + endSize > kMaxShownText) {
    text += "(The rest was cut: the server sent more than 1 MiB.)";
    text += lineEnd;
    return false;
  }
  text += line;
  text += lineEnd;
  return true;
}

TValueReply AskValue(const TClientSettings& settings, const std::string& header,
                     const std::string& word, const std::string& fileName) {
  TServerRequest r(settings);
  TValueReply out;
  out.Reply = r.Send(header, word, fileName);
  if (!out.Reply.Accepted()) {
    out.Error = DescribeReply(out.Reply);
    return out;
  }
  out.Value = r.ReadLine();
  if (!out.Value) out.Error = "No value line: " + r.Error();
  return out;
}

TLinesReply AskList(const TClientSettings& settings, const std::string& header,
                    const std::string& word, const std::string& fileName) {
  TServerRequest r(settings);
  TLinesReply out;
  out.Reply = r.Send(header, word, fileName);
  if (!out.Reply.Accepted()) {
    out.Error = DescribeReply(out.Reply);
    return out;
  }
  const auto countLine = r.ReadLine();
  int64_t count = 0;
  if (!countLine || !ParseSize(*countLine, count)) {
    out.Error = countLine ? "Not a count: \"" + *countLine + "\"" : "No count line: " + r.Error();
    return out;
  }
  for (int64_t i = 0; i < count; ++i) {
    auto line = r.ReadLine();
    if (!line || r.LastReadTimedOut()) {
      out.Error = "The list ended after " + std::to_string(i) + " of " + std::to_string(count) +
                  " lines: " + r.Error();
      return out;
    }
    out.Lines.push_back(std::move(*line));
  }
  out.Complete = true;
  return out;
}

TLinesReply AskMessage(const TClientSettings& settings, const std::string& header,
                       const std::string& fileName) {
  TServerRequest r(settings);
  TLinesReply out;
  out.Reply = r.Send(header, TRequestWord::GetMessage, fileName);
  if (!out.Reply.Accepted()) {
    out.Error = DescribeReply(out.Reply);
    return out;
  }
  for (;;) {
    auto line = r.ReadLine();
    if (!line) {
      out.Error = "The message ended without its empty line: " + r.Error();
      return out;
    }
    if (line->empty()) break;
    out.Lines.push_back(std::move(*line));
  }
  out.Complete = !r.LastReadTimedOut();
  if (!out.Complete) out.Error = "The message stopped coming.";
  return out;
}

TDownloadResult ReceiveDownload(TServerRequest& r, const TDownloadTarget& target,
                                const TDownloadProgress& progress, TSizeReader readSize) {
  TDownloadResult out;
  out.Reply.Status = TReplyStatus::Accepted;
  auto fail = [&out](TDownloadFailure failure) {
    out.Failure = failure;
    return out;
  };
  const auto sizeLine = r.ReadLine();
  if (!sizeLine) return fail(TDownloadFailure::NoSizeLine);
  out.SizeLine = *sizeLine;
  int64_t size = -1;
  if (ParseReplyCode(*sizeLine) == TReplyCode::ServerError)
    return fail(TDownloadFailure::SizeRefused);
  if (!readSize(*sizeLine, size)) return fail(TDownloadFailure::NotASize);
  out.Size = size;
  if (!target.Open(size)) return fail(TDownloadFailure::TargetFailed);
  out.Body = r.ReadBody(size, [&](const char* data, size_t n) {
    if (!target.Write(data, n)) return false;
    out.Received += static_cast<int64_t>(n);
    if (progress) progress(out.Received, size);
    return true;
  });
  if (out.Body == TBodyResult::Complete) return out;
  target.Discard();
  return fail(TDownloadFailure::Body);
}

TDownloadResult Download(TServerRequest& r, const std::string& header, const std::string& fileName,
                         const TDownloadTarget& target, const TDownloadProgress& progress,
                         TSizeReader readSize) {
  const TReply reply = r.Send(header, TRequestWord::GetFile, fileName);
  if (!reply.Accepted()) {
    TDownloadResult out;
    out.Reply = reply;
    out.Failure = TDownloadFailure::NotAccepted;
    return out;
  }
  TDownloadResult out = ReceiveDownload(r, target, progress, readSize);
  out.Reply = reply;
  return out;
}

TDownloadTarget NewFileTarget(const std::string& path, std::string& error) {
  auto file = std::make_shared<std::unique_ptr<TVela_filestream>>();
  TDownloadTarget t;
  t.Open = [file, path, &error](int64_t size) {
    *file = std::make_unique<TVela_filestream>(path, fmCreate, 0, size);
    if ((*file)->IsOpen()) return true;
    error = (*file)->LastError();
    file->reset();
    return false;
  };
  t.Write = [file, path, &error](const char* data, size_t n) {
    if ((*file)->Write(data, static_cast<int64_t>(n)) == static_cast<int64_t>(n)) return true;
    error = "Cannot write " + path + ": " + (*file)->LastError();
    return false;
  };
  t.Discard = [file, path] {
    file->reset();
    ::unlink(path.c_str());
  };
  return t;
}

TDownloadReply DownloadToFile(const TClientSettings& settings, const std::string& header,
                              const std::string& fileName, const std::string& localPath,
                              const TDownloadProgress& progress) {
  TServerRequest r(settings);
  std::string error;
  const TDownloadResult d =
      Download(r, header, fileName, NewFileTarget(localPath, error), progress);
  TDownloadReply out;
  out.Reply = d.Reply;
  out.Size = d.Size;
  out.Ok = d.Ok();
  switch (d.Failure) {
    case TDownloadFailure::None:
      break;
    case TDownloadFailure::NotAccepted:
      out.Error = DescribeReply(d.Reply);
      break;
    case TDownloadFailure::NoSizeLine:
      out.Error = "No size line: " + r.Error();
      break;
    case TDownloadFailure::SizeRefused:
      out.Error = "The server cannot open the file (ERR).";
      break;
    case TDownloadFailure::NotASize:
      out.Error = "Not a size: \"" + d.SizeLine + "\"";
      break;
    case TDownloadFailure::TargetFailed:
      out.Error = "Cannot create " + localPath + ": " + error;
      break;
    case TDownloadFailure::Body:
      out.Error = d.Body == TBodyResult::WriteError ? error : r.Error();
      break;
  }
  return out;
}
