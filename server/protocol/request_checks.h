// Request checks (unit umain), without a socket: the
// header, its home, the password, the header's limit and the requested path,
// in that order. Each step decides what the client hears and what the event
// log says; the session (server/session.h) only reads and writes between
// the steps: it asks for the password, reads the answer and waits as long as
// the password slowing says.
//
// Any thread; the header table and the password slowing lock themselves.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/protocol_words.h"
#include "platform/beneath.h"
#include "platform/filedescriptor.h"
#include "server/protocol/shared_limits.h"

// The request as its client sent it: the three lines, and who sent them.
struct TRequest {
  std::string PeerIP;
  std::string PeerPort;
  std::string Header;
  std::string Word;
  std::string FileName;  // as requested
};

// One unit of a header's download limit, held by a download under way. A
// session that ends without completing the download gives it back. It
// holds the header by identity, not by name, so the download counts for
// its header whatever the header is called when it completes.
class TLimitUnit {
 public:
  TLimitUnit() = default;
  TLimitUnit(const TLimitUnit&) = delete;
  TLimitUnit& operator=(const TLimitUnit&) = delete;
  ~TLimitUnit();
  // False when every remaining unit of the header's limit is used or held
  // by other downloads; true (holding nothing) for an unlimited header.
  bool Reserve(const std::string& header);
  // The same for the header of that identity, whose limit was read a moment
  // ago (LookUpHeader): an unlimited one holds nothing and needs no lock.
  bool Reserve(uint64_t header, int32_t limit);
  // Records the completed download (RegisterAccess), using up the unit.
  void Complete(const std::string& fileName, const std::string& address);
  // A cluster's outcome (server/protocol/shared_limits.h): a unit taken in
  // Redis is held until Complete, or given back; an unlimited one holds
  // nothing. Other outcomes hold nothing either.
  void Hold(const TSharedTake& take);

 private:
  uint64_t FHeader = 0;  // 0: no header (nothing to count)
  bool FHeld = false;
  bool FSharedHeld = false;
  TSharedTicket FTicket;
};

// What the checks make of a request: where it leads inside the header's
// home, and the descriptors it is served through.
struct TResolvedRequest {
  explicit TResolvedRequest(TRequest request)
      : Request(std::move(request)), Word(ParseRequestWord(Request.Word)) {}
  TResolvedRequest(const TResolvedRequest&) = delete;
  TResolvedRequest& operator=(const TResolvedRequest&) = delete;

  TRequest Request;
  // The request's word, read once; nothing for a word no server answers.
  std::optional<TRequestWord> Word;
  std::string Prefix;  // "address:port:header" for log lines
  // The header as the checks found it, in one look-up: its identity, home
  // (as stored) and limit. After a password the limit is read again, as the
  // header may have changed while its client answered.
  uint64_t HeaderId = 0;
  std::string Home;
  int32_t Limit = -1;
  std::string Path;     // the requested path, resolved inside the home
  std::string Beneath;  // Path relative to the home
  std::string Name;     // Path's last component; empty when Path names a folder
  // The home, through which every file of the request is opened, examined
  // and listed, so that no link leads a client out of it. Mutable: when the
  // checks found the file by its path (ByPath) it is opened only once a
  // request asks for it (HomeRoot).
  mutable TBeneathRoot Root;
  // The checks found the requested file by its path, a name directly in the
  // home that is no link, without opening the home (CheckBeforePassword).
  bool ByPath = false;
  // Path and Beneath hold the requested name resolved inside the home.
  bool PathInside = false;
  // A small download's file as this thread keeps it open between requests
  // (kept_files.h); File stays empty then.
  std::shared_ptr<const TFileDescriptor> KeptFile;
  // The requested file as checked (O_PATH, a regular file); not held for a
  // listing. A download's is open for reading where the server may read it
  // (FileReadable), so the file sent is the one checked; the download takes
  // it, hence mutable, as the download sees the resolved request read-only.
  mutable TFileDescriptor File;
  bool FileReadable = false;
  // File's status from that check: its size, date and stamp are answered
  // from here rather than by asking the kernel again.
  struct stat FileStatus {};
  // GETFILE's unit of the header's limit; mutable, as the download that
  // uses it up sees the resolved request read-only.
  mutable TLimitUnit Unit;
  // The reply the client got, as the metrics count it; empty until one is
  // decided. Mutable for the same reason as Unit. A copy, not a view: the
  // verdict whose line it names is gone when the session ends and counts it.
  mutable std::string Reply;

  // Root, opened now if the checks did not need it.
  const TBeneathRoot& HomeRoot() const {
    if (ByPath && !Root.IsOpen()) Root.OpenKept(Home);
    return Root;
  }
};

// One line to the client and the event log's line about it.
struct TCheckLine {
  std::string Reply;
  std::string LogLine;
};

// What a step of the checks decides.
struct TCheckVerdict {
  enum class TNext {
    Refuse,       // the last of Lines is the refusal; the session ends
    AskPassword,  // Lines holds the prompt; Password what the client must send
    GoOn,         // the request is served after Lines
    // A download of a header whose limit a cluster shares: the session takes
    // its unit (TakeSharedUnit) and hands the outcome to CheckAfterUnit.
    TakeUnit,
  };
  TNext Next = TNext::GoOn;
  // Sent in order, each followed by its log line; the prompt for a password
  // alone is logged before it is sent, so a client that sees it finds the
  // waiting line in the log already.
  std::vector<TCheckLine> Lines;
  std::string Password;  // the header's, for AskPassword
};

// The header and its home. A header with a password asks for it and lets
// the home go meanwhile: the client may take its time, and its answer may
// wait.
TCheckVerdict CheckBeforePassword(TResolvedRequest& r);

// The password answer, judged as it comes: a wrong one counts at once,
// whether or not its client stays for the verdict.
struct TPasswordAnswer {
  bool Admitted = true;  // false: the address has too many answers waiting
  bool Right = false;
  // How long the client waits before it hears the verdict; above zero, the
  // session is one of its address's waiters until it leaves
  // (password_backoff::EndWait), however it leaves.
  std::chrono::milliseconds Wait{0};
};
TPasswordAnswer JudgePassword(const TRequest& request, const std::string& password,
                              const std::string& sent, std::chrono::steady_clock::time_point now);

// The rest, once the password's wait is over (`answer`), or at once when the
// header asks none (nullptr): the password's verdict with the home opened
// again, the header's limit (a download reserves its unit here) and the
// requested path, which must lead to a regular file inside the home, or,
// for a listing, to a folder no link leads out of the home.
TCheckVerdict CheckAfterPassword(TResolvedRequest& r, const TPasswordAnswer* answer);

// The rest of CheckAfterPassword once a cluster has answered for the
// download's unit: "CNT" when the limit is used up across the cluster, "ERR"
// when Redis could not be asked (a limit is never overrun), else the path
// as above. `verdict` is the one that asked for the unit.
TCheckVerdict CheckAfterUnit(TResolvedRequest& r, TCheckVerdict verdict, const TSharedTake& take);

// Compares a secret in a time that does not depend on where the first
// difference lies.
bool SameSecret(const std::string& a, const std::string& b);
