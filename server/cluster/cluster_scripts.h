// Cluster: the Lua scripts every change of the shared table runs as, one
// atomic step each in Redis (docs/cluster.md, "The Lua scripts").
//
// Every script is called with KEYS[1] = PREFIX.."meta", ARGV[1] = the
// prefix, ARGV[2] = the changes channel, then its own arguments; each
// change it makes is published on the channel with the next sequence
// number. Constant texts; any thread.
#pragma once

#include <array>
#include <string>

enum class TScript {
  Snapshot,  // (none)
  Seed,      // force epoch keycheck seeded lastid, n, n pairs (incarnation batch), then per
             // header 11 fields
  Add,       // epoch name home pass limit
  Modify,    // epoch id name newname home pass limitchanged limit
  Delete,    // epoch id name
  Reset,     // epoch id
  Order,     // epoch ids...
  Import,    // epoch, then per header 10 fields
  Take,      // epoch id
  GiveBack,  // epoch id lgen
  Batch,     // epoch incarnation batch, then per header 8 fields
  Beat,      // name info incarnation
};
inline constexpr size_t kScriptCount = 12;

// The script's name for log lines, and its text.
const char* ScriptName(TScript script);
const std::string& ScriptText(TScript script);
