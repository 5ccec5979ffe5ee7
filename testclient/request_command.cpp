/*
 * Carries out one request from the command line and turns its outcome into an exit status. The
 * arguments are parsed into a TRequestArgs, a password may be added from standard input, and
 * TRequestRun then sends the request and picks a reader by the kind of reply the word calls for.
 * Bad usage is reported before any connection is made; after that, outcomes split into success,
 * refusal and failure. Downloads to a path go through a temporary file, whose name a process-wide
 * buffer holds for the signal handler, so only one guarded download may run at a time.
 */
#include "testclient/request_command.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "client/protocol_client.h"
#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/atomicfile.h"
#include "testclient/vantor_texts.h"

const char* const kVantorUsage =
    "Usage: vantor                  open the test client window\n"
    "       vantor request HOST[:PORT] HEADER WORD [FILE] [--password TEXT] [--output PATH]\n"
    "       vantor --help | --version\n"
    "\n"
    "Vantor sends one request to a Tarnhold server and shows the answer.\n"
    "\n"
    "The window: fill in the server, port, header, file name and password,\n"
    "pick or type a request word and press \"Post\".\n"
    "\n"
    "vantor request: one request without a window.\n"
    "  HOST[:PORT]       the server; port 4995 when not given; an IPv6 address\n"
    "                    goes in brackets: [::1]:4995\n"
    "  HEADER            the file header\n"
    "  WORD              the request word, sent as given: GETBUILD, GETSIZE,\n"
    "                    GETCRC32, GETDATE, GETDATETIME, GETLIST, GETFOLDER,\n"
    "                    GETMESSAGE, GETFILE, DOWNLOAD\n"
    "  FILE              the file name below the header's home (default: empty)\n"
    "  --password TEXT   the password, sent when the header asks for one\n"
    "                    (other users can see it in the process list)\n"
    "  --password-stdin  read the password from the first line of standard input\n"
    "  --output PATH     GETFILE and DOWNLOAD: where the file goes (default: the\n"
    "                    last part of FILE, in the current folder; - for\n"
    "                    standard output); it is written under a temporary name\n"
    "                    and renamed into place only when every byte arrived\n"
    "\n"
    "After \"YES\" the value lines are printed as received, one per line: the\n"
    "build, size, CRC-32, date or date-time; the paths of GETLIST and GETFOLDER\n"
    "(without the count line); the lines of GETMESSAGE. A download prints a\n"
    "summary line on standard error. Vantor waits up to 15 s for the connection\n"
    "and up to 120 s for each reply line or piece of a file.\n"
    "\n"
    "Exit status: 0 success; 1 the server refused (its reason on standard error);\n"
    "2 bad usage; 3 no connection, a broken connection, a missing or malformed\n"
    "reply, or an output that cannot be written.\n";

namespace {

// The usage text above states this port and both time-outs in words, so a change here needs one
// there.
constexpr uint16_t kDefaultPort = 4995;
constexpr auto kConnectTimeOut = std::chrono::seconds(15);
constexpr auto kReadTimeOut = std::chrono::seconds(120);

struct TRequestArgs {
  std::string Host;
  uint16_t Port = kDefaultPort;
  std::string Header, Word, File;
  std::string Password;
  bool PasswordFromStdin = false;
  // Set by either password option, so a second one is refused even when the first gave an empty
  // password.
  bool PasswordGiven = false;
  // Unset means the name is taken from File; "-" means standard output.
  std::optional<std::string> Output;
};

// Groups the request words by the shape of their reply, so words that are answered alike share one
// reader. Other stands for a word this client does not know, which is still sent.
enum class TWordKind { Build, Size, Crc, Date, DateTime, List, Message, File, Other };

TWordKind KindOf(const std::string& word) {
  const std::optional<TRequestWord> known = ParseRequestWord(word);
  if (!known) return TWordKind::Other;
  // Without a default, a compiler that checks enum switches can point out a word added later; the
  // return at the end covers values outside the enum.
  switch (*known) {
    case TRequestWord::GetBuild:
      return TWordKind::Build;
    case TRequestWord::GetSize:
      return TWordKind::Size;
    case TRequestWord::GetCrc32:
      return TWordKind::Crc;
    case TRequestWord::GetDate:
      return TWordKind::Date;
    case TRequestWord::GetDateTime:
      return TWordKind::DateTime;
    case TRequestWord::GetList:
    case TRequestWord::GetFolder:
      return TWordKind::List;
    case TRequestWord::GetMessage:
    case TRequestWord::GetMess:
      return TWordKind::Message;
    case TRequestWord::GetFile:
    case TRequestWord::Download:
      return TWordKind::File;
  }
  return TWordKind::Other;
}

bool ParsePort(const std::string& text, uint16_t& port) {
  // Five digits at most keep v at or below 99999, so the sum cannot overflow. "00080" is accepted
  // as 80; "0" and "65536" fail the range test, and `port` is then left alone.
  if (text.empty() || text.size() > 5) return false;
  uint32_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v < 1 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT.
std::optional<std::string> ParseAddress(const std::string& text, TRequestArgs& a) {
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return "\"" + text + "\" lacks its closing bracket";
    a.Host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return "\"" + text + "\" is not [ADDRESS]:PORT";
      portText = rest.substr(1);
      if (portText.empty()) return "\"" + text + "\" ends without a port";
    }
  } else {
    const size_t colon = text.find(':');
    // Two colons outside brackets are taken for an IPv6 address, because in "::1:4995" the port
    // could not be told from the address.
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
      return "an IPv6 address goes in brackets: [" + text + "]";
    a.Host = text.substr(0, colon);
    if (colon != std::string::npos) {
      portText = text.substr(colon + 1);
      if (portText.empty()) return "\"" + text + "\" ends without a port";
    }
  }
  if (a.Host.empty()) return "no server address in \"" + text + "\"";
  // With no port in the text, a.Port keeps its default.
  if (!portText.empty() && !ParsePort(portText, a.Port))
    return "\"" + portText + "\" is not a port (1 to 65535)";
  return std::nullopt;
}

// Each part of a request travels as one line, so a break inside a value would reach the server as
// an additional line.
bool HoldsLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

// Fills `a`; the reason on bad usage. A request for help sets `help`.
std::optional<std::string> ParseArgs(const std::vector<std::string>& args, TRequestArgs& a,
                                     bool& help) {
  std::vector<std::string> positional;
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as positional, and so does everything after "--",
    // which lets a file name begin with a dash.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // Parsing stops here with `a` only partly filled, so the caller must look at `help` before
      // using it. An error in an earlier argument is reported instead of the help.
      help = true;
      return std::nullopt;
    }
    // --name VALUE or --name=VALUE
    const size_t eq = arg.find('=');
    // Without "=" eq is npos, and substr then takes the whole argument.
    const std::string name = arg.substr(0, eq);
    std::string value;
    if (name == "--password" || name == "--output") {
      // "--password=" gives an empty value, while "--password" alone takes the next argument
      // whatever it looks like, so "--output -" works.
      if (eq != std::string::npos)
        value = arg.substr(eq + 1);
      else if (i + 1 < args.size())
        value = args[++i];
      else
        return name + " needs a value";
    }
    if (name == "--password") {
      if (a.PasswordGiven) return "the password is given twice";
      a.Password = value;
      a.PasswordGiven = true;
    } else if (arg == "--password-stdin") {
      if (a.PasswordGiven) return "the password is given twice";
      a.PasswordFromStdin = a.PasswordGiven = true;
    } else if (name == "--output") {
      if (a.Output) return "--output is given twice";
      if (value.empty()) return "--output needs a path";
      a.Output = value;
    } else {
      return "unknown option " + arg;
    }
  }
  if (positional.size() < 3) return "request needs HOST[:PORT], HEADER and WORD";
  if (positional.size() > 4) return "unexpected argument \"" + positional[4] + "\"";
  if (auto why = ParseAddress(positional[0], a)) return why;
  a.Header = positional[1];
  a.Word = positional[2];
  if (positional.size() == 4) a.File = positional[3];
  // A password from standard input is not known yet at this point; ReadPassword makes the same
  // check on it.
  for (const std::string* s : {&a.Header, &a.Word, &a.File, &a.Password})
    if (HoldsLineBreak(*s)) return "a request line must not hold a line break";
  const bool download = KindOf(a.Word) == TWordKind::File;
  if (a.Output && !download) return "--output is for GETFILE and DOWNLOAD";
  // Run derives the output name in the same way, so a File that yields no usable name, such as an
  // empty one, has to be caught here as bad usage before anything is sent.
  if (download && !a.Output) {
    const std::string name = FileNamePart(a.File);
    if (name.empty() || name == "." || name == "..")
      return "cannot name the output after \"" + a.File + "\"; give --output PATH";
  }
  return std::nullopt;
}

// The first line of `in`, without its line break.
std::optional<std::string> ReadPassword(FILE* in) {
  char* line = nullptr;
  size_t capacity = 0;
  // getline allocates the buffer, which must be freed even when the read fails. At the end of
  // input n is -1 and the password is empty, which is not an error here.
  const ssize_t n = ::getline(&line, &capacity, in);
  std::string password = n > 0 ? std::string(line, static_cast<size_t>(n)) : std::string();
  std::free(line);
  // The order matters: "\r" is the last character only once "\n" is gone. One "\r" is dropped; a
  // further one makes the password unusable.
  if (!password.empty() && password.back() == '\n') password.pop_back();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (HoldsLineBreak(password)) return std::nullopt;
  return password;
}

// Whether the text is a day number with an optional fraction, with either
// decimal separator, as a server of any locale writes it.
bool IsDateTime(const std::string& text) {
  // Accepts an optional minus, digits, an optional fraction and an optional exponent with a
  // capital E: "45000.5", "45000,5" and "4.5E4" pass. "45000." fails because i has not moved past
  // `fraction`, and "+1" because there are no leading digits.
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return false;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    const size_t fraction = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  if (i < text.size() && text[i] == 'E') {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t exponent = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == exponent) return false;
  }
  // Leftover text, such as the second separator in "1.2.3", makes the whole value invalid.
  return i == text.size();
}

// Only the form matters: the parsed numbers are dropped, and PrintValue prints the line as it was
// received.
bool WellFormed(TWordKind kind, const std::string& value) {
  int64_t n = 0;
  uint32_t crc = 0;
  switch (kind) {
    case TWordKind::Build:
    case TWordKind::Date:
      return ParseDecimal(value, n);
    case TWordKind::Size:
      return ParseSize(value, n);
    case TWordKind::Crc:
      return ParseCrc32(value, crc);
    case TWordKind::DateTime:
      return IsDateTime(value);
    default:
      return true;
  }
}

// Removes the unfinished download when the command is interrupted, so no
// partial file is left beside the output. The path is kept in a plain
// buffer: the handler may only use async-signal-safe calls.
char gUnfinished[PATH_MAX + 1];

// Ends by raising the same signal with its default action, so the parent process sees a death by
// signal and not an ordinary exit. The signal is blocked while its handler runs, so it takes
// effect on return.
extern "C" void RemoveUnfinished(int sig) {
  if (gUnfinished[0] != '\0') ::unlink(gUnfinished);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

class TUnfinishedGuard {
 public:
  explicit TUnfinishedGuard(const std::string& path) {
    // A path that does not fit leaves the guard unarmed, and the destructor then changes nothing.
    // One of exactly PATH_MAX bytes still fits, since the buffer has one more byte for the closing
    // zero.
    if (path.size() > PATH_MAX) return;
    // The path must be complete before the handlers are installed, or a signal in between could
    // unlink a half-copied name.
    std::memcpy(gUnfinished, path.c_str(), path.size() + 1);
    struct sigaction sa {};
    sa.sa_handler = RemoveUnfinished;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &FOld[i]);
    FArmed = true;
  }
  ~TUnfinishedGuard() {
    if (!FArmed) return;
    // Puts back whatever was set before, which need not be the default action.
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &FOld[i], nullptr);
    gUnfinished[0] = '\0';
  }

 private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  // FOld[i] belongs to kSignals[i], so both arrays must keep the same length.
  std::array<struct sigaction, 3> FOld{};
  bool FArmed = false;
};

// Keeps a reference to the arguments, which must therefore outlive the run.
class TRequestRun {
 public:
  TRequestRun(const TRequestArgs& a, FILE* out, FILE* err) : A(a), Out(out), Err(err) {}

  int Run() {
    TClientSettings s;
    s.Host = A.Host;
    s.Port = A.Port;
    // Like the window: the password field is always sent when asked, even empty.
    s.Password = A.Password;
    s.ConnectTimeout = kConnectTimeOut;
    s.ReadTimeout = kReadTimeOut;
    const TWordKind kind = KindOf(A.Word);

    // The output is made before anything is asked, so a folder that cannot
    // take it does not use up a download of a limited header.
    TReplacingFile file;
    std::string outputName;
    if (kind == TWordKind::File) {
      // The name may come from File because ParseArgs has already refused those that give no
      // usable one.
      outputName = A.Output ? *A.Output : FileNamePart(A.File);
      if (outputName != "-" && !file.Open(outputName)) return Fail(file.Error());
    }
    // Declared after `file` and so destroyed before it: the former signal handlers are back by the
    // time the file object goes. For "-" no file is open and no guard is set.
    std::optional<TUnfinishedGuard> guard;
    if (file.IsOpen()) guard.emplace(file.TemporaryPath());

    TServerRequest r(s);
    const TReply reply = r.Send(A.Header, A.Word, A.File);
    switch (reply.Status) {
      case TReplyStatus::Accepted:
        break;
      case TReplyStatus::WrongPassword:
        return Refuse(kIncorrectPassword);
      case TReplyStatus::Refused:
        // Known refusal words exit with 1. An empty word after a time-out is a read that failed,
        // and another word is a malformed reply; both exit with 3.
        if (IsRefusal(reply.Word)) return Refuse(RefusalText(reply.Word));
        if (reply.Word.empty() && r.LastReadTimedOut()) return Fail(SendFailureText(r, reply));
        return Fail(RefusalText(reply.Word));
      default:
        return Fail(SendFailureText(r, reply));
    }

    switch (kind) {
      case TWordKind::List:
        return PrintList(r);
      case TWordKind::Message:
        return PrintMessage(r);
      case TWordKind::File:
        return Receive(r, file, outputName);
      case TWordKind::Other:
        return PrintRest(r);
      // The kinds left are Build, Size, Crc, Date and DateTime, each answered with a single line.
      default:
        return PrintValue(r, kind);
    }
  }

 private:
  // Differs from Fail only in the exit status, by which a script tells a server that said no (1)
  // from a request that broke down (3).
  int Refuse(const std::string& text) {
    std::fprintf(Err, "%s\n", text.c_str());
    return kExitRefused;
  }
  int Fail(const std::string& text) {
    std::fprintf(Err, "%s\n", text.c_str());
    return kExitFailed;
  }
  void Print(const std::string& line) {
    // Written by length, so a zero byte within a line does not cut it short. Errors are not
    // checked here; the stream remembers them for Finish.
    std::fwrite(line.data(), 1, line.size(), Out);
    std::fputc('\n', Out);
  }
  int Finish() {
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier. Success must therefore be returned through here.
    if (std::fflush(Out) != 0 || std::ferror(Out))
      return Fail(std::string("Cannot write to standard output: ") + std::strerror(errno));
    return kExitOk;
  }
  // The next line, or nullopt when none came (closed, broken, time-out).
  std::optional<std::string> Next(TServerRequest& r) {
    auto line = r.ReadLine();
    // After a time-out the result of ReadLine is dropped, so an incomplete line is not printed as
    // a value.
    if (r.LastReadTimedOut()) return std::nullopt;
    return line;
  }

  int PrintValue(TServerRequest& r, TWordKind kind) {
    const auto line = Next(r);
    if (!line) return Fail(ReadFailureText(r));
    // Tested before the form of the value, or the server's error reply would be reported as a bad
    // number with status 3 instead of a refusal.
    if (ParseReplyCode(*line) == TReplyCode::ServerError) return Refuse(ErrorReadingText(A.File));
    if (!WellFormed(kind, *line)) return Fail(NotANumberText(*line));
    Print(*line);
    return Finish();
  }

  int PrintList(TServerRequest& r) {
    const auto countLine = Next(r);
    if (!countLine) return Fail(ReadFailureText(r));
    int64_t count = 0;
    // The count is used for the loop and not printed. A count of 0 prints nothing and succeeds.
    if (!ParseSize(*countLine, count)) return Fail(NotANumberText(*countLine));
    // Printed as they come: a listing may be long.
    for (int64_t i = 0; i < count; ++i) {
      const auto line = Next(r);
      if (!line) {
        // Sends out the lines already printed before the error text is written to the other
        // stream.
        std::fflush(Out);
        // i counts the lines already printed: if the third of five does not come, the text says
        // "after 2 of 5 lines".
        return Fail(ReadFailureText(r) + " after " + std::to_string(i) + " of " +
                    std::to_string(count) + " lines");
      }
      Print(*line);
    }
    return Finish();
  }

  int PrintMessage(TServerRequest& r) {
    for (;;) {
      const auto line = Next(r);
      if (!line) {
        std::fflush(Out);
        return Fail(ReadFailureText(r) + " before the end of the message");
      }
      // An empty line ends the message and is not printed. A connection that closes before it is a
      // failure, unlike in PrintRest.
      if (line->empty()) break;
      Print(*line);
    }
    return Finish();
  }

  // A word this client does not know: every line up to the server's close.
  int PrintRest(TServerRequest& r) {
    for (;;) {
      const auto line = Next(r);
      if (!line) {
        // The form of the reply is unknown, so the server's close is its regular end, even when no
        // line came at all.
        if (r.ClosedByServer()) break;
        std::fflush(Out);
        return Fail(ReadFailureText(r));
      }
      Print(*line);
    }
    return Finish();
  }

  int Receive(TServerRequest& r, TReplacingFile& file, const std::string& outputName) {
    // Run has opened the file for every output except "-", so a file that is not open means
    // standard output.
    const bool toStdout = !file.IsOpen();
    TDownloadTarget target;
    // Nothing is left to prepare, since Run opened the output before sending the request.
    target.Open = [](int64_t) { return true; };
    target.Write = [&](const char* data, size_t n) {
      return toStdout ? std::fwrite(data, 1, n, Out) == n : file.Write(data, n);
    };
    // A file can be given up as a whole, but bytes sent to standard output cannot be taken back,
    // so those are only flushed.
    target.Discard = [&] {
      file.Abandon();
      if (toStdout) std::fflush(Out);
    };
    const TDownloadResult got = ReceiveDownload(r, target);
    switch (got.Failure) {
      case TDownloadFailure::None:
      case TDownloadFailure::NotAccepted:
      case TDownloadFailure::TargetFailed:
        break;
      case TDownloadFailure::NoSizeLine:
        return Fail(ReadFailureText(r));
      case TDownloadFailure::SizeRefused:
        return Refuse(ErrorReadingText(A.File));
      case TDownloadFailure::NotASize:
        // A size line that never came in time is a failed read, not a bad number.
        if (r.LastReadTimedOut()) return Fail(ReadFailureText(r));
        return Fail(NotANumberText(got.SizeLine));
      case TDownloadFailure::Body: {
        const std::string writeError =
            toStdout ? std::string("Cannot write to standard output: ") + std::strerror(errno)
                     : file.Error();
        return Fail(BodyFailureText(r, got.Body, got.Received, got.Size, writeError));
      }
    }
    const int64_t size = got.Size;
    const std::string amount = std::to_string(size) + " bytes (" + SizeToText(size) + ")";
    if (toStdout) {
      // The flush comes first, so the summary is printed only when the data could be written. It
      // goes to Err to keep it out of the downloaded bytes.
      const int code = Finish();
      if (code == kExitOk) std::fprintf(Err, "Wrote %s to standard output\n", amount.c_str());
      return code;
    }
    // Reached only after the failures above have returned, so an incomplete download does not get
    // the final name.
    if (!file.Commit()) return Fail(file.Error());
    std::fprintf(Err, "Saved %s: %s\n", outputName.c_str(), amount.c_str());
    return kExitOk;
  }

  const TRequestArgs& A;
  FILE* Out;
  FILE* Err;
};

}  // namespace

int VantorUsageError(FILE* err, const std::string& why) {
  std::fprintf(err, "vantor: %s\nTry 'vantor --help' for more information.\n", why.c_str());
  return kExitUsage;
}

int RunRequestCommand(const std::vector<std::string>& args, FILE* out, FILE* err, FILE* in) {
  TRequestArgs a;
  bool help = false;
  std::optional<std::string> why = ParseArgs(args, a, help);
  if (help) {
    std::fputs(kVantorUsage, out);
    return kExitOk;
  }
  // Standard input is read only when the arguments are in order, so a usage error does not wait
  // for someone to type.
  if (!why && a.PasswordFromStdin) {
    if (auto password = ReadPassword(in))
      a.Password = *password;
    else
      why = "a request line must not hold a line break";
  }
  if (why) return VantorUsageError(err, *why);
  return TRequestRun(a, out, err).Run();
}
