/*
 * Connects hiredis's parser and formatter to TRedisValue. Bytes go in through TReplyReader::Feed;
 * Next makes hiredis parse them, and hiredis calls the Create functions below, which build the
 * tree through Attach. The finished root comes back to Next, which takes ownership and moves the
 * value out. FormatCommand covers the opposite direction, and ParseReplies runs the same reader
 * over a single buffer.
 */
#include "server/cluster/redis_reply.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>

namespace {

// The reader builds our values itself, with hiredis's parsing and our own
// objects: an array is never allocated before its items arrive, so a reply
// that announces a billion items costs nothing until the bytes for them
// come (and those are bounded by kMaxPending).
constexpr long long kMaxItems = 1 << 24;

// Puts a parsed value in its place and returns its address, which hiredis keeps as the task's
// object and passes back as the parent of nested items. A root is allocated on its own; children
// live inside their parent's Items, so deleting the root frees the whole tree. hiredis takes a
// nullptr as a failure and stops parsing.
void* Attach(const redisReadTask* task, TRedisValue value) {
  if (task->parent == nullptr) return new TRedisValue(std::move(value));
  auto* parent = static_cast<TRedisValue*>(task->parent->obj);
  // Items come in order; a parent's place never moves while it is being
  // filled, as its own parent takes no item before it is complete.
  if (parent == nullptr || task->idx < 0 || static_cast<size_t>(task->idx) != parent->Items.size())
    return nullptr;
  parent->Items.push_back(std::move(value));
  return &parent->Items.back();
}

void* CreateString(const redisReadTask* task, char* text, size_t length) {
  TRedisValue v;
  v.Kind = task->type == REDIS_REPLY_ERROR    ? TRedisValue::TKind::Error
           : task->type == REDIS_REPLY_STATUS ? TRedisValue::TKind::Status
                                              : TRedisValue::TKind::String;
  // Copied by length, because the text lies in the reader's buffer and may contain zero bytes.
  v.Text.assign(text, length);
  return Attach(task, std::move(v));
}

void* CreateArray(const redisReadTask* task, int items) {
  if (items < 0 || items > kMaxItems) return nullptr;  // the reader reports it
  TRedisValue v;
  v.Kind = TRedisValue::TKind::Array;
  // Reserves for at most 64 items whatever the announced count: a header that promises 1000000
  // still gets room for 64, and the vector grows as items really arrive.
  v.Items.reserve(static_cast<size_t>(std::min(items, 64)));
  return Attach(task, std::move(v));
}

void* CreateInteger(const redisReadTask* task, long long value) {
  return Attach(task, TRedisValue::Int(value));
}

// A default TRedisValue is Nil. Both the null string and the null array of the protocol end up
// here.
void* CreateNil(const redisReadTask* task) {
  return Attach(task, TRedisValue());
}

// hiredis calls this with the root of a reply it gives up, for instance one half built when the
// reader is freed.
void FreeObject(void* root) {
  delete static_cast<TRedisValue*>(root);
}

// Filled by position, so the order must match hiredis's struct.
redisReplyObjectFunctions kFunctions = {CreateString, CreateArray, CreateInteger, CreateNil,
                                        FreeObject};

}  // namespace

TRedisValue TRedisValue::Str(std::string text) {
  TRedisValue v;
  v.Kind = TKind::String;
  v.Text = std::move(text);
  return v;
}

TRedisValue TRedisValue::Int(int64_t value) {
  TRedisValue v;
  v.Kind = TKind::Integer;
  v.Integer = value;
  return v;
}

TRedisValue TRedisValue::Err(std::string text) {
  TRedisValue v;
  v.Kind = TKind::Error;
  v.Text = std::move(text);
  return v;
}

TRedisValue TRedisValue::Stat(std::string text) {
  TRedisValue v;
  v.Kind = TKind::Status;
  v.Text = std::move(text);
  return v;
}

TRedisValue TRedisValue::Arr(std::vector<TRedisValue> items) {
  TRedisValue v;
  v.Kind = TKind::Array;
  v.Items = std::move(items);
  return v;
}

// An error's text is withheld, so code that reads a text cannot mistake an error reply for data.
const std::string* TRedisValue::AsText() const {
  return Kind == TKind::String || Kind == TKind::Status ? &Text : nullptr;
}

bool TRedisValue::AsInteger(int64_t& value) const {
  if (Kind == TKind::Integer) {
    value = Integer;
    return true;
  }
  // A status is refused even when it holds digits.
  if (Kind != TKind::String || Text.empty()) return false;
  int64_t v = 0;
  const char* end = Text.data() + Text.size();
  const auto r = std::from_chars(Text.data(), end, v);
  // The number must fill the whole text: "42" gives 42, while "42 ", "+42" and "4.0" fail, as does
  // a number beyond int64. `value` stays untouched on failure.
  if (r.ec != std::errc() || r.ptr != end) return false;
  value = v;
  return true;
}

const std::vector<TRedisValue>* TRedisValue::AsArray() const {
  return Kind == TKind::Array ? &Items : nullptr;
}

bool TRedisValue::Is(std::string_view text) const {
  const std::string* t = AsText();
  return t != nullptr && *t == text;
}

// Gives a string's kind but not its content, so stored values stay out of the log. An error's text
// is cut at 200 bytes.
std::string TRedisValue::Describe() const {
  switch (Kind) {
    case TKind::Nil:
      return "nil";
    case TKind::Status:
      return "status";
    case TKind::Error:
      // An error names what went wrong; it never holds what was sent.
      return "error \"" + Text.substr(0, 200) + "\"";
    case TKind::Integer:
      return "integer";
    case TKind::String:
      return "string";
    case TKind::Array:
      return "array of " + std::to_string(Items.size());
  }
  return "reply";
}

// Keeps hiredis's types out of the header. As the type is complete only here, the destructor has
// to be defined in this file too.
struct TReplyReader::TState {
  redisReader* Reader = nullptr;
};

TReplyReader::TReplyReader() : FState(std::make_unique<TState>()) {
  // May return nullptr when memory runs out; Feed and Next check for that and report it.
  FState->Reader = redisReaderCreateWithFunctions(&kFunctions);
}

TReplyReader::~TReplyReader() {
  if (FState->Reader != nullptr) redisReaderFree(FState->Reader);
}

bool TReplyReader::Feed(std::string_view bytes, std::string* error) {
  redisReader* r = FState->Reader;
  if (r == nullptr) {
    if (error) *error = "out of memory";
    return false;
  }
  if (redisReaderFeed(r, bytes.data(), bytes.size()) != REDIS_OK) {
    if (error) *error = r->errstr[0] != '\0' ? r->errstr : "the reply cannot be read";
    return false;
  }
  // Counts bytes not parsed yet, so replies already taken by Next do not add up. The check follows
  // the append, so the buffer can pass the limit by one Feed before this refuses.
  if (r->len - r->pos > kMaxPending) {
    if (error) *error = "a reply larger than " + std::to_string(kMaxPending >> 20) + " MiB";
    return false;
  }
  return true;
}

std::optional<TRedisValue> TReplyReader::Next(bool& ok, std::string* error) {
  ok = true;
  redisReader* r = FState->Reader;
  void* reply = nullptr;
  if (r == nullptr || redisReaderGetReply(r, &reply) != REDIS_OK) {
    ok = false;
    if (error) *error = r != nullptr && r->errstr[0] != '\0' ? r->errstr : "protocol error";
    return std::nullopt;
  }
  // No reply and no error means that more bytes are needed; `ok` stays true, which is how callers
  // tell this from a failure.
  if (reply == nullptr) return std::nullopt;
  // hiredis has given up ownership of the root, so it is held here and its emptied shell is
  // deleted on return.
  std::unique_ptr<TRedisValue> v(static_cast<TRedisValue*>(reply));
  return std::move(*v);
}

std::string FormatCommand(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  // Only pointers and lengths are collected, so `args` must stay unchanged until the command is
  // formatted. Explicit lengths let an argument hold spaces, line ends or zero bytes. {"GET", "a"}
  // becomes an array header for 2 items, then "GET" with length 3 and "a" with length 1.
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  char* command = nullptr;
  const int length =
      redisFormatCommandArgv(&command, static_cast<int>(args.size()), argv.data(), lengths.data());
  if (length < 0 || command == nullptr) return {};
  std::string out(command, static_cast<size_t>(length));
  // hiredis allocated the buffer, so hiredis has to release it, after the copy.
  redisFreeCommand(command);
  return out;
}

bool ParseReplies(std::string_view bytes, std::vector<TRedisValue>& replies) {
  TReplyReader reader;
  if (!reader.Feed(bytes)) return false;
  for (;;) {
    bool ok = true;
    std::optional<TRedisValue> v = reader.Next(ok);
    if (!ok) return false;
    // An unfinished reply at the end is not an error: it is left out and the result is still true.
    // Replies parsed before a later failure stay in `replies`.
    if (!v) return true;
    replies.push_back(std::move(*v));
  }
}
