// Cluster: the Redis protocol as the replicas speak it. hiredis parses
// every reply (its reader) and writes every command (its formatter); what
// it parses becomes a TRedisValue at once, a tree of plain values that the
// code reading it checks at every step (TRedisValue's accessors answer
// nullptr or false for any other shape), so a Redis that answers something
// unexpected is a failed exchange, never a crash.
//
// Any thread; a reader belongs to one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TRedisValue {
  enum class TKind { Nil, Status, Error, Integer, String, Array };
  TKind Kind = TKind::Nil;
  int64_t Integer = 0;
  std::string Text;  // Status, Error and String
  std::vector<TRedisValue> Items;

  static TRedisValue Str(std::string text);
  static TRedisValue Int(int64_t value);
  static TRedisValue Err(std::string text);
  static TRedisValue Arr(std::vector<TRedisValue> items);
  static TRedisValue Stat(std::string text);

  bool IsError() const { return Kind == TKind::Error; }
  bool IsNil() const { return Kind == TKind::Nil; }
  // The text of a bulk string or a status; nullptr for any other kind.
  const std::string* AsText() const;
  // An integer, or a bulk string that holds only a decimal integer (Redis
  // answers HGET and Lua's numbers as either).
  bool AsInteger(int64_t& value) const;
  // The items of an array; nullptr for any other kind.
  const std::vector<TRedisValue>* AsArray() const;
  // A status or string equal to `text`.
  bool Is(std::string_view text) const;
  // A short description for a log line: the kind, and an error's text.
  std::string Describe() const;
};

// Bytes from Redis in, whole replies out.
class TReplyReader {
 public:
  TReplyReader();
  ~TReplyReader();
  TReplyReader(const TReplyReader&) = delete;
  TReplyReader& operator=(const TReplyReader&) = delete;

  // Replies larger than this (in bytes still to be parsed) end the
  // connection rather than the process's memory.
  static constexpr size_t kMaxPending = 256u << 20;

  // False when the bytes are no Redis protocol (then nothing more can be
  // read from this connection); `error` says why.
  bool Feed(std::string_view bytes, std::string* error = nullptr);
  // The next whole reply, if one is there; false in `ok` (with `error`)
  // when what is there cannot be parsed.
  std::optional<TRedisValue> Next(bool& ok, std::string* error = nullptr);

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// One command in the protocol's form (an array of bulk strings).
std::string FormatCommand(const std::vector<std::string>& args);

// Every reply in `bytes`, parsed as a connection would (for tests and the
// fuzz target); false when the bytes are no protocol.
bool ParseReplies(std::string_view bytes, std::vector<TRedisValue>& replies);
