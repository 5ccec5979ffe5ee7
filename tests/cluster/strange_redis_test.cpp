// A replica against a Redis that answers what no Redis should: a fake
// server on a loopback port plays Redis well enough to be connected to and
// then answers the snapshot, or sends on the subscription, each reply shape
// of a table. The replica must not crash, must not take anything of such an
// answer into its table, and must go on (reconnecting) afterwards.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/cluster/cluster_key.h"
#include "server/cluster/redis_reply.h"
#include "server/cluster/shared_records.h"
#include "server/cluster/shared_table.h"
#include "server/state/header_table.h"
#include "tests/cluster/redis_fixture.h"
#include "tests/server/server_tables_scope.h"

namespace {

// The length counts bytes, so a payload with line breaks of its own still reads as one string.
// Bulk("pw") gives "$2\r\npw\r\n"; an empty text gives "$0\r\n\r\n", which is an empty string and
// not the nil "$-1\r\n".
std::string Bulk(const std::string& s) {
  return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
}

// The items must already be encoded replies, since they are joined as they stand; that is also
// what lets one array be nested in another.
std::string Array(const std::vector<std::string>& items) {
  std::string out = "*" + std::to_string(items.size()) + "\r\n";
  for (const std::string& i : items) out += i;
  return out;
}

// Enough of Redis for a replica to connect and subscribe; what the
// snapshot and the subscription bring is the test's.
class FakeRedis {
 public:
  // The bytes answering a script (by its name); empty: a well-formed
  // answer of the script's shape.
  std::function<std::string(const std::string& script)> Answer;

  // The port is left 0, so the kernel picks a free one and getsockname reads it back. The socket
  // listens before the constructor returns, so a replica may connect at once.
  FakeRedis() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, when the port is known. The thread calls Answer without a lock, so a test sets
    // Answer before it starts the replica.
    thread_ = std::thread([this] { Run(); });
  }
  // The thread must be joined before the sockets are closed, as it uses clients_ without a lock.
  // It sees stop_ at its next turn, at most about 20 ms away when idle.
  ~FakeRedis() {
    stop_ = true;
    thread_.join();
    for (auto& c : clients_) ::close(c.Fd);
    ::close(listener_);
  }

  uint16_t Port() const { return port_; }
  int Snapshots() const { return snapshots_; }
  // Sends to every subscriber.
  void Push(const std::string& bytes) {
    // Push merely queues. The server thread does the writing, so a pushed message cannot land in
    // the middle of a reply.
    std::lock_guard hold(lock_);
    pushes_.push_back(bytes);
  }

 private:
  // Each connection keeps its own reader because a command may arrive split over several reads.
  // Behind the pointer, the struct can be moved when the vector grows or is erased from.
  struct TClient {
    int Fd = -1;
    std::unique_ptr<TReplyReader> Reader = std::make_unique<TReplyReader>();
    bool Subscriber = false;
  };

  void Run() {
    while (!stop_) {
      // Rebuilt each turn: fds[0] is the listener and fds[i] belongs to clients_[i - 1]. The steps
      // below must keep that pairing until the read loop is done.
      std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
      for (auto& c : clients_) fds.push_back({c.Fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Appended at the end, so the pairing holds; the newcomer is not in fds yet and is first
        // read on the next turn.
        if (fd >= 0) clients_.push_back(TClient{fd});
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        // Hangups and errors are read too: the read then returns 0 or -1, and that is what gets
        // the client closed.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        TClient& c = clients_[i - 1];
        char buf[65536];
        const ssize_t n = ::read(c.Fd, buf, sizeof buf);
        bool ok = n > 0 && c.Reader->Feed(std::string_view(buf, static_cast<size_t>(n)));
        // One read can bring several commands, and each is answered in turn before more bytes are
        // read.
        while (ok) {
          std::optional<TRedisValue> command = c.Reader->Next(ok);
          if (!command) break;
          Reply(c, *command);
        }
        if (!ok) {
          ::close(c.Fd);
          // Marked rather than erased here, since erasing would shift the clients that the
          // remaining fds entries point to.
          c.Fd = -1;
        }
      }
      std::erase_if(clients_, [](const TClient& c) { return c.Fd < 0; });
      std::vector<std::string> pushes;
      {
        // Swapped out under the lock and sent after it is released, so a test calling Push does
        // not wait on a socket.
        std::lock_guard hold(lock_);
        pushes.swap(pushes_);
      }
      // Sent in the order pushed. A push made while nobody is subscribed is dropped, not kept for
      // a later subscriber.
      for (const std::string& p : pushes)
        for (auto& c : clients_)
          if (c.Subscriber) Send(c, p);
    }
  }

  static void Send(TClient& c, const std::string& bytes) {
    if (::write(c.Fd, bytes.data(), bytes.size()) < 0) return;
  }

  // Whatever the command, one reply is sent, so replies stay in step with the commands on a
  // connection.
  void Reply(TClient& c, const TRedisValue& command) {
    std::vector<std::string> words;
    for (const TRedisValue& v : command.Items) words.push_back(v.Text);
    if (words.empty()) return Send(c, "-ERR empty\r\n");
    const std::string& w = words[0];
    if (w == "SCRIPT" && words.size() == 3) {
      // The script's name stands in for its digest.
      const std::string& text = words[2];
      // The name is what follows the first 12 characters of the script's first line. With
      // "snapshot" there, the line break is at 20 and 20 - 12 = 8 characters are taken.
      std::string name = text.substr(12, text.find('\n') - 12);
      scripts_[ShaOf(name)] = name;
      return Send(c, Bulk(ShaOf(name)));
    }
    if (w == "SUBSCRIBE") {
      c.Subscriber = true;
      return Send(c, Array({Bulk("subscribe"), Bulk(words[1]), ":1\r\n"}));
    }
    // On a subscribed connection Redis answers a ping with an array, not with the plain status.
    if (w == "PING") return Send(c, c.Subscriber ? Array({Bulk("pong"), Bulk("")}) : "+PONG\r\n");
    if (w == "EVALSHA" && words.size() >= 2) {
      // A digest that was never loaded gives an empty name, which ends in the general "ok" answer
      // below unless Answer supplies another.
      const std::string name = scripts_[words[1]];
      // Counted before the answer goes out, so a test that sees the count rise cannot yet assume
      // the replica has read the answer.
      if (name == "snapshot") ++snapshots_;
      const std::string answer = Answer ? Answer(name) : std::string();
      if (!answer.empty()) return Send(c, answer);
      // The same "e1" and "1" as in the fixture's Snapshot.
      if (name == "beat") return Send(c, Array({Bulk("beat"), Bulk("e1"), Bulk("1")}));
      return Send(c, Array({Bulk("ok"), ":1\r\n", ":0\r\n"}));
    }
    Send(c, "+OK\r\n");
  }

  // Pads the name to 40 characters, the length of a SHA-1 in hex: "snapshot" gets 32 x's. Names
  // must differ within their first 40 characters.
  static std::string ShaOf(const std::string& name) {
    std::string sha = name;
    sha.resize(40, 'x');
    return sha;
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> snapshots_{0};
  std::thread thread_;
  std::vector<TClient> clients_;
  std::map<std::string, std::string> scripts_;
  std::mutex lock_;
  std::vector<std::string> pushes_;
};

class StrangeRedis : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(CreateClusterKey(dir_.Path() + "/cluster.key", key_, &why)) << why;
    ASSERT_TRUE(CreateClusterKey(dir_.Path() + "/other.key", otherKey_, &why)) << why;
    // The replica's own list, as loaded at its start.
    TFileHeaderData h;
    h.Hdr = "local";
    h.Home = dir_.Path();
    // Differs from the 7 that Record gives, so the count tells a local header from one taken from
    // Redis.
    h.Count = 4;
    SetHeaderTable({h});
  }

  void Start(FakeRedis& fake) {
    TClusterOptions o;
    ParseRedisUrl("redis://127.0.0.1:" + std::to_string(fake.Port()), o.Redis);
    o.Key = key_;
    o.KeyFile = "cluster.key";
    o.Name = "strange";
    o.ReplyTimeout = std::chrono::milliseconds(400);
    o.RetryFirst = std::chrono::milliseconds(20);
    o.RetryMost = std::chrono::milliseconds(50);
    o.BeatInterval = std::chrono::milliseconds(100);
    replica_.Start(std::move(o));
  }

  // The fields go by position. `pass` is stored as given, so the caller seals it first or passes
  // an empty one.
  std::string Record(const std::string& id, const std::string& name, const std::string& pass) {
    return EncodeFields({id, name, dir_.Path(), pass, "-1", "0", "7", "7", "", "0", "", ""});
  }

  // A snapshot of one header, `name`, with its password under `key`.
  std::string Snapshot(const std::string& name, const TClusterKey& key) {
    return Array({Bulk("table"), Bulk("e1"), Bulk("1"), Bulk(SealPassword(key, kKeyCheckText)),
                  Bulk(""), Bulk(Record("1", name, SealPassword(key, "pw")))});
  }

  ServerTablesScope tables_;
  testutil::TempDir dir_;
  TClusterKey key_{};
  TClusterKey otherKey_{};
  // Declared last and so destroyed first, while the tables and the folder still exist.
  TSharedTable replica_;
};

TEST_F(StrangeRedis, SnapshotsOfEveryWrongShapeLeaveTheTableAlone) {
  const std::string rec = Record("1", "theirs", "");
  // Five elements without an array head; a case puts "*6\r\n" before them and its own sixth
  // element after.
  const std::string goodHead =
      Bulk("table") + Bulk("e1") + Bulk("1") + Bulk(SealPassword(key_, kKeyCheckText)) + Bulk("");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a status", "+OK\r\n"},
      {"an error", "-ERR something broke\r\n"},
      {"an integer", ":5\r\n"},
      {"nil", "$-1\r\n"},
      {"a nil array", "*-1\r\n"},
      {"an empty array", "*0\r\n"},
      {"a word alone", Array({Bulk("table")})},
      {"an unknown word", Array({Bulk("tables"), Bulk("e1")})},
      {"a record that is no record", "*6\r\n" + goodHead + Bulk("12:not a record")},
      {"a record of integers", "*6\r\n" + goodHead + ":7\r\n"},
      {"a nested array", "*6\r\n" + goodHead + Array({Bulk(rec)})},
      {"a negative change number",
       Array({Bulk("table"), Bulk("e1"), Bulk("-1"), Bulk(""), Bulk(""), Bulk(rec)})},
      {"another cluster key", Snapshot("theirs", otherKey_)},
      {"a password under another key",
       Array({Bulk("table"), Bulk("e1"), Bulk("1"), Bulk(SealPassword(key_, kKeyCheckText)),
              Bulk(""), Bulk(Record("1", "theirs", SealPassword(otherKey_, "pw")))})},
      {"bytes that are no protocol", "?what is this\r\n"},
      {"a string longer than anything sent", "$99999999\r\nshort"},
      {"arrays nested too deep", "*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n:1\r\n"},
  };
  for (const auto& [what, bytes] : cases) {
    FakeRedis fake;
    // Other scripts get an empty string and so the well-formed answer, leaving the snapshot as the
    // one thing wrong.
    fake.Answer = [&bytes](const std::string& script) {
      return script == "snapshot" ? bytes : std::string();
    };
    Start(fake);
    // It tries again: each answer costs a connection, never the process. A
    // table it cannot open is refused, until another is seeded.
    EXPECT_TRUE(Eventually([&] {
      return fake.Snapshots() >= 2 ||
             replica_.State().Problem.find("cluster key") != std::string::npos;
    })) << what;
    // Taken before Stop, and once, so both checks look at the same moment of a running replica.
    const TClusterState state = replica_.State();
    EXPECT_FALSE(state.TableShared) << what;
    EXPECT_FALSE(state.Problem.empty()) << what;
    replica_.Stop();
    const std::vector<TFileHeaderData> table = HeaderSnapshot();
    ASSERT_EQ(table.size(), 1u) << what;
    EXPECT_EQ(table[0].Hdr, "local") << what;
    EXPECT_EQ(table[0].Count, 4) << what;
  }
}

// The snapshot stands at change 1, so the next in line is 2. The junk with readable fields carries
// that number, and so does the good change at the end, which fits only if no junk has used the
// number up.
TEST_F(StrangeRedis, MessagesOfEveryWrongShapeChangeNothing) {
  FakeRedis fake;
  fake.Answer = [this](const std::string& script) {
    return script == "snapshot" ? Snapshot("theirs", key_) : std::string();
  };
  Start(fake);
  ASSERT_TRUE(replica_.WaitShared(std::chrono::seconds(5))) << replica_.State().Problem;
  ASSERT_EQ(HeaderSnapshot().size(), 1u);
  EXPECT_EQ(HeaderSnapshot()[0].Hdr, "theirs");
  EXPECT_EQ(HeaderSnapshot()[0].Password, "pw");

  const auto message = [](const std::string& payload) {
    return Array({Bulk("message"), Bulk("tarnhold:changes:0"), Bulk(payload)});
  };
  const std::string added = Record("2", "added", "");
  for (const std::string& junk : {
           message("not fields"),
           message(EncodeFields({"def", "2", "e1", "garbage"})),
           message(EncodeFields({"del", "2", "e1", "zero"})),
           message(EncodeFields({"lim", "2", "e1", "1", "many"})),
           message(EncodeFields({"cnt", "2", "e1", "", "1"})),
           message(EncodeFields({"what", "2", "e1"})),
           message(EncodeFields({"def", "2", "e1", Record("2", "sealed", "s1:AAAA")})),
           Array({Bulk("message"), Bulk("tarnhold:changes:0"), ":12\r\n"}),
           Array({Bulk("message"), Bulk("tarnhold:changes:0")}),
       })
    fake.Push(junk);
  // The one good change after them is the next in line and is taken.
  fake.Push(message(EncodeFields({"def", "2", "e1", added})));
  // Pushes arrive in order, so once "added" is there the junk before it has been dealt with and
  // the checks below need no wait of their own.
  EXPECT_TRUE(Eventually([] { return HeaderExists("added"); }));
  std::vector<TFileHeaderData> table = HeaderSnapshot();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].Hdr, "theirs");
  EXPECT_EQ(table[0].Count, 7);
  EXPECT_EQ(table[0].Password, "pw");
  EXPECT_EQ(table[1].Hdr, "added");
  EXPECT_FALSE(HeaderExists("sealed"));

  // A push that is no message at all is a reply nobody asked for: the
  // connection goes, the table is read again, nothing else changes.
  const int before = fake.Snapshots();
  fake.Push(Array({Bulk("surprise")}));
  EXPECT_TRUE(Eventually([&] { return fake.Snapshots() > before; }));
  EXPECT_TRUE(replica_.WaitShared(std::chrono::seconds(5)));
  // "added" came by message and is not in the snapshot; its absence shows the table was replaced,
  // not merged.
  table = HeaderSnapshot();
  ASSERT_EQ(table.size(), 1u) << "the snapshot holds one header";
  EXPECT_EQ(table[0].Hdr, "theirs");
  replica_.Stop();
}

TEST_F(StrangeRedis, ScriptAnswersOfTheWrongShapeAnswerTakesUnavailable) {
  FakeRedis fake;
  // Counted on the fake's thread, in Answer. Takes 0 to 4 get the wrong shapes and take 5 a proper
  // "usedup", which shows that the replica still works after them.
  std::atomic<int> takes{0};
  fake.Answer = [this, &takes](const std::string& script) -> std::string {
    if (script == "snapshot") return Snapshot("theirs", key_);
    if (script == "take") {
      const std::string shapes[] = {"+OK\r\n", ":1\r\n", "*0\r\n", "-ERR no\r\n",
                                    Array({Bulk("taken")})};
      const int n = takes++;
      return n < 5 ? shapes[n] : Array({Bulk("usedup")});
    }
    return {};
  };
  Start(fake);
  ASSERT_TRUE(replica_.WaitShared(std::chrono::seconds(5)));
  for (int i = 0; i < 6; ++i) {
    // A fresh promise each turn, since it accepts one value: a callback run twice would throw.
    std::promise<TSharedTake> answered;
    replica_.Take("theirs", [&answered](TSharedTake t) { answered.set_value(t); });
    std::future<TSharedTake> f = answered.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready) << i;
    const TSharedTake t = f.get();
    EXPECT_EQ(t.Outcome, i < 5 ? TSharedTake::TOutcome::Unavailable : TSharedTake::TOutcome::UsedUp)
        << i;
    // A wrong answer may cost the connection. The next take waits for the shared table, because
    // one that never reached the fake would not advance `takes`, and `i` would no longer match the
    // shape sent.
    EXPECT_TRUE(replica_.WaitShared(std::chrono::seconds(5))) << i;
  }
  replica_.Stop();
}

}  // namespace
