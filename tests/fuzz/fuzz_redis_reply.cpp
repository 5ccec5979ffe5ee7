// What a Redis, or anyone publishing on the cluster's channel, can send a
// replica: any bytes as replies, each read as every reply the replica reads
// (the snapshot, a script's answer, a message), and any bytes as a
// message's payload. Nothing may crash; whatever is taken holds what its
// reader promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/cluster/redis_reply.h"
#include "server/cluster/shared_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<TRedisValue> replies;
  ParseReplies(bytes, replies);
  for (const TRedisValue& r : replies) {
    if (const auto s = ReadSnapshot(r); s && s->Present) {
      if (s->Epoch.empty()) std::abort();
      for (const TSharedRecord& rec : s->Records)
        if (rec.Id == 0) std::abort();
    }
    if (const auto a = ReadScriptAnswer(r); a && a->Word.empty()) std::abort();
    if (const auto m = ReadMessage(r); m && (m->Seq == 0 || m->Epoch.empty())) std::abort();
  }
  if (const auto m = ReadPayload(bytes)) {
    if (m->Seq == 0 || m->Epoch.empty()) std::abort();
    if (m->Kind == TChangeMessage::TKind::Counters && (m->Origin.empty() || m->Batch == 0))
      std::abort();
  }
  // Fields that decode encode back to the same bytes: one form per list.
  std::vector<std::string> fields;
  if (DecodeFields(bytes, fields) && EncodeFields(fields) != bytes) std::abort();
  return 0;
}
