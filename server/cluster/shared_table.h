// Cluster: a replica's side of the shared header table (docs/cluster.md).
// One store thread runs an Asio loop of its own with two Redis connections:
// commands, and the subscription to the changes channel. Everything that
// puts Redis's table into the local one (the snapshot at every connect,
// the messages, the confirmations of counter batches) runs there, in
// Redis's order. The replica lends itself to the request checks as their
// shared limits (server/protocol/shared_limits.h) and to the header
// operations as their authority (server/control/header_operations.h).
//
// Start, Stop and the state from the owner's thread; Take and GiveBack
// from the I/O threads (they only post to the loop); the authority's calls
// from the control socket's or the window's thread (they post and wait at
// most CallTimeout). The state's lock lives in shared_table.cpp and is
// never held across a call outside it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/cluster/cluster_key.h"
#include "server/cluster/redis_address.h"
#include "server/control/header_operations.h"
#include "server/protocol/shared_limits.h"

struct TClusterOptions {
  TRedisAddress Redis;
  std::string Prefix = "tarnhold:";
  std::string Name;  // the replica's name in `cluster status`
  TClusterKey Key{};
  std::string KeyFile;  // named in the log line of a key that does not fit
  std::string DataFolder;
  std::string Version;
  // The listener's addresses now, for the heartbeat; called on the loop.
  std::function<std::vector<std::string>()> Endpoints;

  std::chrono::milliseconds FlushInterval{100};
  std::chrono::milliseconds BeatInterval{1000};
  std::chrono::milliseconds ConnectTimeout{2000};
  std::chrono::milliseconds ReplyTimeout{3000};
  std::chrono::milliseconds CallTimeout{4000};
  std::chrono::milliseconds RetryFirst{100};
  std::chrono::milliseconds RetryMost{2000};
  size_t MaxGiveBacks = 10000;
};

// How the replica stands, for `tarnhold status` and the tests.
struct TClusterState {
  std::string Redis;  // the URL without its password
  std::string Name;
  bool Connected = false;    // Redis answers and the subscription runs
  bool TableShared = false;  // the table served is Redis's
  std::string Problem;       // why not, in words (empty when both hold)
  uint64_t Seq = 0;          // the last change applied
  int64_t Dropped = 0;       // requests that could not be counted in Redis
};

// The key prefix's channel and key names.
std::string ChangesChannel(const std::string& prefix, int32_t db);

class TSharedTable final : public TSharedLimits, public THeaderAuthority {
 public:
  TSharedTable();
  ~TSharedTable() override;
  TSharedTable(const TSharedTable&) = delete;
  TSharedTable& operator=(const TSharedTable&) = delete;

  // Turns the header table's shared mode on and starts the store thread,
  // which connects at once and keeps trying; returns at once.
  void Start(TClusterOptions options);
  // Answers everything still waiting (takes: Unavailable; calls: failed),
  // closes the connections and ends the thread. The local table stays as it
  // is, shared mode off.
  void Stop();
  bool Running() const;
  TClusterState State() const;
  // True once the table served is Redis's (or `within` passed first).
  bool WaitShared(std::chrono::milliseconds within) const;

  // `tarnhold cluster seed` on a running replica: its live table becomes
  // Redis's (refused when Redis holds one, unless `force`). The outcome's
  // line for the operator in `line`.
  bool Seed(bool force, std::string* line);

  // TSharedLimits
  void Take(const std::string& header, std::function<void(TSharedTake)> done) override;
  void GiveBack(const TSharedTicket& ticket) override;

  // THeaderAuthority
  bool Add(const THeaderFields& header, std::string* why) override;
  bool Modify(int index, const THeaderFields& header, const THeaderFields* located,
              std::string* why) override;
  bool Delete(const std::string& name, std::string* why) override;
  bool Reset(const std::string& name, std::string* why) override;
  bool Replace(std::vector<TFileHeaderData> table, std::string* why) override;
  void Reordered() override;

  struct TStore;

 private:
  std::atomic<std::shared_ptr<TStore>> FStore;
};
