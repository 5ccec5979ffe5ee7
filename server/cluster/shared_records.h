// Cluster: what the Lua scripts answer and publish, read into plain
// records. Fields travel in netstring form ("LEN:BYTES", one after the
// other), so no name, file name or address can break a message. Every
// reader here checks every step and answers nothing (std::nullopt) for any
// other shape: a Redis, or a stranger publishing on the channel, that sends
// something unexpected costs a reload, never a crash or a half-applied
// change.
//
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/datetime.h"
#include "server/cluster/redis_reply.h"

// Fields in netstring form, and back (false for anything else).
std::string EncodeFields(const std::vector<std::string>& fields);
bool DecodeFields(std::string_view text, std::vector<std::string>& fields);

// A double as the scripts carry it (shortest form that reads back exactly).
std::string DateText(TDateTime value);
bool ReadDate(const std::string& text, TDateTime& value);

// One header as Redis holds it; its password still sealed.
struct TSharedRecord {
  uint64_t Id = 0;
  std::string Name;
  std::string Home;
  std::string SealedPassword;
  int64_t Limit = -1;
  int64_t LimitGeneration = 0;
  int64_t Count = 0;
  int64_t Total = 0;
  std::string LastFile;
  TDateTime LastTime = 0;
  std::string LastIp;
  std::string LastAction;
};
// A record as the scripts encode it: id name home pass limit lgen count
// total lastfile lasttime lastip lastaction.
std::optional<TSharedRecord> ReadRecord(std::string_view encoded);

// A header's figures after a counter batch: id count total limit lastfile
// lasttime lastip lastaction.
struct TCounterRecord {
  uint64_t Id = 0;
  int64_t Count = 0;
  int64_t Total = 0;
  int64_t Limit = -1;
  std::string LastFile;
  TDateTime LastTime = 0;
  std::string LastIp;
  std::string LastAction;
};
std::optional<TCounterRecord> ReadCounterRecord(std::string_view encoded);

// One message of the changes channel.
struct TChangeMessage {
  enum class TKind { Define, Delete, Counters, Limit, Order, Reload };
  TKind Kind = TKind::Reload;
  uint64_t Seq = 0;
  std::string Epoch;
  TSharedRecord Record;                  // Define
  uint64_t Id = 0;                       // Delete, Limit
  int64_t Limit = -1;                    // Limit
  std::vector<uint64_t> Order;           // Order
  std::string Origin;                    // Counters: the replica process that sent the batch
  uint64_t Batch = 0;                    // Counters: its number
  std::vector<TCounterRecord> Counters;  // Counters
};
// A message as the subscription delivers it: ["message", channel, payload].
std::optional<TChangeMessage> ReadMessage(const TRedisValue& push);
// The payload alone.
std::optional<TChangeMessage> ReadPayload(std::string_view payload);

// The table as the snapshot script answers it.
struct TSnapshot {
  bool Present = false;  // false: Redis holds no table
  std::string Epoch;
  uint64_t Seq = 0;
  std::string KeyCheck;  // the sealed check text
  // Per replica process: the last of its counter batches Redis applied.
  std::vector<std::pair<std::string, uint64_t>> Applied;
  std::vector<TSharedRecord> Records;
};
std::optional<TSnapshot> ReadSnapshot(const TRedisValue& reply);

// A script's answer: its first item, a word ("ok", "exists", "epoch", ...),
// and the rest as texts; nothing for any other shape (an error reply
// included: `error` then has its text).
struct TScriptAnswer {
  std::string Word;
  std::vector<std::string> Values;
  // Values[i] as a whole number; false when it is none.
  bool Number(size_t i, int64_t& value) const;
};
std::optional<TScriptAnswer> ReadScriptAnswer(const TRedisValue& reply,
                                              std::string* error = nullptr);

// A whole number of text; false for anything else.
bool ReadNumber(std::string_view text, int64_t& value);
