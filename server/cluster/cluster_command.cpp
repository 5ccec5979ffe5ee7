/*
 * Implements the cluster subcommands: AddClusterCommand teaches the parser to fill a TClusterArgs,
 * and RunClusterCommand then checks it and runs Seed or Status, whose result is the exit status.
 * Both share a TRun, which bundles the settings and output streams and opens the Redis connection.
 * Seed first lets a running server do the work, and otherwise gathers the table itself and sends
 * it to Redis in a single script call. Status only reads from Redis and prints what it finds.
 */
#include "server/cluster/cluster_command.h"

#include <sodium.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/datetime.h"
#include "platform/fileinfo.h"
#include "platform/formatsettings.h"
#include "platform/text.h"
#include "server/cluster/cluster_key.h"
#include "server/cluster/cluster_scripts.h"
#include "server/cluster/cluster_setup.h"
#include "server/cluster/redis_link.h"
#include "server/cluster/shared_records.h"
#include "server/control/control_requests.h"
#include "server/storage/header_list_file.h"

const char* const kClusterUsage =
    "Usage: tarnhold cluster seed [--force] [--data-dir DIR] [--config FILE]\n"
    "       tarnhold cluster status [--data-dir DIR] [--config FILE]\n"
    "       (either with --cluster URL, --cluster-password-file FILE,\n"
    "        --cluster-prefix P, --cluster-key-file FILE)\n"
    "\n"
    "Replicas started with --cluster (or the setting \"cluster\") share one\n"
    "header table through Redis.\n"
    "\n"
    "  seed     put the data folder's header list into Redis as the shared\n"
    "           table: through the server running on the folder when there is\n"
    "           one, else from its list file. Refused when Redis holds a table\n"
    "           already, unless --force. Makes the cluster key (cluster.key in\n"
    "           the data folder, or --cluster-key-file) when it is missing:\n"
    "           copy it to every replica, readable by its owner only.\n"
    "  status   show the Redis address, whether a table is there, and which\n"
    "           replicas are connected\n"
    "\n"
    "The settings come from --config FILE, else the data folder's settings\n"
    "file, else /etc/tarnhold/tarnhold.conf; the options above go over them.\n"
    "A password in a URL on the command line can be seen by other users in\n"
    "the process list: keep it in the config file or a password file.\n"
    "Exit status: 0 done, 1 failed, 2 bad usage.\n";

namespace {

// Holds references only, so the arguments, settings and folder passed to RunClusterCommand must
// outlive it.
struct TRun {
  const TClusterArgs& Args;
  const TClusterSettings& Settings;
  const std::string& Folder;
  std::FILE* Out;
  std::FILE* Err;

  int Fail(const std::string& why) const {
    std::fprintf(Err, "tarnhold cluster %s: %s\n", Args.Command.c_str(), why.c_str());
    return 1;
  }
  int Usage(const std::string& why) const {
    std::fprintf(Err, "tarnhold cluster: %s\nTry 'tarnhold cluster --help' for more information.\n",
                 why.c_str());
    return 2;
  }

  // Connected to the cluster's Redis, or the status to exit with.
  std::optional<int> Connect(TRedisClient& redis, TRedisAddress& address) const {
    // A missing cluster address counts as bad usage and exits with 2; the failures after it exit
    // with 1.
    if (Settings.Url.empty())
      return Usage("no cluster is set: give --cluster URL, or \"cluster\" in the settings");
    std::string why;
    if (!ClusterAddress(Settings, address, &why)) return Fail(why);
    // Checked before connecting, because the prefix becomes part of each key name used later.
    if (const std::string p = ClusterPrefixProblem(Settings.Prefix); !p.empty()) return Fail(p);
    if (!redis.Connect(address, &why))
      return Fail("Redis " + address.Shown() + " cannot be reached: " + why);
    // A Redis that wants a password answers every command with an error.
    const std::optional<TRedisValue> pong = redis.Run({"PING"}, &why);
    if (!pong) return Fail("Redis " + address.Shown() + " cannot be reached: " + why);
    if (!pong->Is("PONG"))
      return Fail("Redis " + address.Shown() + " cannot be used: it answered " + pong->Describe() +
                  (address.Password.empty() ? " (no password was given)" : ""));
    // An empty optional means connected; callers return the status when there is one.
    return std::nullopt;
  }

  // The common head of a script call. The \"1\" says that one key name follows, the meta key; the
  // prefix and the channel after it are the script's first two plain arguments, and a caller
  // appends its own behind them.
  std::vector<std::string> Script(TScript script, const TRedisAddress& address) const {
    return {"EVAL",
            ScriptText(script),
            "1",
            Settings.Prefix + "meta",
            Settings.Prefix,
            ChangesChannel(Settings.Prefix, address.Db)};
  }
};

// Tries the sources in a fixed order: a clustered server on the folder does the seeding itself, a
// single server hands over its live table, and the list file is read only when no server runs
// there. A server that is there but cannot be asked ends the command, since its file may lag
// behind its memory.
int Seed(const TRun& r) {
  if (!IsDirectory(r.Folder)) return r.Fail("the data folder " + r.Folder + " does not exist");
  std::vector<TFileHeaderData> table;
  std::string source = "the header list of " + r.Folder;
  {
    TControlledServer::TSeed seed = TControlledServer::TSeed::NoCluster;
    std::string line, error;
    const TControlResult asked = RemoteClusterSeed(r.Folder, r.Args.Force, seed, line, &error);
    // The server belongs to a cluster and has already seeded or refused, so its own line is the
    // answer and nothing is sent to Redis from here.
    if (asked == TControlResult::Done && seed != TControlledServer::TSeed::NoCluster) {
      if (seed == TControlledServer::TSeed::Refused) return r.Fail(line);
      std::fprintf(r.Out, "%s\n", line.c_str());
      return 0;
    }
    if (asked == TControlResult::Done) {
      // A single server runs there: its live table, as it stands.
      if (RemoteSnapshot(r.Folder, table, &error) != TControlResult::Done)
        return r.Fail("the server running on " + r.Folder + " cannot be asked: " + error);
      source = "the server running on " + r.Folder;
    } else if (asked != TControlResult::NoServer) {
      return r.Fail("the server running on " + r.Folder + " cannot be asked: " + error);
    } else {
      THeaderFileRead read = ReadHeaderFile(HeaderListFileName(r.Folder));
      if (!read) return r.Fail("cannot read the header list " + HeaderListFileName(r.Folder));
      table = std::move(read.Records);
    }
  }

  TRedisClient redis;
  TRedisAddress address;
  // Connecting before the key is dealt with means that an unreachable Redis leaves no new key file
  // behind.
  if (const std::optional<int> status = r.Connect(redis, address)) return *status;

  if (sodium_init() < 0) return r.Fail("libsodium cannot start");
  const std::string keyFile = ClusterKeyFile(r.Settings, r.Folder);
  TClusterKey key{};
  std::string why;
  if (PathExists(keyFile)) {
    // A key file that exists but cannot be loaded is an error and is not replaced, because values
    // sealed with the old key could not be opened with a new one.
    if (!LoadClusterKey(keyFile, key, &why)) return r.Fail(why);
  } else {
    if (!CreateClusterKey(keyFile, key, &why)) return r.Fail(why);
    std::fprintf(r.Out,
                 "Made the cluster key %s: copy it to every replica, readable by its owner "
                 "only (docs/cluster.md)\n",
                 keyFile.c_str());
  }

  std::vector<std::string> command = r.Script(TScript::Seed, address);
  // Six values that describe the whole table, in the order the script reads them: the force flag,
  // a random hex string, a known text sealed with the key, the origin of the data, the number of
  // headers and \"0\".
  command.insert(
      command.end(),
      {r.Args.Force ? "1" : "0", RandomHex(8), SealPassword(key, kKeyCheckText),
       "from " + source + " at " + DateTimeToStrFull(Now()), std::to_string(table.size()), "0"});
  uint64_t id = 0;
  // Each header adds eleven values, numbered from 1 in table order, with its password sealed
  // before it leaves this process. Two headers make a command of 6 + 6 + 22 = 34 words. The order
  // and number must match the script. Redis runs a script as one step, so no other client sees a
  // half-written table.
  for (const TFileHeaderData& h : table)
    command.insert(command.end(),
                   {std::to_string(++id), h.Hdr, h.Home, SealPassword(key, h.Password),
                    std::to_string(h.LimitCnt), std::to_string(h.Count), std::to_string(h.Total),
                    h.LastFile, DateText(h.LastTime), h.LastIp, h.LastAction});
  // Failure can show at three levels: no reply at all, a reply that is not a script answer, and an
  // answer whose word is not \"ok\". \"exists\" gets its own message because --force settles it.
  const std::optional<TRedisValue> reply = redis.Run(command, &why);
  if (!reply) return r.Fail("Redis " + address.Shown() + ": " + why);
  const std::optional<TScriptAnswer> answer = ReadScriptAnswer(*reply, &why);
  if (!answer) return r.Fail("Redis " + address.Shown() + " answered " + why);
  if (answer->Word == "exists")
    return r.Fail("Redis " + address.Shown() +
                  " already holds a header table; --force replaces it");
  if (answer->Word != "ok") return r.Fail("Redis " + address.Shown() + " answered " + answer->Word);
  std::fprintf(r.Out, "Shared header table seeded in Redis %s from %s (%zu headers)\n",
               address.Shown().c_str(), source.c_str(), table.size());
  return 0;
}

// A hash reply as name -> value.
std::vector<std::pair<std::string, std::string>> Pairs(const TRedisValue& v) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::vector<TRedisValue>* items = v.AsArray();
  if (items == nullptr) return out;
  for (size_t i = 0; i + 1 < items->size(); i += 2) {
    const std::string* key = (*items)[i].AsText();
    const std::string* value = (*items)[i + 1].AsText();
    if (key != nullptr && value != nullptr) out.emplace_back(*key, *value);
  }
  return out;
}

// Asks for everything the summary needs before printing, so a failure there leaves no half-written
// report on the output.
int Status(const TRun& r) {
  TRedisClient redis;
  TRedisAddress address;
  if (const std::optional<int> status = r.Connect(redis, address)) return *status;
  const std::string& p = r.Settings.Prefix;
  std::string why;
  // A missing key is no error to Redis: the hash and the list then come back as empty and 0, and
  // the missing epoch below is what shows that there is no table.
  const std::optional<TRedisValue> meta = redis.Run({"HGETALL", p + "meta"}, &why);
  const std::optional<TRedisValue> count = redis.Run({"LLEN", p + "order"}, &why);
  const std::optional<TRedisValue> time = redis.Run({"TIME"}, &why);
  const std::optional<TRedisValue> seen =
      redis.Run({"ZRANGE", p + "replicas", "0", "-1", "WITHSCORES"}, &why);
  if (!meta || !count || !time || !seen) return r.Fail("Redis " + address.Shown() + ": " + why);
  // A command can reach Redis and still be answered with an error, for example when a key holds
  // another type; the check above only catches missing replies.
  for (const TRedisValue* v : {&*meta, &*count, &*time, &*seen})
    if (v->IsError()) return r.Fail("Redis " + address.Shown() + " answered " + v->Describe());

  std::fprintf(r.Out, "Redis:    %s, key prefix %s\n", address.Shown().c_str(), p.c_str());
  std::string epoch, seq, seeded;
  for (const auto& [k, v] : Pairs(*meta)) {
    if (k == "epoch") epoch = v;
    if (k == "seq") seq = v;
    if (k == "seeded") seeded = v;
  }
  int64_t headers = 0;
  count->AsInteger(headers);
  if (epoch.empty())
    std::fprintf(r.Out, "Table:    none (tarnhold cluster seed puts one there)\n");
  else
    std::fprintf(r.Out, "Table:    %lld headers, change %s, seeded %s\n",
                 static_cast<long long>(headers), seq.c_str(), PrintableText(seeded).c_str());

  int64_t nowMs = 0;
  if (const std::vector<TRedisValue>* t = time->AsArray(); t != nullptr && t->size() == 2) {
    int64_t s = 0, us = 0;
    // TIME answers with seconds and microseconds: 1700000000 and 250000 give 1700000000250 ms.
    // Taking the time from Redis keeps this machine's clock out of the ages.
    if ((*t)[0].AsInteger(s) && (*t)[1].AsInteger(us)) nowMs = s * 1000 + us / 1000;
  }
  struct TReplica {
    std::string Name;
    int64_t Seen = 0;
  };
  std::vector<TReplica> replicas;
  for (const auto& [name, score] : Pairs(*seen)) {
    int64_t ms = 0;
    // An entry whose score cannot be read as a whole number is left out of both the count and the
    // lists.
    if (ReadNumber(score, ms)) replicas.push_back({name, ms});
  }
  // Connected: a heartbeat within the last five (one a second is sent).
  const auto connected = [nowMs](const TReplica& x) { return nowMs - x.Seen <= 5000; };
  const size_t up = static_cast<size_t>(std::count_if(replicas.begin(), replicas.end(), connected));
  std::fprintf(r.Out, "Replicas: %zu connected\n", up);
  // Two passes over the same list: connected replicas first, then the others under a heading that
  // is printed only if there is at least one.
  for (bool wanted : {true, false}) {
    bool first = true;
    for (const TReplica& x : replicas) {
      if (connected(x) != wanted) continue;
      if (!wanted && first) std::fprintf(r.Out, "Not connected (seen in the last day):\n");
      first = false;
      std::string line = "  " + x.Name;
      // One more query for each replica. If it fails or the details do not decode to exactly five
      // fields, the line still shows the name and the age.
      const std::optional<TRedisValue> info =
          redis.Run({"HGET", p + "replica:" + x.Name, "info"}, &why);
      std::vector<std::string> f;
      if (info && info->AsText() != nullptr && DecodeFields(*info->AsText(), f) && f.size() == 5)
        line += "  pid " + f[0] + "  " + f[1] + "  " + (f[4] == "shared" ? "shared" : "own") +
                " table  " + (f[2].empty() ? "not listening" : f[2]) + "  " + f[3];
      const double ago = static_cast<double>(nowMs - x.Seen) / 1000.0;
      char when[64];
      // A heartbeat stored after TIME was read would give a negative age, so it is shown as 0.0.
      std::snprintf(when, sizeof when, "  seen %.1f s ago", ago < 0 ? 0.0 : ago);
      std::fprintf(r.Out, "%s%s\n", PrintableText(line).c_str(), when);
    }
  }
  return 0;
}

}  // namespace

CLI::App* AddClusterCommand(CLI::App& program, TClusterArgs& a) {
  CLI::App* cluster = program.add_subcommand("cluster");
  // Called without arguments, this removes the library's built-in help flag, so that --help merely
  // sets a.Help and RunClusterCommand prints the text on the stream it was given.
  cluster->set_help_flag();
  cluster->add_flag("-h,--help", a.Help);
  // Options a subcommand does not know are passed up to its parent, so --force works after
  // \"seed\" as well as before it.
  cluster->fallthrough();
  // Leftover words do not make the parser fail.
  cluster->allow_extras();
  cluster->add_flag("--force", a.Force);
  for (const char* name : {"seed", "status", "help"}) {
    CLI::App* command = cluster->add_subcommand(name);
    command->set_help_flag();
    command->fallthrough();
    command->allow_extras();
    const std::string word = name;
    // The word is captured by value because the loop variable is gone by the time of parsing; `a`
    // is captured by reference and must live until then.
    command->preparse_callback([&a, word](std::size_t) { a.Command = word; });
  }
  return cluster;
}

int RunClusterCommand(const TClusterArgs& a, const TClusterSettings& settings,
                      const std::string& dataFolder, std::FILE* out, std::FILE* err) {
  const TRun r{a, settings, dataFolder, out, err};
  // Help comes before the other checks, so it succeeds even next to a wrong option.
  if (a.Help || a.Command == "help") {
    std::fputs(kClusterUsage, out);
    return 0;
  }
  if (!a.MissingValue.empty()) return r.Usage(a.MissingValue + " needs a value");
  if (!a.Unknown.empty())
    return r.Usage((a.Unknown[0] == '-' ? "unknown option " : "unknown command ") + a.Unknown);
  if (a.Command.empty()) {
    std::fputs(kClusterUsage, err);
    return 2;
  }
  if (a.Force && a.Command != "seed") return r.Usage("--force belongs to seed");
  // With help dealt with above, \"status\" is the only other word the parser stores.
  return a.Command == "seed" ? Seed(r) : Status(r);
}
