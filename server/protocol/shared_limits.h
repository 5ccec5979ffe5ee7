// Download limits shared by a cluster's replicas (server/cluster/): what
// the checks of a request ask when a header's limit is held in Redis
// rather than in this process. A session takes its download's unit with
// TakeSharedUnit, which suspends the session's coroutine until the answer
// is there: its I/O thread serves other connections meanwhile and never
// waits on Redis. Without a cluster (SharedLimits() is nullptr) nothing
// here is used and the header table reserves the unit itself.
//
// Any thread. The cluster sets its limits before the listener starts and
// takes them away after it has stopped.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>

// What a taken unit needs to be given back.
struct TSharedTicket {
  uint64_t SharedId = 0;
  std::string Epoch;       // the shared table it was taken from
  std::string Generation;  // the header's limit as the operator last set it
};

struct TSharedTake {
  enum class TOutcome {
    Taken,        // the unit is held: complete the download, or give it back
    UsedUp,       // the limit is used up across the cluster
    Unlimited,    // Redis knows no limit for the header (just changed): nothing held
    Unavailable,  // Redis cannot be asked (or holds no table): no unit can be had
  };
  TOutcome Outcome = TOutcome::Unavailable;
  uint64_t Header = 0;  // the header's identity in this process (header_table.h)
  TSharedTicket Ticket;
  std::string Why;  // for the log line of an Unavailable
};

class TSharedLimits {
 public:
  virtual ~TSharedLimits() = default;
  // Asks for one unit of the header's limit; `done` runs exactly once, on
  // any thread, with the outcome.
  virtual void Take(const std::string& header, std::function<void(TSharedTake)> done) = 0;
  // Gives a taken unit back (the download did not complete). Never waits.
  virtual void GiveBack(const TSharedTicket& ticket) = 0;
};

void SetSharedLimits(TSharedLimits* limits);
TSharedLimits* SharedLimits();

// Take, from a session: resumes on the session's own executor.
asio::awaitable<TSharedTake> TakeSharedUnit(const std::string& header);
