/*
 * Turns Redis replies and channel messages into typed records. DecodeFields splits a netstring
 * text into fields, and the readers above it check the number of fields and convert each number
 * before they hand out a record. Encodings nest: a whole encoded record can be a single field of a
 * message or a single item of a snapshot. ReadMessage unwraps a push and leaves its payload to
 * ReadPayload, while ReadSnapshot and ReadScriptAnswer take command replies. No state is kept
 * between calls, and a failed check gives up the whole result rather than part of it.
 */
#include "server/cluster/shared_records.h"

#include <charconv>
#include <cmath>

namespace {

// A reply item as text: a string or status as it is, an integer in
// decimal; false for anything else.
bool ItemText(const TRedisValue& v, std::string& out) {
  if (const std::string* t = v.AsText()) {
    out = *t;
    return true;
  }
  if (v.Kind == TRedisValue::TKind::Integer) {
    out = std::to_string(v.Integer);
    return true;
  }
  return false;
}

// Ids, sequence numbers of messages and batch numbers of messages start at 1, so 0 is refused.
// Parsing goes through int64_t, which also refuses values above its maximum.
bool ReadId(std::string_view text, uint64_t& id) {
  int64_t v = 0;
  if (!ReadNumber(text, v) || v <= 0) return false;
  id = static_cast<uint64_t>(v);
  return true;
}

// Like ReadId, but 0 is allowed: a snapshot may carry a sequence or batch number of 0.
bool ReadCount(std::string_view text, uint64_t& value) {
  int64_t v = 0;
  if (!ReadNumber(text, v) || v < 0) return false;
  value = static_cast<uint64_t>(v);
  return true;
}

}  // namespace

// The length counts bytes, so a field may itself contain colons or digits. {"ab", "", "x:y"}
// becomes "2:ab0:3:x:y".
std::string EncodeFields(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) {
    out += std::to_string(f.size());
    out += ':';
    out += f;
  }
  return out;
}

// Takes one field per round from the front: "2:ab0:" gives "ab", then an empty field. An empty
// text is valid and gives no fields, so callers must check the count. After a failure `fields` may
// hold those read so far.
bool DecodeFields(std::string_view text, std::vector<std::string>& fields) {
  fields.clear();
  while (!text.empty()) {
    const size_t colon = text.find(':');
    // A length has one to ten digits, which always fits in uint64_t.
    if (colon == std::string_view::npos || colon == 0 || colon > 10) return false;
    uint64_t length = 0;
    const auto r = std::from_chars(text.data(), text.data() + colon, length);
    if (r.ec != std::errc() || r.ptr != text.data() + colon) return false;
    // "0:" is an empty field, but "02:ab" is refused, so a list of fields has just one encoding.
    if (colon > 1 && text[0] == '0') return false;  // one form per length
    text.remove_prefix(colon + 1);
    // Compared with what is left after the colon, so a length that promises too much cannot read
    // past the end.
    if (length > text.size()) return false;
    fields.emplace_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return true;
}

bool ReadNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be the number: "-5" is read, while " 5", "+5", "5x" and values beyond
  // int64_t fail. `value` changes only on success.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  value = v;
  return true;
}

std::string DateText(TDateTime value) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back to the same double,
  // such as "45000.5". That fits easily in 64 bytes, so the result code is not looked at.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

bool ReadDate(const std::string& text, TDateTime& value) {
  if (text.empty()) return false;
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also accepts "inf" and "nan", so a finite value has to be checked for separately.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

std::optional<TSharedRecord> ReadRecord(std::string_view encoded) {
  std::vector<std::string> f;
  if (!DecodeFields(encoded, f) || f.size() != 12) return std::nullopt;
  TSharedRecord r;
  // The numeric fields are checked before any text is moved, so a bad number ends the read early.
  // Limits and counts may be negative here; only the id has to be positive.
  if (!ReadId(f[0], r.Id) || !ReadNumber(f[4], r.Limit) || !ReadNumber(f[5], r.LimitGeneration) ||
      !ReadNumber(f[6], r.Count) || !ReadNumber(f[7], r.Total) || !ReadDate(f[9], r.LastTime))
    return std::nullopt;
  r.Name = std::move(f[1]);
  r.Home = std::move(f[2]);
  r.SealedPassword = std::move(f[3]);
  r.LastFile = std::move(f[8]);
  r.LastIp = std::move(f[10]);
  r.LastAction = std::move(f[11]);
  return r;
}

std::optional<TCounterRecord> ReadCounterRecord(std::string_view encoded) {
  std::vector<std::string> f;
  if (!DecodeFields(encoded, f) || f.size() != 8) return std::nullopt;
  TCounterRecord r;
  // The order differs from ReadRecord: here the limit follows count and total, there it comes
  // before them.
  if (!ReadId(f[0], r.Id) || !ReadNumber(f[1], r.Count) || !ReadNumber(f[2], r.Total) ||
      !ReadNumber(f[3], r.Limit) || !ReadDate(f[5], r.LastTime))
    return std::nullopt;
  r.LastFile = std::move(f[4]);
  r.LastIp = std::move(f[6]);
  r.LastAction = std::move(f[7]);
  return r;
}

// Each payload starts with kind, sequence number and epoch; what follows depends on the kind.
// "5:order1:72:e11:31:1" splits into order, 7, e1, 3, 1, which gives Seq 7, Epoch "e1" and Order
// {3, 1}. A known kind with a wrong number of fields is refused just like an unknown one.
std::optional<TChangeMessage> ReadPayload(std::string_view payload) {
  std::vector<std::string> f;
  if (!DecodeFields(payload, f) || f.size() < 3) return std::nullopt;
  TChangeMessage m;
  if (!ReadId(f[1], m.Seq) || f[2].empty()) return std::nullopt;
  m.Epoch = f[2];
  const std::string& kind = f[0];
  if (kind == "def" && f.size() == 4) {
    // This field is itself a full netstring record, so it is decoded a second time.
    std::optional<TSharedRecord> r = ReadRecord(f[3]);
    if (!r) return std::nullopt;
    m.Kind = TChangeMessage::TKind::Define;
    m.Record = std::move(*r);
  } else if (kind == "del" && f.size() == 4) {
    m.Kind = TChangeMessage::TKind::Delete;
    if (!ReadId(f[3], m.Id)) return std::nullopt;
  } else if (kind == "lim" && f.size() == 5) {
    m.Kind = TChangeMessage::TKind::Limit;
    if (!ReadId(f[3], m.Id) || !ReadNumber(f[4], m.Limit)) return std::nullopt;
  } else if (kind == "order") {
    m.Kind = TChangeMessage::TKind::Order;
    // At least three fields were checked above, so the subtraction cannot wrap. A message without
    // ids gives an empty order.
    m.Order.reserve(f.size() - 3);
    for (size_t i = 3; i < f.size(); ++i) {
      uint64_t id = 0;
      if (!ReadId(f[i], id)) return std::nullopt;
      m.Order.push_back(id);
    }
  } else if (kind == "cnt" && f.size() >= 5) {
    m.Kind = TChangeMessage::TKind::Counters;
    m.Origin = f[3];
    if (m.Origin.empty() || !ReadId(f[4], m.Batch)) return std::nullopt;
    // A batch without any counter record is accepted; its origin and number are still passed on.
    m.Counters.reserve(f.size() - 5);
    for (size_t i = 5; i < f.size(); ++i) {
      std::optional<TCounterRecord> c = ReadCounterRecord(f[i]);
      if (!c) return std::nullopt;
      m.Counters.push_back(std::move(*c));
    }
  } else if (kind == "reload" && f.size() == 3) {
    m.Kind = TChangeMessage::TKind::Reload;
  } else {
    return std::nullopt;
  }
  return m;
}

std::optional<TChangeMessage> ReadMessage(const TRedisValue& push) {
  const std::vector<TRedisValue>* items = push.AsArray();
  // The channel name in the middle item is not compared with anything.
  if (items == nullptr || items->size() != 3 || !(*items)[0].Is("message")) return std::nullopt;
  const TRedisValue& payload = (*items)[2];
  if (payload.Kind != TRedisValue::TKind::String) return std::nullopt;
  return ReadPayload(payload.Text);
}

std::optional<TSnapshot> ReadSnapshot(const TRedisValue& reply) {
  const std::vector<TRedisValue>* items = reply.AsArray();
  if (items == nullptr || items->empty()) return std::nullopt;
  TSnapshot s;
  // Returns a value with Present false, which callers can tell from the std::nullopt of an
  // unreadable answer.
  if (items->size() == 1 && (*items)[0].Is("none")) return s;
  // Five items come first: the word, epoch, sequence number, key check and applied batches.
  // Records start at index 5, so a table without any has exactly five items.
  if (items->size() < 5 || !(*items)[0].Is("table")) return std::nullopt;
  std::string seq, applied;
  std::vector<std::string> pairs;
  if (!ItemText((*items)[1], s.Epoch) || s.Epoch.empty() || !ItemText((*items)[2], seq) ||
      !ItemText((*items)[3], s.KeyCheck) || !ItemText((*items)[4], applied) ||
      !ReadCount(seq, s.Seq) || !DecodeFields(applied, pairs) || pairs.size() % 2 != 0)
    return std::nullopt;
  // Names and batch numbers alternate: "2:r11:4" splits into r1 and 4, giving the pair ("r1", 4).
  // The even count checked above keeps i + 1 in range.
  for (size_t i = 0; i < pairs.size(); i += 2) {
    uint64_t batch = 0;
    if (pairs[i].empty() || !ReadCount(pairs[i + 1], batch)) return std::nullopt;
    s.Applied.emplace_back(pairs[i], batch);
  }
  s.Present = true;
  s.Records.reserve(items->size() - 5);
  for (size_t i = 5; i < items->size(); ++i) {
    const std::string* encoded = (*items)[i].AsText();
    if (encoded == nullptr) return std::nullopt;
    std::optional<TSharedRecord> r = ReadRecord(*encoded);
    if (!r) return std::nullopt;
    s.Records.push_back(std::move(*r));
  }
  return s;
}

// The word is not part of Values, so index 0 is the answer's second item. An index past the end
// gives false.
bool TScriptAnswer::Number(size_t i, int64_t& value) const {
  return i < Values.size() && ReadNumber(Values[i], value);
}

// The items are flattened to text: ["ok", 7] gives Word "ok" and Values {"7"}, and Number(0) then
// reads 7. A nil, an error or a nested array among the items refuses the whole answer. `error` is
// written only on failure.
std::optional<TScriptAnswer> ReadScriptAnswer(const TRedisValue& reply, std::string* error) {
  if (reply.IsError()) {
    if (error != nullptr) *error = reply.Text.substr(0, 200);
    return std::nullopt;
  }
  const std::vector<TRedisValue>* items = reply.AsArray();
  if (items == nullptr || items->empty()) {
    if (error != nullptr) *error = "an answer of the wrong shape (" + reply.Describe() + ")";
    return std::nullopt;
  }
  TScriptAnswer a;
  if (!ItemText((*items)[0], a.Word) || a.Word.empty()) {
    if (error != nullptr) *error = "an answer without its word";
    return std::nullopt;
  }
  for (size_t i = 1; i < items->size(); ++i) {
    std::string text;
    if (!ItemText((*items)[i], text)) {
      if (error != nullptr) *error = "an answer of the wrong shape";
      return std::nullopt;
    }
    a.Values.push_back(std::move(text));
  }
  return a;
}
