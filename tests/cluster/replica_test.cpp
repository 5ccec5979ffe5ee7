// A replica against a real redis-server: the table loaded at its join,
// requests counted in Redis in batches, another replica's changes seen
// within a second, limited downloads taking their unit in Redis, Redis
// stopped and started with its data, Redis restarted empty, and the header
// operations deciding in Redis. The other replicas of a cluster are played
// by the test, running the same scripts on Redis that a replica runs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/cluster/cluster_key.h"
#include "server/cluster/cluster_scripts.h"
#include "server/cluster/shared_records.h"
#include "server/cluster/shared_table.h"
#include "server/control/header_operations.h"
#include "server/protocol/shared_limits.h"
#include "tests/cluster/redis_fixture.h"
#include "tests/server/session_fixture.h"

namespace {

// The prefix of the cluster's keys in Redis. The tests read "meta" (the epoch), "h:<id>" (one hash
// per header), "names" (name to id) and "order" (the list of ids) behind it.
const std::string kP = "tarnhold:";

// A limit of -1 means unlimited. The counts and the last request keep their defaults, and tests
// that need others set them on the result.
TFileHeaderData Header(const std::string& name, const std::string& home, int32_t limit = -1,
                       const std::string& password = "") {
  TFileHeaderData h;
  h.Hdr = name;
  h.Home = home;
  h.LimitCnt = limit;
  h.Password = password;
  return h;
}

// Gives each test its own Redis, cluster key and served folder. Redis starts without a table and
// the replica is not running yet: a test calls Seed, then StartReplica, then waits with Shared.
// Tests of the scripts alone leave out the last two.
class Replica : public SessionFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestRedis::Installed()) << "redis-server is missing: run scripts/install-deps";
    SessionFixture::SetUp();
    redis_ = std::make_unique<TestRedis>();
    std::string why;
    ASSERT_TRUE(CreateClusterKey(keys_.Path() + "/cluster.key", key_, &why)) << why;
    WriteFile("setup.exe", "installer\r\n");
  }

  void TearDown() override {
    SessionFixture::TearDown();  // the listener first: its sessions may wait for the replica
    // Also runs after tests that never started the replica, so stopping must work on one that is
    // idle. Redis goes last, while nothing of the replica uses it any more.
    StopReplica();
    redis_.reset();
  }

  // The scripts' fixed arguments, then `args`.
  std::vector<std::string> Script(TScript script, std::vector<std::string> args) const {
    // EVAL's own layout: the script, the number of keys (1), that key, then the arguments. The
    // prefix and the channel are the script's first two arguments, so what a test passes starts at
    // the third.
    std::vector<std::string> command = {"EVAL", ScriptText(script),   "1", kP + "meta",
                                        kP,     ChangesChannel(kP, 0)};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  // Puts a table into Redis as `tarnhold cluster seed` does from a list.
  std::string Seed(const std::vector<TFileHeaderData>& headers, bool force = false) {
    // The "seed" text gets a new number at each call, so two seeds in one test differ in it. The
    // script also gets the number of headers, which tells it how many groups of values follow.
    std::vector<std::string> args = {
        force ? "1" : "0", "seed" + std::to_string(++seeds_), SealPassword(key_, kKeyCheckText),
        "by the test",     std::to_string(headers.size()),    "0"};
    // Ids are given out from 1 in the order of the list, which is why the tests can read the first
    // header as Field(1, ...) and the second as "h:2".
    uint64_t id = 0;
    for (const TFileHeaderData& h : headers)
      args.insert(args.end(),
                  {std::to_string(++id), h.Hdr, h.Home, SealPassword(key_, h.Password),
                   std::to_string(h.LimitCnt), std::to_string(h.Count), std::to_string(h.Total),
                   h.LastFile, DateText(h.LastTime), h.LastIp, h.LastAction});
    // Returns the script's word, such as "ok" or "exists". An error reply and a silent Redis both
    // become "no answer", so comparing with the expected word is enough.
    const std::optional<TRedisValue> r = redis_->Run(Script(TScript::Seed, args));
    const std::optional<TScriptAnswer> a = r ? ReadScriptAnswer(*r) : std::nullopt;
    return a ? a->Word : "no answer";
  }

  // A script run as another replica runs it.
  std::optional<TScriptAnswer> Other(TScript script, std::vector<std::string> args) {
    const std::optional<TRedisValue> r = redis_->Run(Script(script, std::move(args)));
    return r ? ReadScriptAnswer(*r) : std::nullopt;
  }

  // The scripts take the epoch as their first argument after the fixed ones and answer "epoch"
  // when it is not the table's, so the tests fetch it after seeding.
  std::string Epoch() { return redis_->Text({"HGET", kP + "meta", "epoch"}); }
  // Reads straight from Redis, not from the replica's copy. A missing header or field gives -999,
  // which cannot be mistaken for a real 0.
  int64_t Field(int id, const std::string& field) {
    return redis_->Number({"HGET", kP + "h:" + std::to_string(id), field});
  }

  void StartReplica() {
    TClusterOptions o;
    o.Redis = redis_->Address();
    o.Key = key_;
    o.KeyFile = keys_.Path() + "/cluster.key";
    o.Name = "test-replica";
    // Short intervals, so that batches, signs of life and new attempts to connect happen several
    // times within the three seconds Eventually waits by default.
    o.FlushInterval = std::chrono::milliseconds(50);
    o.BeatInterval = std::chrono::milliseconds(200);
    o.ReplyTimeout = std::chrono::milliseconds(1500);
    o.RetryMost = std::chrono::milliseconds(200);
    replica_.Start(std::move(o));
    // From here on limited downloads and header operations are decided through the replica. Both
    // are set after Start, so they never lead to a table that is not running.
    SetSharedLimits(&replica_);
    SetHeaderAuthority(&replica_);
  }

  void StopReplica() {
    // Takes both links away before stopping, in the reverse order of StartReplica, so that new
    // requests no longer reach the replica while it shuts down.
    SetHeaderAuthority(nullptr);
    SetSharedLimits(nullptr);
    replica_.Stop();
  }

  // The local copy of a header; a default one when there is none.
  static TFileHeaderData Local(const std::string& name) {
    for (const TFileHeaderData& h : HeaderSnapshot())
      if (h.Hdr == name) return h;
    return {};
  }

  bool Shared() { return replica_.WaitShared(std::chrono::seconds(5)); }
  // Waits for a log line that contains `part`. Lines are moved into seenLogs_ and kept, so one
  // picked up during an earlier wait is still found and can be counted later. For the same reason,
  // waiting twice for the same words returns at once the second time.
  bool LogSays(const std::string& part) {
    return Eventually([&] {
      for (const std::string& line : TakeLogs()) seenLogs_.push_back(line);
      for (const std::string& line : seenLogs_)
        if (line.find(part) != std::string::npos) return true;
      return false;
    });
  }

  std::unique_ptr<TestRedis> redis_;
  testutil::TempDir keys_;
  TClusterKey key_{};
  TSharedTable replica_;
  int seeds_ = 0;
  std::vector<std::string> seenLogs_;
};

TEST_F(Replica, LoadsTheTableAndCountsItsRequestsInRedis) {
  // Seeds counts other than zero, so that adding to what Redis holds can be told from overwriting
  // it: two downloads must lead to 9 and 72, not 2 and 2.
  TFileHeaderData app = Header("app", Home());
  app.Count = 7;
  app.Total = 70;
  ASSERT_EQ(Seed({app, Header("locked", Home(), -1, "open sesame")}), "ok");
  StartReplica();
  ASSERT_TRUE(Shared()) << replica_.State().Problem;
  EXPECT_EQ(Local("app").Count, 7);
  EXPECT_EQ(Local("locked").Password, "open sesame") << "opened with the cluster key";
  EXPECT_NE(redis_->Text({"HGET", kP + "h:2", "pass"}).find("s1:"), std::string::npos);
  EXPECT_EQ(redis_->Text({"HGET", kP + "h:2", "pass"}).find("open sesame"), std::string::npos);

  // Asking for the size is answered but not counted; only the two downloads below raise the count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask({"app", "GETSIZE", "setup.exe"}), "YES 11");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Ask({"app", "GETFILE", "setup.exe"}), "YES 11 installer");
  // Seen at once here, in Redis after a batch.
  EXPECT_EQ(Local("app").Count, 9);
  EXPECT_TRUE(Eventually([&] { return Field(1, "count") == 9 && Field(1, "total") == 72; }));
  EXPECT_EQ(redis_->Text({"HGET", kP + "h:1", "lastaction"}), "GET");
  EXPECT_EQ(redis_->Text({"HGET", kP + "h:1", "lastip"}), "127.0.0.1");
  // And the view stays what Redis counts once the batch is back.
  EXPECT_TRUE(Eventually([&] { return replica_.State().Seq >= 2; }));
  // The two downloads were already shown locally before their batch came back from Redis. Adding
  // them again on its return would give 11 and 74.
  EXPECT_EQ(Local("app").Count, 9);
  EXPECT_EQ(Local("app").Total, 72);
}

TEST_F(Replica, AnotherReplicasChangesAreSeenWithinASecond) {
  ASSERT_EQ(Seed({Header("app", Home())}), "ok");
  StartReplica();
  ASSERT_TRUE(Shared());
  const std::string epoch = Epoch();
  // Tighter than Eventually's default of three seconds, since being seen within a second is what
  // is tested here.
  const auto within = std::chrono::milliseconds(1000);

  // The new header gets id 2, after the seeded "app", and the scripts below address it by that id.
  // Its password is sealed with the shared key, so the replica can open it and ask for "pw".
  ASSERT_EQ(Other(TScript::Add, {epoch, "new", Home(), SealPassword(key_, "pw"), "4"})->Word, "ok");
  EXPECT_TRUE(Eventually([] { return HeaderExists("new"); }, within));
  EXPECT_EQ(Ask({"new", "GETSIZE", "setup.exe"}, {"pw"}), "PAS OK YES 11");

  // Another replica's counts and its unit taken.
  ASSERT_EQ(Other(TScript::Batch, {epoch, "other/1", "1", "1", "5", "3", "3", "f.exe", "45000.5",
                                   "192.0.2.9", "GET"})
                ->Word,
            "ok");
  // Takes one of the four units of "new", so 3 must appear in the local copy.
  ASSERT_EQ(Other(TScript::Take, {epoch, "2"})->Word, "taken");
  EXPECT_TRUE(
      Eventually([] { return Local("app").Count == 3 && Local("new").LimitCnt == 3; }, within));
  EXPECT_EQ(Local("app").LastIp, "192.0.2.9");

  // Renames header 2, clears its password and sets its limit to 0. The next download therefore
  // gets "CNT" without being asked for a password.
  ASSERT_EQ(Other(TScript::Modify, {epoch, "2", "new", "renamed", Home(), "", "1", "0"})->Word,
            "ok");
  EXPECT_TRUE(Eventually([] { return HeaderExists("renamed") && !HeaderExists("new"); }, within));
  EXPECT_EQ(Local("renamed").LimitCnt, 0);
  EXPECT_EQ(Ask({"renamed", "GETFILE", "setup.exe"}), "CNT");
  // Gives the ids in their new order, so header 2 moves to the front, index 0.
  ASSERT_EQ(Other(TScript::Order, {epoch, "2", "1"})->Word, "ok");
  EXPECT_TRUE(Eventually([] { return FindHeaderIndex("renamed") == 0; }, within));
  ASSERT_EQ(Other(TScript::Delete, {epoch, "2", "renamed"})->Word, "ok");
  EXPECT_TRUE(Eventually([] { return !HeaderExists("renamed"); }, within));
  EXPECT_EQ(Ask({"renamed", "GETSIZE", "setup.exe"}), "HDR");
}

// The limit of 2 runs like this: one download leaves 1, the one cut short makes it 0 and gives
// back to 1, and another one ends at 0.
TEST_F(Replica, LimitedDownloadsTakeTheirUnitInRedis) {
  // 16 MiB, far more than the connection is expected to buffer, so the download is still under way
  // when the test drops it after the first line.
  WriteFile("big.bin", std::string(16 << 20, 'x'));
  ASSERT_EQ(Seed({Header("h", Home(), 2)}), "ok");
  StartReplica();
  ASSERT_TRUE(Shared());
  EXPECT_EQ(Ask({"h", "GETFILE", "setup.exe"}), "YES 11 installer");
  // Read without waiting, unlike the counts: the unit is taken before the answer is sent, while
  // counts arrive later with a batch.
  EXPECT_EQ(Field(1, "limit"), 1) << "taken before the download began";
  {
    // A download cut short gives its unit back.
    auto quitter = Send({"h", "GETFILE", "big.bin"});
    ASSERT_TRUE(quitter);
    ASSERT_EQ(quitter->ReadLn().value_or(""), "YES");
    // The running download holds the last unit, so the next request is refused although nothing
    // has been completed with it yet.
    EXPECT_EQ(Field(1, "limit"), 0);
    auto refused = Send({"h", "GETFILE", "setup.exe"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->ReadLn().value_or(""), "CNT");
  }
  WaitIdle();
  // The unit comes back only after the server has noticed the closed connection, so this has to be
  // waited for.
  EXPECT_TRUE(Eventually([&] { return Field(1, "limit") == 1; }));
  EXPECT_EQ(Ask({"h", "GETFILE", "setup.exe"}), "YES 11 installer");
  // Two whole downloads count; the one cut short does not.
  EXPECT_TRUE(Eventually([&] { return Field(1, "count") == 2 && Local("h").LimitCnt == 0; }));
  EXPECT_EQ(Ask({"h", "GETFILE", "setup.exe"}), "CNT");
  // A refused request must leave the limit at 0 and not push it below, where -1 would mean
  // unlimited.
  EXPECT_EQ(Field(1, "limit"), 0);
}

TEST_F(Replica, WithoutRedisLimitedAnswerErrUnlimitedAreServedAndTheirCountsWait) {
  ASSERT_EQ(Seed({Header("free", Home()), Header("limited", Home(), 5)}), "ok");
  StartReplica();
  ASSERT_TRUE(Shared());
  EXPECT_EQ(Ask({"free", "GETFILE", "setup.exe"}), "YES 11 installer");
  // Waits until the first download has reached Redis, so that the count saved at the stop is known
  // to be 1.
  EXPECT_TRUE(Eventually([&] { return Field(1, "count") == 1; }));

  redis_->Stop(true);
  // The replica has to notice the loss first; the answers below are those of a replica that knows
  // Redis is gone.
  ASSERT_TRUE(LogSays("Cluster: lost Redis"));
  // "ERR" and not "CNT": without Redis nobody can say whether a unit is left, so the client is not
  // told that the limit is used up.
  EXPECT_EQ(Ask({"limited", "GETFILE", "setup.exe"}), "ERR");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask({"free", "GETFILE", "setup.exe"}), "YES 11 installer");
  // One download from before and three during the outage, shown locally although Redis cannot be
  // told yet.
  EXPECT_EQ(Local("free").Count, 4);
  // A new header is decided in Redis, so without it the operation fails with a cause and the local
  // table stays as it was.
  const THeaderOutcome refused = AddFileHeader({"more", Home(), "", -1});
  EXPECT_FALSE(refused.Done);
  EXPECT_NE(refused.Cause.find("cannot be reached"), std::string::npos) << refused.Cause;
  EXPECT_FALSE(HeaderExists("more"));
  EXPECT_FALSE(replica_.State().Connected);

  redis_->Start();
  ASSERT_TRUE(LogSays("is back"));
  // The three downloads that waited are added to the saved 1. A lost batch would leave less than
  // 4, and one counted twice would give more.
  EXPECT_TRUE(Eventually([&] { return Field(1, "count") == 4; }));
  EXPECT_EQ(Field(2, "limit"), 5) << "the refused download took nothing";
  EXPECT_TRUE(Eventually([] { return Local("free").Count == 4; }));
  EXPECT_EQ(Ask({"limited", "GETFILE", "setup.exe"}), "YES 11 installer");
  // Once each: lost and back.
  int lost = 0, back = 0;
  // Goes over the lines LogSays has collected. Each comparison adds 1 or 0, so attempts to
  // reconnect that each logged a loss would show as a number above 1.
  for (const std::string& l : seenLogs_) {
    lost += l.find("Cluster: lost Redis") != std::string::npos;
    back += l.find("is back") != std::string::npos;
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(back, 1);
}

TEST_F(Replica, AnEmptyRedisNeverWipesTheTableAndASeedBringsItBack) {
  ASSERT_EQ(Seed({Header("free", Home()), Header("limited", Home(), 5)}), "ok");
  StartReplica();
  ASSERT_TRUE(Shared());
  EXPECT_EQ(Ask({"free", "GETFILE", "setup.exe"}), "YES 11 installer");
  EXPECT_TRUE(Eventually([&] { return Field(1, "count") == 1; }));

  // Stops Redis without saving and removes its dump, so it comes back on the same port with no
  // data at all.
  redis_->Stop(false);
  redis_->Start();
  ASSERT_TRUE(LogSays("holds no header table"));
  // An empty Redis is not an empty table: both headers stay, unlimited downloads go on and limited
  // ones get "ERR", because no units can be taken.
  EXPECT_EQ(HeaderCount(), 2);
  EXPECT_EQ(Ask({"free", "GETFILE", "setup.exe"}), "YES 11 installer");
  EXPECT_EQ(Ask({"limited", "GETFILE", "setup.exe"}), "ERR");
  EXPECT_EQ(Local("free").Count, 2);
  EXPECT_EQ(redis_->Number({"EXISTS", kP + "h:1"}), 0) << "nothing was written without a table";

  // The operator seeds again from a list that knew the one download.
  TFileHeaderData free = Header("free", Home());
  // The list knows the one download from before the loss. The second was made while Redis had no
  // table, so it is still waiting in the replica and brings the count to 1 + 1 = 2.
  free.Count = free.Total = 1;
  ASSERT_EQ(Seed({free, Header("limited", Home(), 5)}), "ok");
  ASSERT_TRUE(LogSays("holds a header table again"));
  // The download made meanwhile counts on top.
  EXPECT_TRUE(Eventually([&] { return Field(1, "count") == 2; }));
  EXPECT_EQ(Ask({"limited", "GETFILE", "setup.exe"}), "YES 11 installer");
}

TEST_F(Replica, HeaderOperationsAreDecidedInRedisAndComeBack) {
  ASSERT_EQ(Seed({Header("app", Home(), 3)}), "ok");
  StartReplica();
  ASSERT_TRUE(Shared());

  const THeaderOutcome added = AddFileHeader({"tools", Home(), "pw", 2});
  ASSERT_TRUE(added.Done) << added.Cause;
  // Back in the local table by the time the operation returns.
  EXPECT_TRUE(HeaderExists("tools"));
  // The second header gets id 2 in the index from names to ids.
  EXPECT_EQ(redis_->Text({"HGET", kP + "names", "tools"}), "2");
  EXPECT_EQ(redis_->Text({"HGET", kP + "h:2", "pass"}).find("pw"), std::string::npos);
  const THeaderOutcome twice = AddFileHeader({"tools", Home(), "", -1});
  EXPECT_FALSE(twice.Done);
  EXPECT_NE(twice.Cause.find("already exists"), std::string::npos) << twice.Cause;

  // A modify that leaves the limit alone never writes it back: the copy the
  // operator started from may be a take behind Redis.
  THeaderFields located;
  // Keeps the header as an operator would have read it, with limit 3, before another replica takes
  // a unit and Redis goes down to 2.
  ASSERT_TRUE(LocateFileHeader(FindHeaderIndex("app"), located).Done);
  ASSERT_EQ(Other(TScript::Take, {Epoch(), "1"})->Word, "taken");
  EXPECT_TRUE(Eventually([] { return Local("app").LimitCnt == 2; }));
  // The limit passed, 3, equals the one in `located`, so it counts as unchanged and Redis keeps
  // its 2. Only the home changes.
  EXPECT_TRUE(
      ModifyFileHeader(FindHeaderIndex("app"), {"app", Home() + "/", "", 3}, &located).Done);
  EXPECT_EQ(Field(1, "limit"), 2);
  EXPECT_EQ(Local("app").Home, Home() + "/");
  // Brings the remembered home up to what was just stored. The next call then differs from it in
  // the limit too, 3 against 10, so this time the limit is written.
  located.Home += "/";
  EXPECT_TRUE(ModifyFileHeader(FindHeaderIndex("app"), {"app", Home(), "", 10}, &located).Done);
  EXPECT_EQ(Field(1, "limit"), 10);
  EXPECT_EQ(Local("app").LimitCnt, 10);

  EXPECT_EQ(Ask({"app", "GETFILE", "setup.exe"}), "YES 11 installer");
  // The count must be in Redis before the reset; a batch arriving after it would raise the count
  // again.
  EXPECT_TRUE(Eventually([&] { return Field(1, "count") == 1; }));
  EXPECT_TRUE(ResetFileHeaderCount("app").Done);
  EXPECT_EQ(Field(1, "count"), 0);
  EXPECT_EQ(Local("app").Count, 0);

  // An import keeps the id of a name that stays.
  std::vector<TFileHeaderData> imported = {Header("fresh", Home()), Header("app", Home(), 1)};
  EXPECT_TRUE(ReplaceFileHeaders(imported).Done);
  EXPECT_EQ(HeaderCount(), 2);
  EXPECT_EQ(FindHeaderIndex("fresh"), 0);
  // "app" is now second in the table but still has id 1: the place in the list and the id are
  // independent. "tools" is not in the import, so its hash is removed.
  EXPECT_EQ(redis_->Text({"HGET", kP + "names", "app"}), "1");
  EXPECT_EQ(redis_->Number({"EXISTS", kP + "h:2"}), 0) << "tools is gone";

  SortFileHeaders(SortByHdr);
  // Sorted by name, "app" comes before "fresh", so id 1 must lead the list. The new order reaches
  // Redis later than the call returns, so it is waited for.
  EXPECT_TRUE(Eventually([&] {
    const std::optional<TRedisValue> order = redis_->Run({"LRANGE", kP + "order", "0", "-1"});
    return order && order->Items.size() == 2 && order->Items[0].Is("1");
  }));

  EXPECT_TRUE(DeleteFileHeader("app").Done);
  EXPECT_FALSE(HeaderExists("app"));
  EXPECT_EQ(redis_->Number({"EXISTS", kP + "h:1"}), 0);
}

TEST_F(Replica, ASeedFromTheRunningReplicaKeepsItsIdsAndIsRefusedOverATable) {
  ASSERT_EQ(Seed({Header("app", Home())}), "ok");
  StartReplica();
  ASSERT_TRUE(Shared());
  std::string line;
  // Without force, an existing table is left alone, and the message names the option that would
  // replace it.
  EXPECT_FALSE(replica_.Seed(false, &line));
  EXPECT_NE(line.find("--force"), std::string::npos) << line;
  EXPECT_EQ(Ask({"app", "GETFILE", "setup.exe"}), "YES 11 installer");
  EXPECT_TRUE(Eventually([&] { return Field(1, "count") == 1; }));
  const std::string epoch = Epoch();
  // Seeded while its batch may still be under way: that one is sent again
  // after the seed, and counts once.
  EXPECT_EQ(Ask({"app", "GETFILE", "setup.exe"}), "YES 11 installer");
  EXPECT_TRUE(replica_.Seed(true, &line)) << line;
  // The epoch must stay the same: the batch script refuses counts that carry another epoch, and
  // the download just made may still be on its way with this one.
  EXPECT_EQ(Epoch(), epoch);
  EXPECT_TRUE(Shared());
  EXPECT_TRUE(Eventually([&] { return Field(1, "count") == 2; }));
  EXPECT_TRUE(Eventually([] { return Local("app").Count == 2; }));
  // Six flush intervals of 50 ms, time enough for a batch sent a second time to show up as 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Field(1, "count"), 2) << "counted once";
}

// Scripts on their own: what makes limits and counts exact whatever the
// order of things.
TEST_F(Replica, ScriptsCountABatchOnceAndGiveBackOnlyUnderTheSameLimit) {
  ASSERT_EQ(Seed({Header("h", Home(), 2)}), "ok");
  const std::string epoch = Epoch();
  // The sender "r/1" and its batch number 1 are what marks a batch as already counted, so the
  // identical call below is answered "again" and the count stays 1.
  const std::vector<std::string> batch = {epoch, "r/1", "1", "1", "1", "1", "1", "", "", "", ""};
  EXPECT_EQ(Other(TScript::Batch, batch)->Word, "ok");
  EXPECT_EQ(Other(TScript::Batch, batch)->Word, "again") << "a batch sent again counts once";
  EXPECT_EQ(Field(1, "count"), 1);
  // Uses the new batch number 2, so only the foreign epoch can be the reason for the refusal.
  EXPECT_EQ(
      Other(TScript::Batch, {"other-epoch", "r/1", "2", "1", "1", "1", "1", "", "", "", ""})->Word,
      "epoch");

  const std::optional<TScriptAnswer> taken = Other(TScript::Take, {epoch, "1"});
  ASSERT_EQ(taken->Word, "taken");
  // Values[0] is what is left of the limit, 1 of 2 here. Values[1] has to be handed back with the
  // unit, so the test stops if it is missing.
  ASSERT_EQ(taken->Values.size(), 3u);
  EXPECT_EQ(taken->Values[0], "1");
  EXPECT_EQ(Other(TScript::Take, {epoch, "1"})->Word, "taken");
  EXPECT_EQ(Other(TScript::Take, {epoch, "1"})->Word, "usedup");
  EXPECT_EQ(Other(TScript::GiveBack, {epoch, "1", taken->Values[1]})->Word, "ok");
  EXPECT_EQ(Field(1, "limit"), 1);
  // The operator sets a new limit: units taken before stay taken.
  ASSERT_EQ(Other(TScript::Modify, {epoch, "1", "h", "h", Home(), "", "1", "5"})->Word, "ok");
  // The first unit was taken under the old limit, and Values[1] shows it. Giving it back now would
  // make 6 out of the 5 the operator has just set.
  EXPECT_EQ(Other(TScript::GiveBack, {epoch, "1", taken->Values[1]})->Word, "stale");
  EXPECT_EQ(Field(1, "limit"), 5);
  EXPECT_EQ(Other(TScript::Take, {epoch, "9"})->Word, "noheader");
  EXPECT_EQ(Other(TScript::Take, {"x", "1"})->Word, "epoch");
  EXPECT_EQ(Seed({Header("other", Home())}), "exists");
  // Forced, the seed replaces the table and numbers its headers from 1 again, so "h:1" now belongs
  // to "other".
  EXPECT_EQ(Seed({Header("other", Home())}, true), "ok");
  EXPECT_EQ(redis_->Text({"HGET", kP + "h:1", "name"}), "other");
}

}  // namespace
