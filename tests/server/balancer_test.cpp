// The PROXY header reader and the trusted networks as plain functions, and
// the listener's gate on real connections: from a trusted address a header
// is required and its client address stands for the peer; from any other
// address nothing changes.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <string>
#include <vector>

#include "server/balancer/proxy_gate.h"
#include "server/balancer/proxy_header.h"
#include "server/balancer/trusted_networks.h"
#include "server/metrics/server_metrics.h"
#include "server/state/header_table.h"
#include "server/state/settings.h"
#include "tests/server/session_fixture.h"
#include "tests/support/raw_exchange.h"

namespace {

using proxy_header::TStatus;

// The length is given because the fifth byte is a NUL; built from the literal alone, the string
// would end after four bytes.
const std::string kSig("\r\n\r\n\0\r\nQUIT\n", 12);

// Takes int so that values above 0x7F, such as 0xC7, can be listed beside characters without a
// narrowing error. Zero bytes are kept, since the string grows byte by byte and not from a C
// string.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// A version 2 header: version and command byte, family byte, then `body`
// (addresses and extensions) with its length.
std::string V2(int command, int family, const std::string& body) {
  // The length goes high byte first: a body of 216 bytes gives 0x00 0xD8. The fixed part is 12 + 4
  // = 16 bytes, so the 12 bytes of kV4Body make a header of 28. The length always matches the body
  // given here; rows that need a false or cut one build it by hand or cut the result with substr.
  return kSig + Bytes({command, family, static_cast<int>(body.size() >> 8),
                       static_cast<int>(body.size() & 0xff)}) +
         body;
}

// IPv4 source 192.0.2.7:51000 to 10.0.0.1:4995.
const std::string kV4Body = Bytes({192, 0, 2, 7, 10, 0, 0, 1, 0xC7, 0x38, 0x13, 0x83});

// The address part for IPv6: 16 bytes of source, 16 of destination and two ports of 2, together
// 36, so the header around it has 52. `source` must be a valid IPv6 address in text form, since
// inet_pton alone fills `a`.
std::string V6Body(const char* source) {
  unsigned char a[16];
  inet_pton(AF_INET6, source, a);
  std::string body(reinterpret_cast<const char*>(a), 16);
  body += std::string(15, '\0') + "\x01";  // ::1
  return body + Bytes({0x01, 0xBB, 0x13, 0x83});  // 443 to 4995
}

// Some rows turn on one detail. A lone "\r\n" is incomplete and not invalid, because the version 2
// signature begins with it. "v2 oversize" announces 0x1000 = 4096 bytes and brings none, yet is
// invalid at once: the length alone settles it, without waiting for the body. "v2 TLVs skipped"
// adds extensions of 5 and 3 bytes to a header of 28, which gives the length 36.
TEST(ProxyHeader, TableOfHeaders) {
  // Put after some headers to show that Length stops at the end of the header and does not count
  // the request: "v1 TCP4" must give 42 however much follows.
  const std::string request = "app\r\nGETSIZE\r\nsetup.exe\r\n";
  struct Case {
    const char* What;
    std::string Bytes;
    TStatus Status;
    size_t Length;  // header bytes, when complete
    // Empty where the header names no client to use, as for Local and Unknown. An IPv4 address
    // mapped into IPv6 is expected in its plain IPv4 form.
    std::string Source;
    // The value 0 does not by itself mean that there is no client: version 1 accepts port 0 with a
    // real address.
    uint16_t Port;
  } cases[] = {
      // version 1
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 10.0.0.1 51000 4995\r\n" + request, TStatus::Proxied, 42,
       "192.0.2.7", 51000},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 443 4995\r\n", TStatus::Proxied, 37, "2001:db8::7",
       443},
      {"v1 TCP6 mapped IPv4", "PROXY TCP6 ::ffff:192.0.2.9 ::1 1 2\r\n", TStatus::Proxied, 37,
       "192.0.2.9", 1},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n" + request, TStatus::Unknown, 15, "", 0},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ffff:f::1 ::1 1 2\r\n", TStatus::Unknown, 33,
       "", 0},
      {"v1 port 0 and 65535", "PROXY TCP4 1.2.3.4 5.6.7.8 0 65535\r\n", TStatus::Proxied, 36,
       "1.2.3.4", 0},
      {"v1 empty", "", TStatus::Incomplete, 0, "", 0},
      {"v1 a few letters", "PRO", TStatus::Incomplete, 0, "", 0},
      {"v1 truncated", "PROXY TCP4 192.0.2.7 10.0.", TStatus::Incomplete, 0, "", 0},
      {"v1 truncated after CR", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r", TStatus::Incomplete, 0, "",
       0},
      {"v1 LF only", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", TStatus::Invalid, 0, "", 0},
      {"v1 CR inside", "PROXY TCP4 1.2.3.4\r5.6.7.8 1 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 oversize", "PROXY UNKNOWN " + std::string(100, 'x') + "\r\n", TStatus::Invalid, 0,
       "", 0},
      {"v1 oversize without end", "PROXY TCP4 " + std::string(200, '1'), TStatus::Invalid, 0, "",
       0},
      {"v1 lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 no blank", "PROXYTCP4 1.2.3.4 5.6.7.8 1 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 UDP4", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 two blanks", "PROXY TCP4 1.2.3.4  5.6.7.8 1 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 missing port", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 extra word", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 IPv6 under TCP4", "PROXY TCP4 ::1 ::1 1 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 IPv4 under TCP6", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 bad address", "PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 host name", "PROXY TCP4 example.org 5.6.7.8 1 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 port too big", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", TStatus::Invalid, 0, "", 0},
      {"v1 port with leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n", TStatus::Invalid, 0,
       "", 0},
      {"v1 negative port", "PROXY TCP4 1.2.3.4 5.6.7.8 -1 2\r\n", TStatus::Invalid, 0, "", 0},
      // version 2
      {"v2 IPv4", V2(0x21, 0x11, kV4Body) + request, TStatus::Proxied, 28, "192.0.2.7", 51000},
      {"v2 IPv6", V2(0x21, 0x21, V6Body("2001:db8::7")), TStatus::Proxied, 52, "2001:db8::7", 443},
      {"v2 IPv6 mapped IPv4", V2(0x21, 0x21, V6Body("::ffff:198.51.100.3")), TStatus::Proxied,
       52, "198.51.100.3", 443},
      {"v2 TLVs skipped",
       V2(0x21, 0x11, kV4Body + Bytes({0x04, 0, 2, 'a', 'b', 0x05, 0, 0})) + request,
       TStatus::Proxied, 36, "192.0.2.7", 51000},
      {"v2 LOCAL", V2(0x20, 0x00, ""), TStatus::Local, 16, "", 0},
      {"v2 LOCAL with a body", V2(0x20, 0x11, kV4Body), TStatus::Local, 28, "", 0},
      {"v2 UNSPEC", V2(0x21, 0x00, ""), TStatus::Unknown, 16, "", 0},
      {"v2 UNIX", V2(0x21, 0x31, std::string(216, 'u')), TStatus::Unknown, 232, "", 0},
      {"v2 signature only", kSig, TStatus::Incomplete, 0, "", 0},
      {"v2 truncated signature", kSig.substr(0, 7), TStatus::Incomplete, 0, "", 0},
      {"v2 truncated length", kSig + Bytes({0x21, 0x11, 0}), TStatus::Incomplete, 0, "", 0},
      {"v2 truncated addresses", V2(0x21, 0x11, kV4Body).substr(0, 20), TStatus::Incomplete, 0,
       "", 0},
      {"v2 wrong signature", "\r\n\r\n\0\r\nQUIT\r" + std::string(20, '\0'), TStatus::Invalid,
       0, "", 0},
      {"v2 version 1", V2(0x11, 0x11, kV4Body), TStatus::Invalid, 0, "", 0},
      {"v2 unknown command", V2(0x22, 0x11, kV4Body), TStatus::Invalid, 0, "", 0},
      {"v2 unknown family", V2(0x21, 0x41, kV4Body), TStatus::Invalid, 0, "", 0},
      {"v2 UDP", V2(0x21, 0x12, kV4Body), TStatus::Invalid, 0, "", 0},
      {"v2 unknown transport", V2(0x21, 0x13, kV4Body), TStatus::Invalid, 0, "", 0},
      {"v2 IPv4 too short", V2(0x21, 0x11, kV4Body.substr(0, 11)), TStatus::Invalid, 0, "", 0},
      {"v2 IPv6 too short", V2(0x21, 0x21, kV4Body), TStatus::Invalid, 0, "", 0},
      {"v2 TLV past the end", V2(0x21, 0x11, kV4Body + Bytes({0x04, 0, 3, 'a'})),
       TStatus::Invalid, 0, "", 0},
      {"v2 TLV header cut", V2(0x21, 0x11, kV4Body + Bytes({0x04, 0})), TStatus::Invalid, 0, "",
       0},
      {"v2 oversize", kSig + Bytes({0x21, 0x11, 0x10, 0x00}), TStatus::Invalid, 0, "", 0},
      // neither
      {"a request", request, TStatus::Invalid, 0, "", 0},
      {"a blank line", "\r\n", TStatus::Incomplete, 0, "", 0},
      {"binary", Bytes({0x16, 0x03, 0x01}), TStatus::Invalid, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const proxy_header::TResult r = proxy_header::Parse(c.Bytes);
    EXPECT_EQ(r.Status, c.Status);
    // A refusal must bring a reason. Its wording is left open, and the other fields are not
    // compared, so the zeros in these rows are only fillers.
    if (c.Status == TStatus::Invalid) {
      EXPECT_STRNE(r.Why, "");
      continue;
    }
    // Nothing but the status is checked for a header that is still coming.
    if (c.Status == TStatus::Incomplete) continue;
    EXPECT_EQ(r.Length, c.Length);
    EXPECT_EQ(r.Source, c.Source);
    EXPECT_EQ(r.SourcePort, c.Port);
  }
}

// A complete header given a byte at a time reads as incomplete up to its
// last byte, never as invalid.
TEST(ProxyHeader, EveryPrefixOfAGoodHeaderIsIncomplete) {
  // One header of each version. The second ends in an extension of 5 bytes, so the cuts also fall
  // inside an extension; there too the reader has to wait, while the same cut within the announced
  // length is invalid in the table above.
  for (const std::string& header :
       {std::string("PROXY TCP4 192.0.2.7 10.0.0.1 51000 4995\r\n"),
        V2(0x21, 0x11, kV4Body + Bytes({0x04, 0, 2, 'a', 'b'}))}) {
    // Begins with the empty prefix and stops one byte short of the whole header, which is checked
    // after the loop.
    for (size_t n = 0; n < header.size(); ++n)
      EXPECT_EQ(proxy_header::Parse(header.substr(0, n)).Status, TStatus::Incomplete) << n;
    EXPECT_EQ(proxy_header::Parse(header).Status, TStatus::Proxied);
  }
}

TEST(TrustedNetworks, EntriesAndMatches) {
  TTrustedNetworks t;
  ASSERT_TRUE(t.AddAll({"10.0.0.0/8", "192.0.2.7", "[2001:db8::]/32", "::1",
                        "::ffff:198.51.100.0/120", "172.16.5.9/12"}));
  struct Case {
    const char* Address;
    bool Trusted;
  } cases[] = {
      {"10.1.2.3", true},        {"11.0.0.1", false},      {"192.0.2.7", true},
      {"192.0.2.8", false},      {"2001:db8:1::5", true},  {"2001:db9::", false},
      {"::1", true},             {"::2", false},           {"198.51.100.77", true},
      {"198.51.101.1", false},   {"172.31.255.255", true}, {"172.32.0.0", false},
      {"::ffff:10.9.9.9", true}, {"not an address", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(t.Contains(c.Address), c.Trusted) << c.Address;

  TTrustedNetworks any;
  ASSERT_TRUE(any.AddAll({"0.0.0.0/0"}));
  EXPECT_TRUE(any.Contains("203.0.113.1"));
  EXPECT_FALSE(any.Contains("2001:db8::1"));  // IPv4 networks hold IPv4 only
  // An empty list trusts nobody, not even the local host.
  EXPECT_FALSE(TTrustedNetworks().Contains("127.0.0.1"));

  // Includes prefixes one past the end (33 for IPv4, 129 for IPv6), a missing or doubled prefix,
  // an unclosed bracket and an address with a zone.
  for (const char* bad : {"", "example.org", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x",
                          "10.0.0.0/-1", "10.0.0.0/8/8", "1.2.3", "[10.0.0.1", "fe80::1%eth0"}) {
    std::string why;
    EXPECT_FALSE(TTrustedNetworks().Add(bad, &why)) << bad;
    // The reason has to quote the entry as it was given, so that it can be found in a list of
    // several; for the empty entry that is a pair of quotes.
    EXPECT_NE(why.find(std::string("\"") + bad + "\""), std::string::npos) << why;
  }
}

// The gate on the listener: 127.0.0.1 is the balancer.
class ProxyGate : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The listener is stopped and started again around the change of OnPreamble, so every
    // connection a test makes meets the gate.
    Server().Listener.Stop();
    trusted_ = std::make_shared<TTrustedNetworks>();
    trusted_->Add("127.0.0.0/8");
    Server().Listener.OnPreamble = ProxyHeaderGate(trusted_);
    std::string error;
    ASSERT_TRUE(Server().Listener.Start(0, &error)) << error;
    // The content is 15 bytes long, which is the 15 in the GETSIZE replies the tests expect.
    WriteFile("setup.exe", "installer bytes");
    ASSERT_TRUE(AddHeader({.Name = "app", .Home = Home()}));
    // Drops what the set-up may have logged; the tests look at the first line or count the lines.
    TakeLogs();
  }

  // Sends `bytes` as they are and ends the sending side; the reply up to
  // the server's close.
  std::string SendRaw(const std::string& bytes) {
    const std::string reply = testutil::Exchange("127.0.0.1", Port(), bytes);
    // The client can see the close before the server is done with the connection, so logs and
    // counters are read only once it is idle.
    WaitIdle();
    return reply;
  }

  std::shared_ptr<TTrustedNetworks> trusted_;
};

TEST_F(ProxyGate, TheHeadersClientStandsForThePeer) {
  // The count belongs to no server object, so the tests compare it with its value at their start
  // and not with zero.
  const uint64_t refused = RefusedProxyHeaders();
  struct Case {
    std::string Header;
    // Address and port joined by a colon, for IPv6 too and without brackets: 2001:db8::7 with port
    // 443 reads 2001:db8::7:443.
    std::string Peer;  // as the log shows it
  } cases[] = {
      {"PROXY TCP4 192.0.2.7 10.0.0.1 51000 4995\r\n", "192.0.2.7:51000"},
      {V2(0x21, 0x21, V6Body("2001:db8::7")), "2001:db8::7:443"},
      {V2(0x21, 0x11, kV4Body + Bytes({0x04, 0, 2, 'a', 'b'})), "192.0.2.7:51000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Peer);
    // Header and request go out in one write, so this also shows that the bytes after the header
    // are not lost but reach the session.
    EXPECT_EQ(SendRaw(c.Header + "app\r\nGETSIZE\r\nsetup.exe\r\n"), "YES\r\n15\r\n");
    const std::vector<std::string> logs = Logs();
    ASSERT_FALSE(logs.empty());
    // rfind with position 0 can match only at the start, so the line must begin with the client's
    // address.
    EXPECT_EQ(logs.front().rfind(c.Peer + ":app> ", 0), 0u) << logs.front();
  }
  // The header table's last address is the client's too.
  EXPECT_EQ(SendRaw("PROXY TCP4 198.51.100.4 10.0.0.1 40000 4995\r\napp\r\nGETFILE\r\nsetup.exe\r\n")
                .substr(0, 5),
            "YES\r\n");
  const std::vector<TFileHeaderData> headers = HeaderSnapshot();
  ASSERT_EQ(headers.size(), 1u);
  // The address alone, without the port that the log shows.
  EXPECT_EQ(headers[0].LastIp, "198.51.100.4");
  EXPECT_EQ(RefusedProxyHeaders(), refused);
}

// Wrong passwords slow the client the header names, not the balancer that
// every client comes through.
TEST_F(ProxyGate, PasswordSlowingFollowsTheClient) {
  ASSERT_TRUE(AddHeader({.Name = "locked", .Home = Home(), .Password = "right"}));
  // The password is sent along without waiting for the server to ask; the server's PAS still comes
  // first in the reply, and the loop compares only that.
  const std::string guess =
      "PROXY TCP4 192.0.2.7 10.0.0.1 51000 4995\r\nlocked\r\nGETSIZE\r\nsetup.exe\r\nwrong\r\n";
  // Uses up exactly the free tries, so the next answer to this client is the first that has to
  // wait.
  for (int i = 0; i < password_backoff::kFreeTries; ++i)
    EXPECT_EQ(SendRaw(guess).substr(0, 5), "PAS\r\n");
  // One moment for both questions, so the two waits differ by address only.
  const auto now = std::chrono::steady_clock::now();
  const password_backoff::TTurn guesser = password_backoff::WaitBeforeAnswer("192.0.2.7", now);
  const password_backoff::TTurn balancer = password_backoff::WaitBeforeAnswer("127.0.0.1", now);
  EXPECT_GT(guesser.Wait.count(), 0);
  EXPECT_EQ(balancer.Wait.count(), 0);
  // The wait was asked for by the test and not by a session, so the test has to end it itself.
  if (guesser.Wait.count() > 0) password_backoff::EndWait("192.0.2.7");
  EXPECT_EQ(SendRaw("PROXY TCP4 198.51.100.4 10.0.0.1 40000 4995\r\nlocked\r\nGETSIZE\r\n"
                    "setup.exe\r\nright\r\n"),
            "PAS\r\nOK\r\nYES\r\n15\r\n");
  TakeLogs();
}

TEST_F(ProxyGate, WithoutAValidHeaderTheConnectionIsClosedSilently) {
  struct Case {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"a request", "app\r\nGETSIZE\r\nsetup.exe\r\n"},
      {"a malformed header", "PROXY TCP4 1.2.3.4 app\r\nGETSIZE\r\nsetup.exe\r\n"},
      {"a cut header", "PROXY TCP4 1.2.3."},
      {"a bad v2 header", V2(0x21, 0x11, kV4Body.substr(0, 4)) + "app\r\nGETSIZE\r\nx\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Taken anew in each round, since every case adds one.
    const uint64_t refused = RefusedProxyHeaders();
    EXPECT_EQ(SendRaw(c.Bytes), "");
    const std::vector<std::string> logs = Logs();
    ASSERT_EQ(logs.size(), 1u);
    // Searched only up to the opening bracket, as the reason after it differs from case to case.
    EXPECT_NE(logs[0].find("> Connection closed: no valid PROXY header ("), std::string::npos)
        << logs[0];
    EXPECT_EQ(RefusedProxyHeaders(), refused + 1);
    // The count is what a scrape shows.
    EXPECT_NE(metrics::Scrape().find("\ntarnhold_proxy_headers_refused_total " +
                                     std::to_string(refused + 1) + "\n"),
              std::string::npos);
  }
}

TEST_F(ProxyGate, HealthChecksLeaveNoTrace) {
  const uint64_t refused = RefusedProxyHeaders();
  // Command byte 0x20 is LOCAL, the balancer speaking for itself: the connection closes without a
  // reply, a log line or a count.
  EXPECT_EQ(SendRaw(V2(0x20, 0x00, "")), "");
  // A request after a LOCAL header is not answered either.
  EXPECT_EQ(SendRaw(V2(0x20, 0x00, "") + "app\r\nGETSIZE\r\nsetup.exe\r\n"), "");
  EXPECT_EQ(SendRaw(""), "");  // connect and close
  // v1 UNKNOWN keeps the balancer's own address and serves.
  EXPECT_EQ(SendRaw("PROXY UNKNOWN\r\napp\r\nGETSIZE\r\nsetup.exe\r\n"), "YES\r\n15\r\n");
  const std::vector<std::string> logs = Logs();
  // Four connections, one line: only the request after PROXY UNKNOWN is logged.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("127.0.0.1:", 0), 0u) << logs[0];
  // A connection that sends nothing at all is not counted as refused, unlike one that breaks off
  // inside a header.
  EXPECT_EQ(RefusedProxyHeaders(), refused);
}

// The header has the read time-out of a request line; the request after
// it has its own.
TEST_F(ProxyGate, AHeaderThatDoesNotComeTimesOut) {
  // Short, so that the test does not sit out the usual time-out.
  Server().ReadTimeout = std::chrono::milliseconds(200);
  const uint64_t refused = RefusedProxyHeaders();
  // A client of its own and not SendRaw, which would end the sending side and so test a cut
  // header; here the connection stays open and only the clock can end it.
  TTcpClient c;
  ASSERT_TRUE(c.Connect("127.0.0.1", Port()));
  c.Write("PROXY TCP4", 10);
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  // Returns once the server closes the connection.
  c.ReadToEnd(reply);
  EXPECT_EQ(reply, "");
  // Far above the 200 ms set, to leave room for a slow machine, yet enough to catch a wait that
  // does not follow ReadTimeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  WaitIdle();
  EXPECT_EQ(RefusedProxyHeaders(), refused + 1);
  TakeLogs();
}

// From an untrusted address a PROXY line is only a header name.
TEST_F(ProxyGate, UntrustedPeersAreAsBefore) {
  Server().Listener.Stop();
  auto other = std::make_shared<TTrustedNetworks>();
  other->Add("192.0.2.0/24");
  Server().Listener.OnPreamble = ProxyHeaderGate(other);
  ASSERT_TRUE(Server().Listener.Start(0));
  // The whole PROXY line is looked up as a header name, and as none is called that, the answer is
  // HDR.
  EXPECT_EQ(SendRaw("PROXY TCP4 192.0.2.7 10.0.0.1 51000 4995\r\napp\r\nGETSIZE\r\n"),
            "HDR\r\n");
  // A request without a PROXY line is served as usual, since only trusted addresses owe one.
  EXPECT_EQ(SendRaw("app\r\nGETSIZE\r\nsetup.exe\r\n"), "YES\r\n15\r\n");
  const std::vector<std::string> logs = Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].rfind("127.0.0.1:", 0), 0u) << logs[0];
  EXPECT_NE(logs[0].find("> Header check failed PROXY TCP4 192.0.2.7"), std::string::npos)
      << logs[0];
}

}  // namespace
