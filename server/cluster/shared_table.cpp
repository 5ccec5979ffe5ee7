/*
 * Keeps the local header table in step with one held in Redis, and sends this replica's takes,
 * edits and counters there. One loop thread owns the connections and the table's progress; other
 * threads post work to it, and blocking calls wait on a box the loop fills. Once connected, the
 * loop reads a snapshot, then applies published changes by sequence number, and reads a new
 * snapshot when a number or the epoch does not fit. Counters travel in numbered batches, one at a
 * time, so a batch cut off with its connection can be checked against the snapshot and sent again.
 */
#include "server/cluster/shared_table.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "server/cluster/cluster_scripts.h"
#include "server/cluster/redis_link.h"
#include "server/cluster/shared_records.h"
#include "server/metrics/server_metrics.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"

// The subscription and the scripts must use the same name, so both take it from here. With prefix
// "th:" and database 2 it is "th:changes:2".
std::string ChangesChannel(const std::string& prefix, int32_t db) {
  // Channels are one namespace for every database of a Redis: the number
  // keeps two clusters on two databases apart.
  return prefix + "changes:" + std::to_string(db);
}

namespace {

using Clock = std::chrono::steady_clock;

// Stops at the nearest end of the 32-bit range instead of wrapping: 3000000000 becomes 2147483647,
// not a negative limit.
int32_t Clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// What a blocking call from outside the loop gets back.
struct TCallBox {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::optional<TScriptAnswer> Answer;
  std::string Why;

  void Finish(std::optional<TScriptAnswer> answer, std::string why) {
    std::lock_guard hold(Lock);
    // The first result stands. The waiting thread may already be reading it, so a later one must
    // not replace it.
    if (Finished) return;
    Finished = true;
    Answer = std::move(answer);
    Why = std::move(why);
    Done.notify_all();
  }
};

}  // namespace

// Handlers and timers capture a shared_ptr to the store, so it stays alive until the last of them
// has run, even after Stop has let go of it.
struct TSharedTable::TStore : std::enable_shared_from_this<TStore> {
  // Connect moves Down to Connecting, both links being ready moves that to Loading, and the
  // snapshot decides between Joined and NoTable. A reload goes from Joined or NoTable back to
  // Loading, and a failure leads from any phase to Down. NoTable also covers a table that is
  // present but that this replica's key cannot open.
  enum class TPhase { Down, Connecting, Loading, Joined, NoTable };

  // Filled before the loop thread starts and not changed afterwards, which is why other threads
  // read it, Shown and Channel without the lock.
  TClusterOptions O;
  std::string Shown;
  std::string Channel;
  std::string Incarnation;  // this process: its counter batches are known by it
  asio::io_context Loop{1};
  // Keeps Loop.run() from returning while nothing is queued; Stop resets it so the thread can end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
  std::thread Thread;
  asio::steady_timer FlushTimer{Loop};
  asio::steady_timer BeatTimer{Loop};
  asio::steady_timer RetryTimer{Loop};

  // What other threads may read or do, under Lock.
  mutable std::mutex Lock;
  mutable std::condition_variable PublicChanged;
  bool Accepting = false;
  TClusterState Public;

  // The loop's own, touched on its thread only.
  TPhase Phase = TPhase::Down;
  // Handlers remember the value they were made under and do nothing once it differs, so a late
  // reply from an old connection cannot touch the state of a new one. Down raises it too, not just
  // Connect.
  uint64_t Generation = 0;  // one per connection attempt
  std::shared_ptr<TRedisLink> Cmd;
  std::shared_ptr<TRedisLink> Sub;
  bool CmdUp = false;
  bool SubUp = false;
  std::array<std::string, kScriptCount> Sha;
  // Kept when the connection or the table is lost: the next snapshot is compared with it, and Seed
  // can write the table back under the same epoch. Empty until a table has been loaded.
  std::string Epoch;  // of the table loaded last
  uint64_t Seq = 0;   // the last change applied
  std::vector<TChangeMessage> Buffered;
  // Replaced by each snapshot that loads and raised by each counter message. Seed writes it back
  // to Redis along with the figures.
  std::map<std::string, uint64_t> SeenBatches;  // per process: the last batch counted here
  uint64_t BatchNo = 0;
  // Set from the flush that took the batch until its own message comes back on the channel or a
  // snapshot settles it. Batch keeps the contents all that time so they can be sent again under
  // the same BatchNo.
  bool BatchInFlight = false;
  std::vector<TUnsentChange> Batch;
  // Tickets that could not be returned at once; they are sent after the next successful load.
  std::deque<TSharedTicket> GiveBacks;
  // Keyed by the sequence number a blocking call waits for. A multimap, so several callers may
  // wait for the same number, and the lowest is always first.
  std::multimap<uint64_t, std::function<void()>> SeqWaiters;
  std::chrono::milliseconds Retry{100};
  bool EverConnected = false;
  bool ToldDown = false;
  bool ToldNoTable = false;
  std::string DownWhy;
  std::string Refusal;  // a table this replica cannot take (its key)
  std::string RefusedEpoch;
  int64_t Dropped = 0;
  // The part of Dropped that no log line has mentioned yet.
  int64_t DroppedUntold = 0;
  Clock::time_point DroppedToldAt{};
  Clock::time_point BadToldAt{};
  bool Stopping = false;

  // ---- threads outside the loop ----

  bool Post(std::function<void()> work) {
    // The check and the post happen under one lock, and Stop clears Accepting under the same lock.
    // Accepted work is therefore queued before Stop posts its own closing step, and none is added
    // by this way afterwards.
    std::lock_guard hold(Lock);
    if (!Accepting) return false;
    asio::post(Loop, std::move(work));
    return true;
  }

  // Runs `script` with the arguments `args` makes on the loop, and waits
  // (at most CallTimeout) for its answer; with `seen`, also for the change
  // to have come back to the local table.
  std::optional<TScriptAnswer> Call(TScript script, std::function<std::vector<std::string>()> args,
                                    bool seen, std::string* why) {
    auto box = std::make_shared<TCallBox>();
    auto self = shared_from_this();
    const bool posted = Post([this, self, box, script, args, seen] {
      // Seed is the one script let through without a joined table, since it is what creates one.
      if (Phase != TPhase::Joined && !(script == TScript::Seed && Phase == TPhase::NoTable))
        return box->Finish(std::nullopt, NotJoinedWhy());
      // The arguments are built here, on the loop, because they read Epoch, which belongs to this
      // thread. Building them in the caller would race with a reload.
      Eval(script, args(), [this, self, box, seen](const TRedisValue* reply) {
        if (reply == nullptr)
          return box->Finish(std::nullopt, "the connection to Redis " + Shown + " was lost");
        std::string error;
        std::optional<TScriptAnswer> answer = ReadScriptAnswer(*reply, &error);
        if (!answer) return box->Finish(std::nullopt, "Redis answered " + error);
        int64_t seq = 0;
        // The first number of an "ok" answer is the change's sequence number. If it is 41 while
        // the local table stands at 40, the box is filled when message 41 has been applied, so the
        // caller sees its own change locally on return.
        if (seen && answer->Word == "ok" && answer->Number(0, seq) && seq > 0) {
          WaitSeq(static_cast<uint64_t>(seq), [box, answer] { box->Finish(answer, {}); });
          return;
        }
        // The script was sent with an outdated epoch. The caller gets that answer now, and the
        // reload lets a later try work with the current table.
        if (answer->Word == "epoch") Reload();
        box->Finish(std::move(answer), {});
      });
    });
    if (!posted) {
      if (why) *why = "the cluster is stopping";
      return std::nullopt;
    }
    std::unique_lock hold(box->Lock);
    if (!box->Done.wait_for(hold, O.CallTimeout, [&] { return box->Finished; })) {
      if (why) *why = "Redis " + Shown + " gave no answer in time";
      return std::nullopt;
    }
    if (!box->Answer && why) *why = box->Why;
    return box->Answer;
  }

  // ---- the loop ----

  std::string NotJoinedWhy() const {
    // Goes first because a refused table also leaves the phase at NoTable, and the advice to seed
    // would then be the wrong one.
    if (!Refusal.empty()) return Refusal;
    if (Phase == TPhase::NoTable)
      return "Redis " + Shown + " holds no header table; seed it with: tarnhold cluster seed";
    if (Phase == TPhase::Loading || Phase == TPhase::Connecting)
      return "the shared table is being loaded from Redis " + Shown + "; try again";
    return "Redis " + Shown + " cannot be reached" + (DownWhy.empty() ? "" : " (" + DownWhy + ")");
  }

  // Copies the loop's state into Public, where State and WaitShared read it under Lock. It has to
  // follow each phase change, or those two go on showing the old phase.
  void Publish() {
    const bool connected =
        Phase == TPhase::Joined || Phase == TPhase::NoTable || Phase == TPhase::Loading;
    {
      std::lock_guard hold(Lock);
      Public.Redis = Shown;
      Public.Name = O.Name;
      Public.Connected = connected;
      Public.TableShared = Phase == TPhase::Joined;
      Public.Problem = Phase == TPhase::Joined ? std::string() : NotJoinedWhy();
      Public.Seq = Seq;
      Public.Dropped = Dropped;
    }
    PublicChanged.notify_all();
    metrics::SetClusterConnected(connected ? 1 : 0);
  }

  // The command names one key, the meta key; the prefix and the channel are the first two plain
  // arguments, so a script's own arguments start at the third. The handler gets null when there is
  // no usable answer.
  void Eval(TScript script, std::vector<std::string> args, TRedisLink::TReplyHandler handler) {
    std::vector<std::string> command = {
        "EVALSHA", Sha[static_cast<size_t>(script)], "1", O.Prefix + "meta", O.Prefix, Channel};
    command.insert(command.end(), std::make_move_iterator(args.begin()),
                   std::make_move_iterator(args.end()));
    if (!Cmd) {
      // Posted rather than called, so a handler never runs inside the function that asked for the
      // script, whether or not there is a connection.
      asio::post(Loop, [handler = std::move(handler)] { handler(nullptr); });
      return;
    }
    auto self = shared_from_this();
    const uint64_t gen = Generation;
    Cmd->Send(command, [this, self, gen, handler = std::move(handler)](const TRedisValue* reply) {
      // Scripts flushed from Redis: a new connection loads them again.
      if (reply != nullptr && reply->IsError() && reply->Text.rfind("NOSCRIPT", 0) == 0) {
        // The handler is answered before Down runs, so its caller is told in any case; Down then
        // raises Generation and the reconnect loads the scripts anew.
        handler(nullptr);
        if (gen == Generation) Down("Redis lost the scripts");
        return;
      }
      handler(reply);
    });
  }

  void Connect() {
    if (Stopping) return;
    Phase = TPhase::Connecting;
    const uint64_t gen = ++Generation;
    CmdUp = SubUp = false;
    auto self = shared_from_this();
    Cmd = TRedisLink::Create(Loop);
    // A second connection, because Redis accepts only a few commands on one that has subscribed,
    // so scripts cannot run there.
    Sub = TRedisLink::Create(Loop);
    for (const auto& link : {Cmd, Sub}) {
      link->ConnectTimeout = O.ConnectTimeout;
      link->ReplyTimeout = O.ReplyTimeout;
      link->OnFailure = [this, self, gen](const std::string& why) {
        if (gen == Generation) Down(why);
      };
    }
    Sub->OnPush = [this, self, gen](TRedisValue message) {
      if (gen == Generation) OnPush(message);
    };
    Cmd->Connect(O.Redis.Host, O.Redis.Port, [this, self, gen](const std::string& error) {
      if (gen != Generation) return;
      if (!error.empty()) return Down(error);
      PrepareCommands(gen);
    });
    Sub->Connect(O.Redis.Host, O.Redis.Port, [this, self, gen](const std::string& error) {
      if (gen != Generation) return;
      if (!error.empty()) return Down(error);
      PrepareSubscription(gen);
    });
    Publish();
  }

  // A reply handler that goes on only with an answer `good` accepts, for
  // this connection; anything else takes the connection down with `what`.
  TRedisLink::TReplyHandler Expect(uint64_t gen, std::string what,
                                   std::function<bool(const TRedisValue&)> good,
                                   std::function<void(const TRedisValue&)> then = {}) {
    auto self = shared_from_this();
    return [this, self, gen, what, good, then](const TRedisValue* reply) {
      // A null or outdated reply is passed over: acting on it could take down the connection that
      // came after.
      if (gen != Generation || reply == nullptr) return;
      if (!good(*reply)) return Down(what + " (" + reply->Describe() + ")");
      if (then) then(*reply);
    };
  }

  void Authenticate(const std::shared_ptr<TRedisLink>& link, uint64_t gen) {
    if (O.Redis.Password.empty()) return;
    std::vector<std::string> auth = {"AUTH"};
    // Redis takes AUTH with a password alone or with user and password, so the user is left out
    // when none is set.
    if (!O.Redis.User.empty()) auth.push_back(O.Redis.User);
    auth.push_back(O.Redis.Password);
    link->Send(auth, Expect(gen, "Redis refused the password",
                            [](const TRedisValue& r) { return r.Is("OK"); }));
  }

  void PrepareCommands(uint64_t gen) {
    Authenticate(Cmd, gen);
    if (O.Redis.Db != 0)
      Cmd->Send({"SELECT", std::to_string(O.Redis.Db)},
                Expect(gen, "Redis refused database " + std::to_string(O.Redis.Db),
                       [](const TRedisValue& r) { return r.Is("OK"); }));
    // The commands are sent without waiting for one another. Redis handles one connection's
    // commands in order, so AUTH and SELECT take effect before the scripts are loaded.
    for (size_t i = 0; i < kScriptCount; ++i) {
      const TScript script = static_cast<TScript>(i);
      Cmd->Send({"SCRIPT", "LOAD", ScriptText(script)},
                Expect(
                    gen, std::string("Redis refused the script ") + ScriptName(script),
                    [](const TRedisValue& r) {
                      // SCRIPT LOAD answers with the script's SHA1 as 40 hex characters, the name
                      // EVALSHA needs.
                      return r.Kind == TRedisValue::TKind::String && r.Text.size() == 40;
                    },
                    [this, i, gen](const TRedisValue& r) {
                      Sha[i] = r.Text;
                      // Replies come in the order of the commands, so the last script's reply
                      // means the earlier ones are in as well. Had one been refused, Down would
                      // have changed Generation and this handler would not run.
                      if (i + 1 == kScriptCount) {
                        CmdUp = true;
                        MaybeLoad(gen);
                      }
                    }));
    }
  }

  void PrepareSubscription(uint64_t gen) {
    // No SELECT follows here: channels do not belong to a database, and the number is already part
    // of the channel's name.
    Authenticate(Sub, gen);
    Sub->Send({"SUBSCRIBE", Channel}, Expect(
                                          gen, "Redis refused the subscription",
                                          [this](const TRedisValue& r) {
                                            const std::vector<TRedisValue>* items = r.AsArray();
                                            return items != nullptr && items->size() == 3 &&
                                                   (*items)[0].Is("subscribe") &&
                                                   (*items)[1].Is(Channel);
                                          },
                                          [this, gen](const TRedisValue&) {
                                            SubUp = true;
                                            MaybeLoad(gen);
                                          }));
  }

  void MaybeLoad(uint64_t gen) {
    // The snapshot must wait for the subscription. Read earlier, it would miss a change published
    // between the two, and nothing in Buffered would fill that hole.
    if (gen == Generation && CmdUp && SubUp) Load();
  }

  // Reads the whole table; messages meanwhile wait in Buffered.
  void Load() {
    Phase = TPhase::Loading;
    auto self = shared_from_this();
    const uint64_t gen = Generation;
    Eval(TScript::Snapshot, {}, [this, self, gen](const TRedisValue* reply) {
      if (gen != Generation || reply == nullptr) return;
      OnSnapshot(*reply);
    });
  }

  // The table changed in a way only a new snapshot tells (a gap in the
  // sequence, another epoch, a reload message).
  void Reload() {
    // Does nothing while a load is already running or there is no connection, so several signs of
    // the same gap lead to one snapshot.
    if (Phase == TPhase::Joined || Phase == TPhase::NoTable) Load();
  }

  void OnSnapshot(const TRedisValue& reply) {
    std::optional<TSnapshot> snapshot = ReadSnapshot(reply);
    if (!snapshot) return Down("Redis answered the snapshot with " + reply.Describe());
    const bool firstContact = !EverConnected;
    // Read before the two flags below are changed; it picks the log line for a table that is back
    // after an outage.
    const bool back = ToldDown && EverConnected;
    EverConnected = true;
    ToldDown = false;
    DownWhy.clear();
    // Reset only once a snapshot could be read. A Redis that accepts connections but fails before
    // that point keeps getting longer pauses.
    Retry = O.RetryFirst;
    if (!snapshot->Present) {
      Phase = TPhase::NoTable;
      Refusal.clear();
      Buffered.clear();
      if (!ToldNoTable)
        AddLog("Cluster: Redis " + Shown +
                   " holds no header table; this replica serves its own until one is seeded "
                   "(tarnhold cluster seed)",
               TLogLevel::Warning);
      ToldNoTable = true;
      // Callers waiting for a sequence number would otherwise sit until their time-out, since no
      // table is there to reach it.
      ResolveAllWaiters();
      Publish();
      Beat();  // seen as connected at once, not at the next heartbeat
      return;
    }
    const bool wasWithout = ToldNoTable;
    ToldNoTable = false;
    std::vector<TSharedHeader> headers;
    headers.reserve(snapshot->Records.size());
    std::string check;
    // Tests the key even when the table has no records, where opening the passwords would prove
    // nothing.
    bool opened = OpenPassword(O.Key, snapshot->KeyCheck, check) && check == kKeyCheckText;
    for (const TSharedRecord& r : snapshot->Records) {
      // All records have to open before any reaches the local table, so a wrong key leaves that
      // table as it was instead of half replaced.
      if (!opened) break;
      TSharedHeader h;
      opened = Shared(r, h);
      headers.push_back(std::move(h));
    }
    if (!opened) {
      const std::string why = "the cluster key " + O.KeyFile +
                              " does not open the shared table of Redis " + Shown +
                              " (is it the same file on every replica?)";
      // The same refusal is logged once, though each reconnect may come through here again.
      if (Refusal != why)
        AddLog("Cluster: " + why + "; this replica serves its own table", TLogLevel::Error);
      Refusal = why;
      // Remembered so that heartbeats and messages of this same table do not start one load after
      // another; only another epoch or a reload message does.
      RefusedEpoch = snapshot->Epoch;
      // Connected, but not joined: the next seed or a corrected key file
      // (at the next start) changes that.
      Phase = TPhase::NoTable;
      Buffered.clear();
      Publish();
      Beat();
      return;
    }
    Refusal.clear();
    RefusedEpoch.clear();
    // Must be worked out before Epoch is overwritten below.
    const bool sameTable = !Epoch.empty() && snapshot->Epoch == Epoch;
    SeenBatches.clear();
    for (const auto& [origin, batch] : snapshot->Applied) SeenBatches[origin] = batch;
    TInFlight inFlight = TInFlight::Confirmed;
    if (BatchInFlight) {
      // Suppose batch 7 is under way. If the snapshot names 7 for this process, its figures
      // already hold the batch. If it names 6 and the epoch is the same, the batch is kept and
      // sent again as 7. If the epoch is another, Redis has no record of the batch in this table,
      // and LoadSharedTable is told to take its counts back.
      const auto it = SeenBatches.find(Incarnation);
      if (it != SeenBatches.end() && it->second >= BatchNo)
        inFlight = TInFlight::Confirmed;
      else
        inFlight = sameTable ? TInFlight::Keep : TInFlight::Return;
    }
    CountDropped(LoadSharedTable(std::move(headers), sameTable, inFlight));
    // Either the snapshot holds the batch or the local table has been told to take it back, so
    // sending it again would count it twice.
    if (inFlight != TInFlight::Keep) {
      BatchInFlight = false;
      Batch.clear();
    }
    Epoch = snapshot->Epoch;
    Seq = snapshot->Seq;
    Phase = TPhase::Joined;
    const std::string count = std::to_string(snapshot->Records.size()) + " headers";
    if (firstContact)
      AddLog("Cluster: joined Redis " + Shown + " as " + O.Name + " (" + count + ")");
    else if (back)
      AddLog("Cluster: Redis " + Shown + " is back (" + count +
             "); the counts that waited are being sent");
    else if (wasWithout)
      AddLog("Cluster: Redis " + Shown + " holds a header table again (" + count +
             "); this replica serves it, the counts that waited are being sent");
    // Changes that came while the snapshot was read: those it holds are
    // skipped by their number.
    std::vector<TChangeMessage> waiting;
    waiting.swap(Buffered);
    for (size_t i = 0; i < waiting.size(); ++i) {
      // A message just handled may have started a new load. The rest go back to Buffered in their
      // order, to be checked against that newer snapshot.
      if (Phase != TPhase::Joined) {
        Buffered.insert(Buffered.end(), std::make_move_iterator(waiting.begin() + i),
                        std::make_move_iterator(waiting.end()));
        break;
      }
      Handle(waiting[i]);
    }
    if (Phase != TPhase::Joined) return Publish();
    // Comes after the buffered messages because one of them may have been the batch's own echo,
    // which clears BatchInFlight and makes sending it again needless.
    if (BatchInFlight) SendBatch();
    // Needs the new Epoch, since tickets of another table are thrown away there.
    SendGiveBacks();
    ResolveWaiters();
    Publish();
    Beat();
  }

  // A record with its password opened; false when the key does not open it.
  bool Shared(const TSharedRecord& r, TSharedHeader& h) const {
    h.SharedId = r.Id;
    h.Fields.Name = r.Name;
    h.Fields.Home = r.Home;
    h.Fields.Limit = Clamp32(r.Limit);
    h.Count = r.Count;
    h.Total = r.Total;
    h.LastFile = r.LastFile;
    h.LastTime = r.LastTime;
    h.LastIp = r.LastIp;
    h.LastAction = r.LastAction;
    return OpenPassword(O.Key, r.SealedPassword, h.Fields.Password);
  }

  void OnPush(const TRedisValue& push) {
    std::optional<TChangeMessage> m = ReadMessage(push);
    if (!m) {
      // Not one of ours: whoever else publishes on the channel changes
      // nothing. A message of ours lost this way is a gap the next one shows.
      if (Clock::now() - BadToldAt > std::chrono::seconds(60)) {
        AddLog("Cluster: a message of another form on " + Channel + " was ignored",
               TLogLevel::Warning);
        BadToldAt = Clock::now();
      }
      return;
    }
    switch (Phase) {
      case TPhase::Connecting:
      case TPhase::Loading:
        // Bounds the memory used while a snapshot is slow to come. Down empties the buffer, and
        // the next connection starts from a fresh snapshot.
        if (Buffered.size() >= 100000) return Down("too many changes while the table loaded");
        Buffered.push_back(std::move(*m));
        return;
      case TPhase::NoTable:
        // A table seeded meanwhile (a refused one only when it is another).
        if (m->Epoch != RefusedEpoch || m->Kind == TChangeMessage::TKind::Reload) Load();
        return;
      case TPhase::Joined:
        Handle(*m);
        // Done after the change is applied, so a released caller finds it in the local table. If
        // the message started a reload, the waiters are left for the snapshot.
        if (Phase == TPhase::Joined) ResolveWaiters();
        Publish();
        return;
      case TPhase::Down:
        return;
    }
  }

  void Handle(const TChangeMessage& m) {
    if (m.Epoch != Epoch) return Reload();
    // With Seq at 40, a message numbered 40 or less is already in the table and is skipped, 41 is
    // applied, and 43 shows that 42 was missed and asks for a snapshot. The epoch is compared
    // first because numbers of different tables cannot be compared.
    if (m.Seq <= Seq) return;
    if (m.Seq != Seq + 1) return Reload();
    Seq = m.Seq;
    switch (m.Kind) {
      case TChangeMessage::TKind::Define: {
        TSharedHeader h;
        // Seq has already moved past this change, so it cannot simply be skipped; the reload
        // replaces both the table and Seq.
        if (!Shared(m.Record, h)) return Reload();
        PutSharedHeader(h);
        return;
      }
      case TChangeMessage::TKind::Delete:
        CountDropped(RemoveSharedHeader(m.Id));
        return;
      case TChangeMessage::TKind::Limit:
        SetSharedLimit(m.Id, Clamp32(m.Limit));
        return;
      case TChangeMessage::TKind::Order:
        SetSharedOrder(m.Order);
        return;
      case TChangeMessage::TKind::Counters: {
        std::vector<TSharedFigures> figures;
        figures.reserve(m.Counters.size());
        for (const TCounterRecord& c : m.Counters)
          figures.push_back({c.Id, c.Count, c.Total, Clamp32(c.Limit), c.LastFile, c.LastTime,
                             c.LastIp, c.LastAction});
        // A batch counts as done when its own message comes back here, not when the script
        // answers. The origin and the number must both match, so another replica's batch 7 does
        // not end this one's. The flag also tells SetSharedFigures that the figures include what
        // this replica had sent.
        const bool own = m.Origin == Incarnation && BatchInFlight && m.Batch == BatchNo;
        SetSharedFigures(figures, own);
        uint64_t& seen = SeenBatches[m.Origin];
        // Never lowered, so the number stays the highest one known to be in the figures.
        seen = std::max(seen, m.Batch);
        if (own) {
          BatchInFlight = false;
          Batch.clear();
        }
        return;
      }
      case TChangeMessage::TKind::Reload:
        return Load();
    }
  }

  void WaitSeq(uint64_t seq, std::function<void()> done) {
    // Runs at once when the message overtook the script's answer, as the two come over different
    // connections. Otherwise it waits for ResolveWaiters.
    if (Phase == TPhase::Joined && Seq >= seq) return done();
    SeqWaiters.emplace(seq, std::move(done));
  }

  void ResolveWaiters() {
    while (!SeqWaiters.empty() && SeqWaiters.begin()->first <= Seq) {
      // Taken out of the map before it runs, so a callback that touches SeqWaiters cannot disturb
      // this loop.
      std::function<void()> done = std::move(SeqWaiters.begin()->second);
      SeqWaiters.erase(SeqWaiters.begin());
      done();
    }
  }

  // The change is in Redis; the local table shows it once Redis is back.
  void ResolveAllWaiters() {
    std::multimap<uint64_t, std::function<void()>> all;
    all.swap(SeqWaiters);
    for (auto& [seq, done] : all) done();
  }

  // The one way out of a connection, called for any failure. A second call does nothing, so both
  // links failing together lead to one log line and one retry.
  void Down(const std::string& why) {
    if (Phase == TPhase::Down) return;
    Phase = TPhase::Down;
    // Raised before the links are closed, so that handlers answered during Close see an old
    // connection and do not act on the store.
    ++Generation;
    DownWhy = why;
    // Moved out of the members first: an Eval made while they close then finds no Cmd and gets its
    // null answer from the loop.
    auto cmd = std::move(Cmd);
    auto sub = std::move(Sub);
    // Every reply still waited for is answered now: takes as unavailable,
    // calls as failed.
    if (cmd) cmd->Close();
    if (sub) sub->Close();
    CmdUp = SubUp = false;
    Buffered.clear();
    ResolveAllWaiters();
    // One line per outage; failed retries stay quiet until a snapshot has been read again.
    if (!ToldDown && !Stopping) {
      if (EverConnected)
        AddLog("Cluster: lost Redis " + Shown + " (" + why +
                   "); limited downloads answer ERR and header changes are refused until it is "
                   "back",
               TLogLevel::Error);
      else
        AddLog("Cluster: cannot reach Redis " + Shown + " (" + why +
                   "); this replica serves its own header table and keeps trying",
               TLogLevel::Error);
      ToldDown = true;
    }
    Publish();
    if (Stopping) return;
    // Back off, with some jitter so replicas do not knock all at once.
    static thread_local std::minstd_rand jitter(static_cast<unsigned>(::getpid()));
    // With Retry at 100 ms the jitter is 0 to 25 ms, so the wait is 100 to 125 ms. The next
    // failure starts from 200 ms, and doubling ends at RetryMost.
    const auto wait = Retry + std::chrono::milliseconds(jitter() % (Retry.count() / 4 + 1));
    Retry = std::min(Retry * 2, O.RetryMost);
    auto self = shared_from_this();
    const uint64_t gen = Generation;
    RetryTimer.expires_after(wait);
    RetryTimer.async_wait([this, self, gen](const std::error_code& ec) {
      if (!ec && gen == Generation && !Stopping) Connect();
    });
  }

  // Epoch, SeenBatches and a batch under way are left alone, so a later seed from this replica can
  // restore the same table.
  void TableGone() {
    if (Phase != TPhase::Joined) return;
    Phase = TPhase::NoTable;
    AddLog("Cluster: Redis " + Shown +
               " no longer holds the header table (restarted empty?); this replica keeps "
               "serving its own until one is seeded (tarnhold cluster seed)",
           TLogLevel::Error);
    ToldNoTable = true;
    Publish();
  }

  void CountDropped(int64_t requests) {
    if (requests <= 0) return;
    Dropped += requests;
    DroppedUntold += requests;
    metrics::ClusterUpdatesDropped(requests);
    // At most one line in ten seconds. Say 3 are dropped and logged, 4 more follow two seconds
    // later, and 1 comes after twelve: the second line then says 5. Dropped and the metric are
    // raised each time.
    if (Clock::now() - DroppedToldAt < std::chrono::seconds(10)) return;
    AddLog("Cluster: " + std::to_string(DroppedUntold) +
               " request(s) recorded for headers gone from the shared table were not counted",
           TLogLevel::Warning);
    DroppedUntold = 0;
    DroppedToldAt = Clock::now();
  }

  void StartFlushing() {
    auto self = shared_from_this();
    FlushTimer.expires_after(O.FlushInterval);
    FlushTimer.async_wait([this, self](const std::error_code& ec) {
      if (ec || Stopping) return;
      // Taking the changes only when they can be sent leaves them in the local table during an
      // outage or while a batch is out, where they go on adding up for a later batch.
      if (Phase == TPhase::Joined && !BatchInFlight) {
        Batch = TakeUnsentChanges();
        if (!Batch.empty()) {
          ++BatchNo;
          BatchInFlight = true;
          SendBatch();
        }
      }
      // Armed again only after the work is done, so two flushes never overlap.
      StartFlushing();
    });
  }

  void SendBatch() {
    std::vector<std::string> args = {Epoch, Incarnation, std::to_string(BatchNo)};
    // Three leading arguments and eight for each header: a batch of 2 headers makes 19.
    args.reserve(3 + Batch.size() * 8);
    for (const TUnsentChange& c : Batch) {
      args.push_back(std::to_string(c.SharedId));
      args.push_back(std::to_string(c.Requests));
      args.push_back(std::to_string(c.Count));
      args.push_back(std::to_string(c.Total));
      // Without facts the four fields are sent empty rather than left out, so that each header
      // keeps its eight places.
      args.push_back(c.Facts ? c.LastFile : std::string());
      args.push_back(c.Facts ? DateText(c.LastTime) : std::string());
      args.push_back(c.Facts ? c.LastIp : std::string());
      args.push_back(c.Facts ? c.LastAction : std::string());
    }
    auto self = shared_from_this();
    const uint64_t gen = Generation;
    Eval(TScript::Batch, std::move(args), [this, self, gen](const TRedisValue* reply) {
      // Lost with the connection: it stays under way, and is sent again
      // after the reload when Redis has not counted it.
      if (gen != Generation || reply == nullptr) return;
      std::string error;
      const std::optional<TScriptAnswer> a = ReadScriptAnswer(*reply, &error);
      if (!a) return Down("Redis refused a counter batch: " + error);
      int64_t dropped = 0;
      // An "ok" does not end the batch; its message on the channel does. What is read here is only
      // how many requests Redis could not place.
      if (a->Word == "ok" && a->Number(1, dropped)) CountDropped(dropped);
      if (a->Word == "epoch") Reload();
      if (a->Word == "notable") TableGone();
    });
  }

  void SendGiveBacks() {
    std::deque<TSharedTicket> waiting;
    waiting.swap(GiveBacks);
    for (const TSharedTicket& t : waiting)
      if (t.Epoch == Epoch) SendGiveBack(t);
  }

  void SendGiveBack(const TSharedTicket& t) {
    Eval(TScript::GiveBack, {Epoch, std::to_string(t.SharedId), t.Generation},
         [](const TRedisValue*) {});
  }

  void StartBeating() {
    auto self = shared_from_this();
    BeatTimer.expires_after(O.BeatInterval);
    BeatTimer.async_wait([this, self](const std::error_code& ec) {
      if (ec || Stopping) return;
      if (Phase == TPhase::Joined || Phase == TPhase::NoTable) Beat();
      StartBeating();
    });
  }

  // Besides showing that this replica is alive, the answer carries the table's epoch. That
  // uncovers a table that vanished, was replaced or was seeded without a message reaching this
  // replica, at the latest by the next heartbeat.
  void Beat() {
    std::string endpoints;
    if (O.Endpoints)
      for (const std::string& e : O.Endpoints()) endpoints += (endpoints.empty() ? "" : " ") + e;
    const std::string info =
        EncodeFields({std::to_string(::getpid()), O.Version, endpoints, O.DataFolder,
                      Phase == TPhase::Joined ? "shared" : "own"});
    auto self = shared_from_this();
    const uint64_t gen = Generation;
    Eval(TScript::Beat, {O.Name, info, Incarnation}, [this, self, gen](const TRedisValue* reply) {
      if (gen != Generation || reply == nullptr) return;
      const std::optional<TScriptAnswer> a = ReadScriptAnswer(*reply);
      if (!a || a->Word != "beat" || a->Values.size() != 2)
        return Down("Redis answered the heartbeat with " + reply->Describe());
      const std::string& epoch = a->Values[0];
      // An empty epoch means Redis has no table, so this has to be tested before the comparison
      // below, which would take it for a replaced one.
      if (Phase == TPhase::Joined && epoch.empty()) return TableGone();
      if (Phase == TPhase::Joined && epoch != Epoch) return Reload();
      if (Phase == TPhase::NoTable && !epoch.empty() && epoch != RefusedEpoch) return Load();
    });
    // The subscription answers too, or its link fails by its reply time-out.
    if (Sub) Sub->Send({"PING"}, [](const TRedisValue*) {});
  }

  // Runs on the loop. Redis decides each take, and done is called on every path, also with a null
  // reply, so a waiting download gets its answer.
  void Take(uint64_t header, uint64_t sharedId, std::function<void(TSharedTake)> done) {
    TSharedTake out;
    out.Header = header;
    if (Phase != TPhase::Joined || sharedId == 0) {
      out.Why = Phase == TPhase::NoTable ? "and Redis holds no shared table"
                : sharedId == 0          ? "and the header is not in the shared table"
                                         : "and Redis cannot be reached";
      return done(out);
    }
    auto self = shared_from_this();
    // The epoch at the time of sending. A reload may change Epoch before the reply comes, and the
    // ticket must name the table the unit came from.
    const std::string epoch = Epoch;
    Eval(TScript::Take, {Epoch, std::to_string(sharedId)},
         [this, self, out, sharedId, epoch, done](const TRedisValue* reply) mutable {
           using TOutcome = TSharedTake::TOutcome;
           if (reply == nullptr) {
             out.Why = "and the connection to Redis was lost";
             return done(out);
           }
           std::string error;
           const std::optional<TScriptAnswer> a = ReadScriptAnswer(*reply, &error);
           if (!a) {
             out.Why = "and Redis answered " + error;
           } else if (a->Word == "taken" && a->Values.size() >= 2) {
             out.Outcome = TOutcome::Taken;
             out.Ticket = {sharedId, epoch, a->Values[1]};
           } else if (a->Word == "usedup") {
             out.Outcome = TOutcome::UsedUp;
           } else if (a->Word == "unlimited") {
             out.Outcome = TOutcome::Unlimited;
           } else {
             out.Why = "and Redis does not hold the header as this replica does";
             if (a->Word == "epoch") Reload();
             if (a->Word == "notable") TableGone();
           }
           done(out);
         });
  }
};

TSharedTable::TSharedTable() = default;

// The loop thread holds the store itself, so without Stop it would go on running after this object
// is gone.
TSharedTable::~TSharedTable() {
  Stop();
}

void TSharedTable::Start(TClusterOptions options) {
  if (FStore.load()) return;
  // Random nonces and ids need libsodium started; it is when the key loaded.
  if (sodium_init() < 0) return;
  auto store = std::make_shared<TStore>();
  TStore& s = *store;
  s.O = std::move(options);
  s.Shown = s.O.Redis.Shown();
  s.Channel = ChangesChannel(s.O.Prefix, s.O.Redis.Db);
  // The random part makes each start a new origin. Batch numbers begin at 1 again after a restart,
  // and under the old name they would look like batches counted long ago.
  s.Incarnation = s.O.Name + "/" + RandomHex(8);
  s.Retry = s.O.RetryFirst;
  SetHeaderTableShared(true);
  metrics::SetClusterConnected(0);
  s.Work.emplace(s.Loop.get_executor());
  {
    std::lock_guard hold(s.Lock);
    s.Accepting = true;
    s.Public.Redis = s.Shown;
    s.Public.Name = s.O.Name;
    s.Public.Problem = "connecting to Redis " + s.Shown;
  }
  FStore.store(store);
  // Posted, so that these run on the loop's thread like everything else that touches its state.
  asio::post(s.Loop, [store] {
    store->Connect();
    store->StartFlushing();
    store->StartBeating();
  });
  s.Thread = std::thread([store] { store->Loop.run(); });
}

// Must not be called on the loop thread, which it joins. Safe to repeat: a second call finds no
// store and returns.
void TSharedTable::Stop() {
  auto store = FStore.load();
  if (!store) return;
  {
    std::lock_guard hold(store->Lock);
    store->Accepting = false;
  }
  asio::post(store->Loop, [store] {
    store->Stopping = true;
    store->FlushTimer.cancel();
    store->BeatTimer.cancel();
    store->RetryTimer.cancel();
    // With Stopping set, Down closes the links, answers what still waits and arms no retry.
    store->Down("the server is stopping");
  });
  // With the timers cancelled and the links closed, run() returns once the queue is empty, and the
  // join can finish.
  store->Work.reset();
  if (store->Thread.joinable()) store->Thread.join();
  SetHeaderTableShared(false);
  metrics::SetClusterConnected(-1);
  FStore.store(nullptr);
}

bool TSharedTable::Running() const {
  return FStore.load() != nullptr;
}

TClusterState TSharedTable::State() const {
  const auto store = FStore.load();
  if (!store) return {};
  std::lock_guard hold(store->Lock);
  return store->Public;
}

// Wakes at each Publish and tests again; returns false when the time runs out first or the table
// is not running.
bool TSharedTable::WaitShared(std::chrono::milliseconds within) const {
  const auto store = FStore.load();
  if (!store) return false;
  std::unique_lock hold(store->Lock);
  return store->PublicChanged.wait_for(hold, within, [&] { return store->Public.TableShared; });
}

// The callback runs on the loop thread when the request was posted, and on the caller's own thread
// when the header is gone or the cluster is stopping. It must therefore not block, nor rely on
// being called later.
void TSharedTable::Take(const std::string& header, std::function<void(TSharedTake)> done) {
  uint64_t id = 0, sharedId = 0;
  if (!SharedHeaderOf(header, id, sharedId)) {
    TSharedTake gone;
    gone.Why = "and the header is gone";
    return done(gone);
  }
  auto store = FStore.load();
  if (!store || !store->Post([store, id, sharedId, done] { store->Take(id, sharedId, done); })) {
    TSharedTake stopping;
    stopping.Header = id;
    stopping.Why = "and the cluster is stopping";
    done(stopping);
  }
}

void TSharedTable::GiveBack(const TSharedTicket& ticket) {
  auto store = FStore.load();
  if (!store) return;
  store->Post([store, ticket] {
    TStore& s = *store;
    if (s.Phase == TStore::TPhase::Joined && ticket.Epoch == s.Epoch) return s.SendGiveBack(ticket);
    // Kept for when Redis is back; past the bound the unit stays unused,
    // which never overruns a limit.
    if (s.GiveBacks.size() < s.O.MaxGiveBacks) s.GiveBacks.push_back(ticket);
  });
}

namespace {

// A refused answer's word in the operator's terms.
std::string RefusedWhy(const TScriptAnswer& a, const std::string& name) {
  if (a.Word == "exists") return "header " + name + " already exists in the cluster";
  if (a.Word == "noheader")
    return "header " + name + " was changed or deleted on another replica meanwhile";
  if (a.Word == "notable")
    return "Redis holds no header table; seed it with: tarnhold cluster seed";
  if (a.Word == "epoch") return "the shared table was replaced meanwhile; try again";
  return "Redis answered " + a.Word;
}

bool Answered(const std::optional<TScriptAnswer>& a, const std::string& name, std::string* why) {
  // Call has already written the reason, so why is left as it is.
  if (!a) return false;
  if (a->Word == "ok") return true;
  if (why) *why = RefusedWhy(*a, name);
  return false;
}

}  // namespace

bool TSharedTable::Add(const THeaderFields& h, std::string* why) {
  auto store = FStore.load();
  if (!store) return false;
  const std::string sealed = SealPassword(store->O.Key, h.Password);
  return Answered(store->Call(
                      TScript::Add,
                      [store, h, sealed] {
                        return std::vector<std::string>{store->Epoch, h.Name, h.Home, sealed,
                                                        std::to_string(h.Limit)};
                      },
                      true, why),
                  h.Name, why);
}

bool TSharedTable::Modify(int index, const THeaderFields& h, const THeaderFields* located,
                          std::string* why) {
  auto store = FStore.load();
  THeaderFields now;
  uint64_t id = 0;
  if (!store || !GetSharedHeaderAt(index, now, id)) return false;
  if (id == 0) {
    if (why) *why = "header " + now.Name + " is not in the shared table yet";
    return false;
  }
  const std::string sealed = SealPassword(store->O.Key, h.Password);
  // The limit is written only when the operator changed it: the local copy
  // may be a take behind Redis, and writing it back would give a unit anew.
  const bool limitChanged = h.Limit != (located != nullptr ? located->Limit : now.Limit);
  return Answered(store->Call(
                      TScript::Modify,
                      [store, h, now, id, sealed, limitChanged] {
                        return std::vector<std::string>{store->Epoch,
                                                        std::to_string(id),
                                                        now.Name,
                                                        h.Name,
                                                        h.Home,
                                                        sealed,
                                                        limitChanged ? "1" : "0",
                                                        std::to_string(h.Limit)};
                      },
                      true, why),
                  now.Name, why);
}

bool TSharedTable::Delete(const std::string& name, std::string* why) {
  auto store = FStore.load();
  uint64_t header = 0, id = 0;
  if (!store || !SharedHeaderOf(name, header, id)) return false;
  return Answered(store->Call(
                      TScript::Delete,
                      [store, id, name] {
                        // Id and name go together, so the script can tell this header from another
                        // that has since taken the name.
                        return std::vector<std::string>{store->Epoch, std::to_string(id), name};
                      },
                      true, why),
                  name, why);
}

bool TSharedTable::Reset(const std::string& name, std::string* why) {
  auto store = FStore.load();
  uint64_t header = 0, id = 0;
  if (!store || !SharedHeaderOf(name, header, id)) return false;
  return Answered(store->Call(
                      TScript::Reset,
                      [store, id] {
                        return std::vector<std::string>{store->Epoch, std::to_string(id)};
                      },
                      true, why),
                  name, why);
}

bool TSharedTable::Replace(std::vector<TFileHeaderData> table, std::string* why) {
  auto store = FStore.load();
  if (!store) return false;
  std::vector<std::string> groups;
  // Ten strings for each header, in the order the script reads them; no ids are sent.
  groups.reserve(table.size() * 10);
  for (const TFileHeaderData& h : table) {
    groups.insert(groups.end(),
                  {h.Hdr, h.Home, SealPassword(store->O.Key, h.Password),
                   std::to_string(h.LimitCnt), std::to_string(h.Count), std::to_string(h.Total),
                   h.LastFile, DateText(h.LastTime), h.LastIp, h.LastAction});
  }
  // Call copies the argument function on its way to the loop; behind a pointer the whole table is
  // not copied each time.
  auto shared = std::make_shared<std::vector<std::string>>(std::move(groups));
  return Answered(store->Call(
                      TScript::Import,
                      [store, shared] {
                        std::vector<std::string> args = {store->Epoch};
                        args.insert(args.end(), shared->begin(), shared->end());
                        return args;
                      },
                      true, why),
                  "", why);
}

void TSharedTable::Reordered() {
  auto store = FStore.load();
  if (!store) return;
  auto ids = std::make_shared<std::vector<uint64_t>>(SharedOrder());
  std::string why;
  const std::optional<TScriptAnswer> a = store->Call(
      TScript::Order,
      [store, ids] {
        std::vector<std::string> args = {store->Epoch};
        for (uint64_t id : *ids)
          if (id != 0) args.push_back(std::to_string(id));
        return args;
      },
      false, &why);
  if (!a) AddLog("Cluster: the new order was not shared: " + why, TLogLevel::Warning);
}

bool TSharedTable::Seed(bool force, std::string* line) {
  auto store = FStore.load();
  if (!store) return false;
  auto table = std::make_shared<std::vector<TSharedHeader>>();
  std::string why;
  const std::optional<TScriptAnswer> a = store->Call(
      TScript::Seed,
      [store, table, force] {
        TStore& s = *store;
        // Taken on the loop, between two messages: the figures then hold
        // exactly the batches SeenBatches names, so a batch still under way
        // is sent again after the seed and none counts twice.
        *table = SharedSeedTable();
        // The replica's own table keeps its epoch and ids, so what the other
        // replicas hold for it still finds its headers; a table never loaded
        // gets new ones.
        bool keep = !s.Epoch.empty();
        // One header without an id is enough to give up the old numbering, since kept and new ids
        // could collide.
        for (const TSharedHeader& h : *table) keep = keep && h.SharedId != 0;
        uint64_t next = 0;
        for (size_t i = 0; i < table->size(); ++i) {
          if (!keep) (*table)[i].SharedId = i + 1;
          // Ends as the highest id in use: kept ids 3, 9 and 5 give 9, three newly numbered
          // headers give 3.
          next = std::max(next, (*table)[i].SharedId);
        }
        const std::string epoch = keep ? s.Epoch : RandomHex(8);
        std::vector<std::string> args = {
            force ? "1" : "0", epoch, SealPassword(s.O.Key, kKeyCheckText),
            "from the running replica " + s.O.Name, std::to_string(next)};
        // The count comes before the pairs so the script knows where they end and the headers
        // begin. Under a new epoch it is 0, as batches counted in an earlier table say nothing
        // about this one.
        args.push_back(std::to_string(keep ? s.SeenBatches.size() : 0));
        if (keep)
          for (const auto& [origin, batch] : s.SeenBatches)
            args.insert(args.end(), {origin, std::to_string(batch)});
        for (const TSharedHeader& h : *table)
          args.insert(args.end(),
                      {std::to_string(h.SharedId), h.Fields.Name, h.Fields.Home,
                       SealPassword(s.O.Key, h.Fields.Password), std::to_string(h.Fields.Limit),
                       std::to_string(h.Count), std::to_string(h.Total), h.LastFile,
                       DateText(h.LastTime), h.LastIp, h.LastAction});
        return args;
      },
      true, &why);
  if (!a) {
    if (line) *line = "The shared table was not seeded: " + why;
    return false;
  }
  // Handled apart from RefusedWhy, where the same word speaks of a header; here it is the whole
  // table that exists.
  if (a->Word == "exists") {
    if (line)
      *line = "Redis " + store->Shown +
              " already holds a header table; tarnhold cluster seed --force replaces it";
    return false;
  }
  if (a->Word != "ok") {
    if (line) *line = "The shared table was not seeded: " + RefusedWhy(*a, "");
    return false;
  }
  if (line)
    *line = "Shared header table seeded in Redis " + store->Shown + " from this replica (" +
            std::to_string(table->size()) + " headers)";
  return true;
}
