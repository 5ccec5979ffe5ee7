// The cluster's Redis layer as plain functions: the redis:// URL and how it
// is shown, the reply reader over every reply shape, the netstring fields,
// the records and messages the scripts produce (and everything else, which
// must be refused), and the sealed passwords.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/cluster/cluster_key.h"
#include "server/cluster/redis_address.h"
#include "server/cluster/redis_reply.h"
#include "server/cluster/shared_records.h"
#include "tests/support/testutil.h"

namespace {

TEST(RedisUrl, TableOfGoodForms) {
  struct Case {
    const char* Url;
    const char* User;
    const char* Password;
    const char* Host;
    uint16_t Port;
    int32_t Db;
    const char* Shown;
  };
  // The host of a bracketed IPv6 address is kept without its brackets, and the shown form puts
  // them back, since "::1:6390" could not be told from an address without a port.
  const Case cases[] = {
      {"redis://10.0.0.5", "", "", "10.0.0.5", 6379, 0, "redis://10.0.0.5:6379/0"},
      {"redis://cache.example:6380/2", "", "", "cache.example", 6380, 2,
       "redis://cache.example:6380/2"},
      {"redis://:s3cret@127.0.0.1:7000/1", "", "s3cret", "127.0.0.1", 7000, 1,
       "redis://:***@127.0.0.1:7000/1"},
      {"redis://app:pw@h", "app", "pw", "h", 6379, 0, "redis://app:***@h:6379/0"},
      {"redis://app@h", "app", "", "h", 6379, 0, "redis://app@h:6379/0"},
      {"redis://[::1]:6390/3", "", "", "::1", 6390, 3, "redis://[::1]:6390/3"},
      {"redis://[::1]", "", "", "::1", 6379, 0, "redis://[::1]:6379/0"},
      {"redis://h/", "", "", "h", 6379, 0, "redis://h:6379/0"},
      {"REDIS://h:1", "", "", "h", 1, 0, "redis://h:1/0"},
      // Percent-encoded, and the last '@' ends the user part.
      {"redis://:p%40ss%3Aw%2Fd@h", "", "p@ss:w/d", "h", 6379, 0, "redis://:***@h:6379/0"},
      {"redis://:p@ss/w@h:6381", "", "p@ss/w", "h", 6381, 0, "redis://:***@h:6381/0"},
  };
  for (const Case& c : cases) {
    TRedisAddress a;
    std::string why;
    // The rows have no names, so the URL goes into each message to tell which one failed. A
    // refused URL ends the test here, as its parts would mean nothing.
    ASSERT_TRUE(ParseRedisUrl(c.Url, a, &why)) << c.Url << ": " << why;
    EXPECT_EQ(a.User, c.User) << c.Url;
    EXPECT_EQ(a.Password, c.Password) << c.Url;
    EXPECT_EQ(a.Host, c.Host) << c.Url;
    EXPECT_EQ(a.Port, c.Port) << c.Url;
    EXPECT_EQ(a.Db, c.Db) << c.Url;
    EXPECT_EQ(a.Shown(), c.Shown) << c.Url;
  }
}

// Each row pairs a URL with a piece of the message it must cause, so a form refused for another
// reason than the intended one fails as well. The pieces are short to leave the rest of the
// wording free.
TEST(RedisUrl, BadFormsAreRefusedInWordsWithoutThePassword) {
  struct Case {
    const char* Url;
    const char* Says;  // a part of the message
  };
  // The limits are tried from both sides: port 0 and port 65536 lie just outside 1 to 65535, and
  // the database is tried negative and too large for 32 bits. An empty password after ':' is an
  // error, not the same as giving none.
  const Case cases[] = {
      {"", "empty"},
      {"10.0.0.5:6379", "not a URL"},
      {"http://h", "scheme must be redis://"},
      {"rediss://:topsecret@h", "TLS"},
      {"unix:///run/redis.sock", "Unix socket"},
      {"redis://", "no host"},
      {"redis://:topsecret@", "no host"},
      {"redis://:topsecret@:6379", "no host"},
      {"redis://h:", "port after ':' is empty"},
      {"redis://h:0", "1 to 65535"},
      {"redis://h:65536", "1 to 65535"},
      {"redis://h:63x", "1 to 65535"},
      {"redis://h/x", "database"},
      {"redis://h/-1", "database"},
      {"redis://h/99999999999", "database"},
      {"redis://h?db=1", "options"},
      {"redis://::1:6379", "brackets"},
      {"redis://[::1:6379", "closing ']'"},
      {"redis://[::1]x", "after the ']'"},
      {"redis://:@h", "password after ':' is empty"},
      {"redis://:top%zzsecret@h", "two hexadecimal digits"},
      {"redis://:topsecret%4@h", "two hexadecimal digits"},
      {"redis://us%er:topsecret@h", "user name"},
  };
  for (const Case& c : cases) {
    TRedisAddress a;
    std::string why;
    EXPECT_FALSE(ParseRedisUrl(c.Url, a, &why)) << c.Url;
    EXPECT_NE(why.find(c.Says), std::string::npos) << c.Url << " said: " << why;
    // The message may end up in a log or on a terminal, so the password of the refused URL must
    // not be quoted in it. In rows without a password this holds trivially.
    EXPECT_EQ(why.find("topsecret"), std::string::npos) << c.Url << " said: " << why;
  }
}

TEST(RedisUrl, MaskedUrlHidesEveryPasswordForm) {
  EXPECT_EQ(MaskedRedisUrl("redis://:pw@h:1/2"), "redis://:***@h:1/2");
  EXPECT_EQ(MaskedRedisUrl("redis://u:p@w@h"), "redis://u:***@h");
  EXPECT_EQ(MaskedRedisUrl("rediss://u:pw@h"), "rediss://u:***@h");
  EXPECT_EQ(MaskedRedisUrl("redis://u@h:6379"), "redis://u@h:6379");
  EXPECT_EQ(MaskedRedisUrl("redis://h:6379"), "redis://h:6379");
}

// Ten replies stand back to back in one buffer, so a reader that takes one byte too many or too
// few for one of them spoils those after it. They are checked in the order they were written.
TEST(RedisReply, EveryReplyShapeIsReadAsItCame) {
  std::vector<TRedisValue> r;
  ASSERT_TRUE(
      ParseReplies("+OK\r\n-ERR wrong\r\n:42\r\n:-7\r\n$3\r\nabc\r\n$0\r\n\r\n$-1\r\n"
                   "*-1\r\n*0\r\n*2\r\n$1\r\na\r\n*1\r\n:1\r\n",
                   r));
  // Must stop the test on a wrong count, because the lines below index up to r[9].
  ASSERT_EQ(r.size(), 10u);
  EXPECT_TRUE(r[0].Is("OK"));
  EXPECT_EQ(r[0].Kind, TRedisValue::TKind::Status);
  EXPECT_TRUE(r[1].IsError());
  EXPECT_EQ(r[1].Text, "ERR wrong");
  EXPECT_EQ(r[1].AsText(), nullptr);  // an error is no text to read on
  int64_t n = 0;
  EXPECT_TRUE(r[2].AsInteger(n));
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(r[3].AsInteger(n));
  EXPECT_EQ(n, -7);
  EXPECT_TRUE(r[4].Is("abc"));
  // An empty bulk string ("$0") is a text of length zero, while "$-1" and "*-1" are nil. Callers
  // tell "empty" from "not there" by this difference.
  EXPECT_TRUE(r[5].Is(""));
  EXPECT_TRUE(r[6].IsNil());
  EXPECT_TRUE(r[7].IsNil());
  ASSERT_NE(r[8].AsArray(), nullptr);
  // "*0" is an array with no items and must not read as nil, which is what "*-1" stands for.
  EXPECT_TRUE(r[8].AsArray()->empty());
  ASSERT_NE(r[9].AsArray(), nullptr);
  ASSERT_EQ(r[9].Items.size(), 2u);
  // The last reply is nested: "*2" holds the text "a" and an inner "*1" with the integer 1, so
  // Items[1] is itself an array.
  EXPECT_EQ(r[9].Items[1].Items[0].Integer, 1);
  // A bulk string of digits reads as a number; other text does not.
  EXPECT_TRUE(TRedisValue::Str("17").AsInteger(n));
  EXPECT_EQ(n, 17);
  EXPECT_FALSE(TRedisValue::Str("17a").AsInteger(n));
  EXPECT_FALSE(TRedisValue::Str("").AsInteger(n));
  // The same digits as a status line are no number: only integers and bulk strings convert.
  EXPECT_FALSE(TRedisValue::Stat("17").AsInteger(n));
}

TEST(RedisReply, ARepliesInPiecesComeWholeAndGarbageIsRefused) {
  const std::string bytes = "*2\r\n$5\r\nhello\r\n:12\r\n";
  TReplyReader reader;
  bool ok = true;
  // Feeds all bytes but the last, one at a time. After each one the reader must have no value yet
  // and still leave `ok` true: an unfinished reply is a reason to wait, and only a malformed one
  // is an error.
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    ASSERT_TRUE(reader.Feed(bytes.substr(i, 1)));
    EXPECT_FALSE(reader.Next(ok).has_value());
    ASSERT_TRUE(ok);
  }
  // The final "\n" completes the inner integer and with it the whole array, so the value comes out
  // only now.
  ASSERT_TRUE(reader.Feed(bytes.substr(bytes.size() - 1)));
  const std::optional<TRedisValue> v = reader.Next(ok);
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->Items[0].Is("hello"));

  // An array that announces more items than any reply holds costs no memory
  // for them: it is refused at once.
  for (const char* garbage : {"?what\r\n", ":12x\r\n", "$abc\r\n", "*x\r\n", "HTTP/1.1 200 OK\r\n",
                              "*333333332\r\n$1\r\na\r\n", "*-7\r\n"}) {
    std::vector<TRedisValue> r;
    EXPECT_FALSE(ParseReplies(garbage, r)) << garbage;
  }
}

TEST(RedisReply, CommandsAreWrittenAsTheProtocolsArrays) {
  // The value holds a zero byte, so the expected text is built from the array's size less its
  // closing zero. Built from the pointer alone it would end after "a". The "$3" counts the zero
  // byte too.
  static const char kWant[] = "*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$3\r\na\0b\r\n";
  EXPECT_EQ(FormatCommand({"SET", "k", std::string("a\0b", 3)}),
            std::string(kWant, sizeof kWant - 1));
  EXPECT_EQ(FormatCommand({"PING"}), "*1\r\n$4\r\nPING\r\n");
}

// Each field is written with its length in front, so a colon, a line break or a zero byte inside
// it needs no escaping. The eleven-character field makes the length itself two digits long.
TEST(SharedRecords, FieldsRoundTripAndAnyOtherFormIsRefused) {
  const std::vector<std::string> fields = {"", "a:b", std::string("x\0\r\ny", 5), "12345678901"};
  std::vector<std::string> back;
  ASSERT_TRUE(DecodeFields(EncodeFields(fields), back));
  EXPECT_EQ(back, fields);
  // Empty text is a valid list of no fields. `back` still holds the fields from above, so this
  // also shows that decoding clears what was there.
  ASSERT_TRUE(DecodeFields("", back));
  EXPECT_TRUE(back.empty());
  // In turn: a length beyond the text, no length, a length that is no number, a leading zero, a
  // letter within the length, a negative length, no colon, and a length far larger than the text.
  for (const char* bad : {"3:ab", ":ab", "x:ab", "01:a", "1a:b", "-1:", "2", "99999999999:a"})
    EXPECT_FALSE(DecodeFields(bad, back)) << bad;
}

// Encodes whatever it is given and checks nothing, so the tests can build records with wrong,
// missing or extra fields.
std::string Record(std::vector<std::string> f) {
  return EncodeFields(f);
}

TEST(SharedRecords, RecordsAreReadOnlyWhenEveryFieldIsRight) {
  // The order of the fields is the format: id, name, home, sealed password, limit, limit
  // generation, count, total, then last file, time, address and action. `wrong` below picks fields
  // by their position here, so 4 is the limit and 9 the time.
  const std::vector<std::string> good = {"7", "app", "/srv/app",  "s1:xyz",  "5",        "2",
                                         "3", "9",   "setup.exe", "45000.5", "10.0.0.9", "GET"};
  const std::optional<TSharedRecord> r = ReadRecord(Record(good));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Id, 7u);
  EXPECT_EQ(r->Name, "app");
  EXPECT_EQ(r->Limit, 5);
  EXPECT_EQ(r->LimitGeneration, 2);
  EXPECT_EQ(r->Count, 3);
  EXPECT_EQ(r->Total, 9);
  EXPECT_DOUBLE_EQ(r->LastTime, 45000.5);
  EXPECT_EQ(r->LastAction, "GET");
  // One field wrong at a time.
  const std::pair<size_t, const char*> wrong[] = {{0, "0"},   {0, "-3"},  {0, "x"},   {4, ""},
                                                  {4, "5x"},  {5, "a"},   {6, "1.5"}, {7, ""},
                                                  {9, "nan"}, {9, "inf"}, {9, "x"}};
  // Starts from a fresh copy of the good record each time, so a refusal can only come from the one
  // changed field. "nan" and "inf" are in the list because the usual text-to-double functions
  // accept them.
  for (const auto& [field, value] : wrong) {
    std::vector<std::string> f = good;
    f[field] = value;
    EXPECT_FALSE(ReadRecord(Record(f)).has_value()) << field << "=" << value;
  }
  // The number of fields must match exactly: eleven and thirteen are refused just as a bad value
  // is.
  std::vector<std::string> shorter = good;
  shorter.pop_back();
  EXPECT_FALSE(ReadRecord(Record(shorter)).has_value());
  shorter = good;
  shorter.push_back("more");
  EXPECT_FALSE(ReadRecord(Record(shorter)).has_value());
}

// Wraps a payload as Redis delivers a published message to a subscriber: the word "message", the
// channel, then the payload.
TRedisValue Pushed(const std::string& payload) {
  return TRedisValue::Arr({TRedisValue::Str("message"), TRedisValue::Str("tarnhold:changes:0"),
                           TRedisValue::Str(payload)});
}

// A message begins with its kind, a sequence number and the epoch, and the rest depends on the
// kind. Sequence 0 and an empty epoch are refused, and so is an unknown kind.
TEST(SharedRecords, TableOfMessages) {
  const std::string rec = Record({"7", "app", "/srv", "", "-1", "0", "0", "0", "", "0", "", ""});
  const std::string cnt = Record({"7", "3", "9", "-1", "f", "45000", "1.2.3.4", "SIZE"});
  struct Case {
    std::vector<std::string> Fields;
    bool Good;
    TChangeMessage::TKind Kind;
  };
  using K = TChangeMessage::TKind;
  // In rows with `Good` false the kind is only a filler, since the loop goes on to the next row
  // before comparing it. An order without ids and a counters message without counters are both
  // valid: an empty list is not a missing field.
  const Case cases[] = {
      {{"def", "5", "e1", rec}, true, K::Define},
      {{"def", "5", "e1"}, false, K::Define},
      {{"def", "5", "e1", "garbage"}, false, K::Define},
      {{"del", "5", "e1", "7"}, true, K::Delete},
      {{"del", "5", "e1", "0"}, false, K::Delete},
      {{"lim", "5", "e1", "7", "4"}, true, K::Limit},
      {{"lim", "5", "e1", "7"}, false, K::Limit},
      {{"lim", "5", "e1", "7", "four"}, false, K::Limit},
      {{"order", "5", "e1", "3", "1", "2"}, true, K::Order},
      {{"order", "5", "e1"}, true, K::Order},
      {{"order", "5", "e1", "3", "x"}, false, K::Order},
      {{"cnt", "5", "e1", "host:1/ab", "12", cnt, cnt}, true, K::Counters},
      {{"cnt", "5", "e1", "host:1/ab", "12"}, true, K::Counters},
      {{"cnt", "5", "e1", "", "12", cnt}, false, K::Counters},
      {{"cnt", "5", "e1", "o", "0", cnt}, false, K::Counters},
      {{"cnt", "5", "e1", "o", "12", "3:abc"}, false, K::Counters},
      {{"reload", "5", "e1"}, true, K::Reload},
      {{"reload", "5", "e1", "x"}, false, K::Reload},
      {{"reload", "0", "e1"}, false, K::Reload},
      {{"reload", "5", ""}, false, K::Reload},
      {{"what", "5", "e1"}, false, K::Reload},
      {{}, false, K::Reload},
  };
  for (const Case& c : cases) {
    const std::optional<TChangeMessage> m = ReadMessage(Pushed(EncodeFields(c.Fields)));
    const std::string what = c.Fields.empty() ? "(none)" : c.Fields[0];
    ASSERT_EQ(m.has_value(), c.Good) << what << " with " << c.Fields.size() << " fields";
    if (!m) continue;
    EXPECT_EQ(m->Kind, c.Kind);
    EXPECT_EQ(m->Seq, 5u);
    EXPECT_EQ(m->Epoch, "e1");
  }
  // Reads the bare payload, without the wrapper of a pushed message, and looks into the counters
  // that the table above only accepts or refuses.
  const std::optional<TChangeMessage> counted =
      ReadPayload(EncodeFields({"cnt", "5", "e1", "o", "12", cnt}));
  ASSERT_TRUE(counted.has_value());
  ASSERT_EQ(counted->Counters.size(), 1u);
  EXPECT_EQ(counted->Counters[0].Count, 3);
  EXPECT_EQ(counted->Counters[0].LastIp, "1.2.3.4");
  // Not a message at all.
  EXPECT_FALSE(ReadMessage(TRedisValue::Str("message")).has_value());
  // An array too short to have a payload, and below one whose payload is an integer, must be
  // refused without reading past the items.
  EXPECT_FALSE(ReadMessage(TRedisValue::Arr({TRedisValue::Str("message")})).has_value());
  EXPECT_FALSE(ReadMessage(TRedisValue::Arr({TRedisValue::Str("message"), TRedisValue::Str("c"),
                                             TRedisValue::Int(3)}))
                   .has_value());
}

TEST(SharedRecords, SnapshotsAndScriptAnswersOfEveryShape) {
  const std::string rec = Record({"7", "app", "/srv", "", "-1", "0", "0", "0", "", "0", "", ""});
  using V = TRedisValue;
  {
    // The single word "none" is a successful answer that says there is no table. It must differ
    // from a refused reply, which gives no snapshot at all.
    const std::optional<TSnapshot> s = ReadSnapshot(V::Arr({V::Str("none")}));
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->Present);
  }
  {
    // After the word come the epoch, the sequence number, one more text and a field list of sender
    // and number pairs; each further item is one record. Here sender "h:1/ab" is at number 4.
    const std::optional<TSnapshot> s =
        ReadSnapshot(V::Arr({V::Str("table"), V::Str("e1"), V::Str("9"), V::Str("k"),
                             V::Str(EncodeFields({"h:1/ab", "4"})), V::Str(rec)}));
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->Present);
    EXPECT_EQ(s->Seq, 9u);
    ASSERT_EQ(s->Applied.size(), 1u);
    EXPECT_EQ(s->Applied[0].first, "h:1/ab");
    EXPECT_EQ(s->Applied[0].second, 4u);
    ASSERT_EQ(s->Records.size(), 1u);
    EXPECT_EQ(s->Records[0].Name, "app");
  }
  // An empty pair list is valid, so the rows that use it are refused for their other fault: an
  // empty epoch, a negative or nested sequence number, or a bad record. "1:a" decodes well but
  // leaves a sender without its number.
  const V none = V::Str("");
  const V bad[] = {
      V::Str("table"),
      V::Err("NOSCRIPT No matching script"),
      V::Int(1),
      V(),
      V::Arr({}),
      V::Arr({V::Str("table"), V::Str("e1"), V::Str("9"), V::Str("k")}),
      V::Arr({V::Str("table"), V::Str(""), V::Str("9"), V::Str("k"), none}),
      V::Arr({V::Str("table"), V::Str("e1"), V::Str("-9"), V::Str("k"), none}),
      V::Arr({V::Str("table"), V::Str("e1"), V::Str("9"), V::Str("k"), V::Str("5:ab")}),
      V::Arr({V::Str("table"), V::Str("e1"), V::Str("9"), V::Str("k"), V::Str("1:a")}),
      V::Arr({V::Str("table"), V::Str("e1"), V::Str("9"), V::Str("k"),
              V::Str(EncodeFields({"a", "-2"}))}),
      V::Arr({V::Str("table"), V::Str("e1"), V::Str("9"), V::Str("k"), none, V::Str("x")}),
      V::Arr({V::Str("table"), V::Str("e1"), V::Str("9"), V::Str("k"), none, V::Int(7)}),
      V::Arr({V::Str("table"), V::Str("e1"), V::Arr({}), V::Str("k"), none}),
      V::Arr({V::Str("none"), V::Str("x")}),
  };
  for (const V& v : bad) EXPECT_FALSE(ReadSnapshot(v).has_value()) << v.Describe();

  std::string why;
  // The first item is the word and the others are its values, counted from 0 after the word.
  // Number() reads the integer 4 and the text "2" alike, and fails for index 2, past the end.
  std::optional<TScriptAnswer> a =
      ReadScriptAnswer(V::Arr({V::Str("taken"), V::Int(4), V::Str("2")}));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Word, "taken");
  int64_t n = 0;
  EXPECT_TRUE(a->Number(0, n));
  EXPECT_EQ(n, 4);
  EXPECT_TRUE(a->Number(1, n));
  EXPECT_FALSE(a->Number(2, n));
  EXPECT_FALSE(ReadScriptAnswer(V::Err("ERR boom"), &why).has_value());
  EXPECT_EQ(why, "ERR boom");
  EXPECT_FALSE(ReadScriptAnswer(V::Stat("OK")).has_value());
  EXPECT_FALSE(ReadScriptAnswer(V::Arr({})).has_value());
  EXPECT_FALSE(ReadScriptAnswer(V::Arr({V::Str("")})).has_value());
  // Two outcomes pass here: the integer in the word's place is refused, or it is read as the word
  // "1".
  EXPECT_FALSE(ReadScriptAnswer(V::Arr({V::Int(1)})).has_value() &&
               ReadScriptAnswer(V::Arr({V::Int(1)}))->Word != "1");
  // A nested array or a nil among the values refuses the whole answer, even though the word itself
  // is fine.
  EXPECT_FALSE(ReadScriptAnswer(V::Arr({V::Str("ok"), V::Arr({})})).has_value());
  EXPECT_FALSE(ReadScriptAnswer(V::Arr({V::Str("ok"), V()})).has_value());
}

// Follows a key from its file to the passwords sealed with it: created once, loaded back equal,
// then used to seal and open.
TEST(ClusterKey, SealedPasswordsOpenOnlyUnderTheirKey) {
  testutil::TempDir dir;
  const std::string file = dir.Path() + "/cluster.key";
  TClusterKey key{}, again{}, other{};
  std::string why;
  ASSERT_TRUE(CreateClusterKey(file, key, &why)) << why;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: read and
  // write for the owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A new key written over the old one would leave the passwords sealed so far impossible to open.
  EXPECT_FALSE(CreateClusterKey(file, other, &why)) << "never over an existing key";
  ASSERT_TRUE(LoadClusterKey(file, again, &why)) << why;
  EXPECT_EQ(again, key);

  const std::string sealed = SealPassword(key, "open sesame");
  EXPECT_EQ(sealed.rfind("s1:", 0), 0u);
  EXPECT_EQ(sealed.find("open sesame"), std::string::npos);
  // Sealing the same password twice gives different texts, so sealed passwords cannot be compared
  // with each other; they have to be opened first.
  EXPECT_NE(SealPassword(key, "open sesame"), sealed) << "a fresh nonce each time";
  std::string plain;
  ASSERT_TRUE(OpenPassword(key, sealed, plain));
  EXPECT_EQ(plain, "open sesame");
  // No password stays an empty text instead of being sealed, so a header without one can be told
  // apart without the key.
  EXPECT_EQ(SealPassword(key, ""), "");
  ASSERT_TRUE(OpenPassword(key, "", plain));
  EXPECT_EQ(plain, "");

  ASSERT_TRUE(CreateClusterKey(dir.Path() + "/other.key", other, &why));
  EXPECT_FALSE(OpenPassword(other, sealed, plain));
  std::string tampered = sealed;
  // Writes 'A', or 'B' where an 'A' already stands, so the character changes whatever the random
  // sealed text holds.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(OpenPassword(key, tampered, plain));
  for (const char* bad : {"open sesame", "s1:", "s1:!!!", "s1:AAAA", "s2:AAAA"})
    EXPECT_FALSE(OpenPassword(key, bad, plain)) << bad;
}

TEST(ClusterKey, KeyFilesOthersMayReadOrOfAnotherFormAreRefused) {
  testutil::TempDir dir;
  TClusterKey key{};
  std::string why;
  const std::string file = dir.Path() + "/cluster.key";
  ASSERT_TRUE(CreateClusterKey(file, key, &why));
  // The group's read bit alone is enough for a refusal, though the content is still the valid key
  // just written. The message has to name the command that cures it.
  chmod(file.c_str(), 0640);
  EXPECT_FALSE(LoadClusterKey(file, key, &why));
  EXPECT_NE(why.find("chmod 600"), std::string::npos) << why;
  EXPECT_FALSE(LoadClusterKey(dir.Path() + "/missing.key", key, &why));
  EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
  for (const char* text : {"", "short\n", "AAAA\n", "not base64 at all!!\n"}) {
    const std::string bad = dir.File("bad.key", text);
    // Sets the right permissions first, so the refusal comes from the content and not from the
    // mode. "AAAA" is proper base64, but gives 3 bytes instead of 32.
    chmod(bad.c_str(), 0600);
    EXPECT_FALSE(LoadClusterKey(bad, key, &why)) << text;
    EXPECT_NE(why.find("32 bytes"), std::string::npos) << why;
  }
}

}  // namespace
