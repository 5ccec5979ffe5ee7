// The metrics: the exposition writer, the HTTP endpoint on real sockets, and
// what a real session counts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "server/metrics/exposition.h"
#include "server/metrics/metrics_endpoint.h"
#include "server/metrics/server_metrics.h"
#include "server/state/statistics.h"
#include "tests/server/session_fixture.h"

namespace {

using metrics::TExposition;
using metrics::TFamilyType;

// Connects to 127.0.0.1:port; -1 on failure.
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons and htonl.
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends up to its close, or up to `limit`.
std::string ReadAll(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  // The wait is cut into polls of 50 ms so that the limit is looked at again even when the peer
  // stays silent. Reaching the limit isn't reported: the caller just gets what has arrived so far,
  // which may be nothing.
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t got = read(fd, buf, sizeof buf);
    // Zero is the peer's close and a negative result an error such as a reset. Both end the
    // reading, and the bytes already gathered are kept.
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// Sends `request` whole and returns the whole response.
std::string Http(uint16_t port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "<no connection>";
  const ssize_t sent = write(fd, request.data(), request.size());
  // The request goes out in one write, and a short write counts as a failure. The markers in angle
  // brackets can't equal a status line, so a failed exchange shows up by name in the comparison
  // that follows.
  std::string out = sent == static_cast<ssize_t>(request.size()) ? ReadAll(fd) : "<not sent>";
  close(fd);
  return out;
}

// Without a line end, find gives npos and substr returns the whole text, so the markers from Http
// pass through unchanged.
std::string StatusLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

std::string Body(const std::string& response) {
  const size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// The value of the sample `series` (name with its labels, as written) in an
// exposition; -1 when it is missing.
double Value(const std::string& text, const std::string& series) {
  // The space after the series makes the match end where the name and labels end: "x_total" finds
  // neither "x_total{a=\"1\"}" nor a longer name that starts the same way.
  const std::string start = series + " ";
  // The newline ties the match to the start of a line, which keeps HELP and TYPE lines out. A
  // sample on the very first line would not be found, but a family's HELP line comes before its
  // samples.
  size_t at = text.rfind("\n" + start);
  if (at == std::string::npos) return -1;
  // Skips the newline and the series with its space. stod then reads the number and stops at the
  // end of the line.
  return std::stod(text.substr(at + 1 + start.size()));
}

// Label values escape backslash, double quote and newline; help text escapes backslash and newline
// but leaves quotes alone. The last case has all three at once, so an escape that was itself
// escaped again would show. Tabs and UTF-8 bytes pass through as they are.
TEST(MetricsExposition, EscapesLabelValuesAndHelp) {
  const struct {
    std::string in, label, help;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"tab\there, ümlaut", "tab\there, ümlaut", "tab\there, ümlaut"},
      {"\\\"\n", "\\\\\\\"\\n", "\\\\\"\\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(metrics::EscapeLabelValue(c.in), c.label) << c.in;
    EXPECT_EQ(metrics::EscapeHelp(c.in), c.help) << c.in;
  }
}

TEST(MetricsExposition, WritesFamiliesWithHelpTypeAndSamples) {
  TExposition out;
  out.Family("x_total", TFamilyType::Counter, "Things\ncounted.");
  out.Sample("x_total", {{"word", "GETFILE"}}, int64_t{3});
  // The largest uint64_t has no exact double: converted to one it would become
  // 18446744073709551616. The expected text ends in 615, so the integer must be written without
  // that detour.
  out.Sample("x_total", {{"a", "1"}, {"b", "q\""}}, uint64_t{18446744073709551615u});
  out.Single("y", TFamilyType::Gauge, "A gauge.", 2.5);
  // A whole double is written out in digits, 1000000, and not in the exponent form 1e+06 that
  // default stream formatting gives.
  out.Single("z", TFamilyType::Gauge, "Whole.", 1e6);
  EXPECT_EQ(out.Text(),
            "# HELP x_total Things\\ncounted.\n"
            "# TYPE x_total counter\n"
            "x_total{word=\"GETFILE\"} 3\n"
            "x_total{a=\"1\",b=\"q\\\"\"} 18446744073709551615\n"
            "# HELP y A gauge.\n"
            "# TYPE y gauge\n"
            "y 2.5\n"
            "# HELP z Whole.\n"
            "# TYPE z gauge\n"
            "z 1000000\n");
}

TEST(MetricsExposition, KeptLabelsWriteWhatSampleWrites) {
  // A scrape escapes a header's label once and keeps it; its samples must
  // be the bytes Sample writes from the labels themselves.
  const auto same = [](const metrics::TLabels& labels) {
    TExposition direct, kept;
    direct.Sample("x_total", labels, uint64_t{18446744073709551615u});
    direct.Sample("x_total", labels, uint64_t{0});
    const std::string text = metrics::LabelsText(labels);
    kept.SampleLabelled("x_total", text, uint64_t{18446744073709551615u});
    // The same kept text serves a second sample, which shows that writing one doesn't use it up or
    // change it. Zero and the largest value cover the shortest and longest numbers.
    kept.SampleLabelled("x_total", text, uint64_t{0});
    EXPECT_EQ(kept.Text(), direct.Text());
  };
  same({});
  same({{"header", "plain"}});
  same({{"header", ""}});
  same({{"header", "say \"hi\" \\ there\nnext"}});
  same({{"header", "ümlaut"}});
  same({{"version", "1.2.3.4"}, {"build", "q\""}});
  EXPECT_EQ(metrics::LabelsText({{"header", "a\"b"}}), "{header=\"a\\\"b\"}");
}

TEST(MetricsExposition, WritesIntoAGivenBufferFromItsStart) {
  std::string buffer(100000, 'x');
  // Read before the move, since a moved-from string no longer promises its capacity.
  const size_t room = buffer.capacity();
  TExposition out(std::move(buffer));
  out.Single("y", TFamilyType::Gauge, "A gauge.", 2.0);
  EXPECT_EQ(out.Text(), "# HELP y A gauge.\n# TYPE y gauge\ny 2\n");
  // Take hands the string back with at least the room it came with, so a caller can pass the same
  // memory on to the next exposition. The exact text above shows that none of the old x bytes
  // remain.
  EXPECT_GE(out.Take().capacity(), room);
}

// A bare port means loopback, and port 0 is accepted. An IPv6 address needs brackets, which are
// dropped from the result; without them the last colon could belong to the address, so that form
// is refused. 65536 is one more than a uint16_t holds.
TEST(MetricsAddress, ParsesAddressAndPort) {
  const struct {
    std::string in;
    bool ok;
    std::string address;
    uint16_t port;
  } cases[] = {
      {"9464", true, "127.0.0.1", 9464},
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:9464", true, "0.0.0.0", 9464},
      {"localhost:80", true, "localhost", 80},
      {"[::1]:9464", true, "::1", 9464},
      {"", false, "", 0},
      {"65536", false, "", 0},
      {"12ab", false, "", 0},
      {":9464", false, "", 0},
      {"::1:9464", false, "", 0},
      {"[::1]", false, "", 0},
      {"127.0.0.1:", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string address, why;
    // Starts at 1, a port that no case expects, so the case with port 0 passes only if the parser
    // really writes it.
    uint16_t port = 1;
    EXPECT_EQ(metrics::ParseMetricsAddress(c.in, address, port, &why), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.in;
      EXPECT_EQ(port, c.port) << c.in;
    } else {
      EXPECT_FALSE(why.empty()) << c.in;
    }
  }
}

class MetricsEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short, so that the tests which wait for a time-out end quickly. It is set before Start, so
    // it holds from the first connection on.
    endpoint_.RequestTimeout = std::chrono::milliseconds(300);
    std::string error;
    // Port 0 lets the system choose a free port, which Port() then reports, so parallel runs don't
    // collide. A failure here is fatal and keeps the test body from running.
    ASSERT_TRUE(endpoint_.Start("0", &error)) << error;
    EXPECT_EQ(endpoint_.LocalEndpoint(), "127.0.0.1:" + std::to_string(endpoint_.Port()));
  }
  uint16_t Port() const { return endpoint_.Port(); }

  // Declared before the endpoint and therefore destroyed after it: the tables outlast the endpoint
  // that reports on them.
  ServerTablesScope tables_;
  metrics::TMetricsEndpoint endpoint_;
};

TEST_F(MetricsEndpoint, AnswersMetricsAndNotFoundOtherwise) {
  const std::string ok = Http(Port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusLine(ok), "HTTP/1.1 200 OK");
  EXPECT_NE(ok.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
            std::string::npos);
  const std::string body = Body(ok);
  // ReadAll reads up to the close, so the body is measured by what really arrived and then
  // compared with the length announced.
  EXPECT_NE(ok.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  for (const char* family :
       {"tarnhold_connections_accepted_total", "tarnhold_connections_open",
        "tarnhold_requests_total", "tarnhold_replies_total", "tarnhold_sent_bytes_total",
        "tarnhold_downloads_total", "tarnhold_downloads_cut_total", "tarnhold_transfers_running",
        "tarnhold_password_failures_total", "tarnhold_slowed_addresses",
        "tarnhold_proxy_headers_refused_total",
        "tarnhold_header_requests_total", "tarnhold_header_downloads_total",
        "tarnhold_header_downloads_left", "tarnhold_build_info", "process_cpu_seconds_total",
        "process_open_fds", "process_max_fds", "process_resident_memory_bytes",
        "process_start_time_seconds"})
    EXPECT_NE(body.find(std::string("\n# TYPE ") + family + " "), std::string::npos) << family;
  // The endpoint runs inside the test process, so these are the test's own figures. A missing
  // series gives -1 and fails these bounds too.
  EXPECT_GT(Value(body, "process_open_fds"), 2);
  EXPECT_GT(Value(body, "process_resident_memory_bytes"), 1e5);
  // A day's tolerance is enough to tell Unix time in seconds from an uptime or a count of clock
  // ticks.
  EXPECT_NEAR(Value(body, "process_start_time_seconds"), static_cast<double>(time(nullptr)),
              24 * 3600.0);

  // A longer path that starts with /metrics, another method on the right path and a line that
  // isn't HTTP are all answered with the same 404.
  const struct {
    std::string request;
  } other[] = {{"GET / HTTP/1.1\r\n\r\n"},
               {"GET /metricsx HTTP/1.1\r\n\r\n"},
               {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
               {"nonsense\r\n\r\n"}};
  for (const auto& o : other)
    EXPECT_EQ(StatusLine(Http(Port(), o.request)), "HTTP/1.1 404 Not Found") << o.request;
  // A query string is no other page.
  EXPECT_EQ(StatusLine(Http(Port(), "GET /metrics?x=1 HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

// The exposition without the process family, whose figures move on their
// own from one scrape to the next.
std::string WithoutProcess(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    // For a last line without a newline, find gives npos and min falls back to the last byte, so
    // end becomes the size and the loop finishes. With "a\nb" the lines end at 2 and 3.
    const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    const std::string_view line(text.data() + at, end - at);
    if (line.find("process_") == std::string_view::npos) out += line;
    at = end;
  }
  return out;
}

TEST_F(MetricsEndpoint, AnswersWholeWhenAScrapeIsSmallerThanTheLast) {
  // The endpoint writes each exposition into the room of the last one: a
  // small one after a large one must be whole and nothing more.
  for (int i = 0; i < 300; ++i)
    AddHeader({.Name = "a rather long header name number " + std::to_string(i), .Home = "/"});
  for (int round = 0; round < 2; ++round) {
    const std::string ok = Http(Port(), "GET /metrics HTTP/1.1\r\n\r\n");
    const std::string body = Body(ok);
    EXPECT_NE(ok.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    // The direct scrape must match the one sent over HTTP, so fetching the metrics may not itself
    // change a figure outside the process family.
    EXPECT_EQ(WithoutProcess(body), WithoutProcess(metrics::Scrape())) << round;
    // Names run from 0 to 299, so the last one must be there in round 0. In round 1 the table
    // holds just "one", and finding 299 would mean that bytes of the larger answer were left over.
    EXPECT_EQ(body.find("number 299\"") != std::string::npos, round == 0);
    ClearHeaderTable();
    AddHeader({.Name = "one", .Home = "/"});
  }
}

TEST_F(MetricsEndpoint, RefusesAnOversizeRequest) {
  const int fd = Connect(Port());
  ASSERT_GE(fd, 0);
  // The request never reaches the blank line that ends a header, so its size alone must bring the
  // answer.
  const std::string huge = "GET /metrics HTTP/1.1\r\nX: " +
                           std::string(metrics::TMetricsEndpoint::kMaxRequestBytes * 4, 'a');
  // The server may close before it has read everything.
  [[maybe_unused]] ssize_t sent = write(fd, huge.data(), huge.size());
  const std::string response = ReadAll(fd);
  close(fd);
  EXPECT_EQ(StatusLine(response), "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(MetricsEndpoint, ClosesASlowRequestAfterItsTime) {
  const int fd = Connect(Port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "GET /metr", 9), 9);
  const auto start = std::chrono::steady_clock::now();
  const std::string response = ReadAll(fd);
  const auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  EXPECT_EQ(StatusLine(response), "HTTP/1.1 408 Request Timeout");
  // Well above the 300 ms time-out to allow for a busy machine, yet below the 10 s after which
  // ReadAll gives up by itself.
  EXPECT_LT(took, std::chrono::seconds(5));
  // The endpoint still answers.
  EXPECT_EQ(StatusLine(Http(Port(), "GET /metrics HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(MetricsEndpoint, TakesNoMoreThanItsShareOfConnections) {
  // Idle connections past the bound are closed at once; those within it
  // are ended by their time-out, after which the endpoint answers again.
  std::vector<int> idle;
  for (size_t i = 0; i < metrics::TMetricsEndpoint::kMaxConnections + 8; ++i)
    idle.push_back(Connect(Port()));
  for (int fd : idle) {
    EXPECT_GE(fd, 0);
    // Waits for the close on each connection in turn, so that the places are free again before the
    // last request. The time-outs run side by side, so the wait doesn't grow with their number.
    ReadAll(fd, std::chrono::seconds(5));
    close(fd);
  }
  EXPECT_EQ(StatusLine(Http(Port(), "GET /metrics HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(MetricsEndpoint, StopsWithARequestHalfSent) {
  const int fd = Connect(Port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "GET /metr", 9), 9);
  // Gives the endpoint time to take the connection and the half request, while staying well below
  // the 300 ms after which it would answer 408. The empty response below therefore comes from
  // Stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  endpoint_.Stop();
  EXPECT_FALSE(endpoint_.Active());
  EXPECT_EQ(ReadAll(fd, std::chrono::seconds(2)), "");
  close(fd);
}

TEST(MetricsEndpointStart, ReportsAnAddressItCannotUse) {
  metrics::TMetricsEndpoint first, second;
  std::string error;
  ASSERT_TRUE(first.Start("127.0.0.1:0", &error)) << error;
  // The first endpoint still listens on this port, so the second can't have it. The other failure,
  // "12ab", is an address that doesn't parse.
  EXPECT_FALSE(second.Start(first.LocalEndpoint(), &error));
  EXPECT_NE(error.find("cannot listen on"), std::string::npos) << error;
  EXPECT_FALSE(second.Start("12ab", &error));
  EXPECT_FALSE(second.Active());
}

// What real sessions count. The counters belong to the process, so each
// test compares before and after.
class MetricsCounting : public SessionFixture {
 protected:
  // Scrapes directly, without an endpoint, and afresh on every call, so two calls can see
  // different states.
  static double Now(const std::string& series) { return Value(metrics::Scrape(), series); }
};

TEST_F(MetricsCounting, CountsRequestsRepliesDownloadsAndBytes) {
  AddHeader({.Name = "app", .Home = Home(), .Limit = 5});
  AddHeader({.Name = "lock", .Home = Home(), .Password = "secret"});
  WriteFile("setup.exe", "012345678\n");
  const std::string before = metrics::Scrape();
  const auto delta = [&before](const std::string& series) {
    // A series missing from the first scrape reads as -1 and is taken as 0. Without that, a
    // counter that first appears with 1 would give a difference of 2.
    return Now(series) - std::max(0.0, Value(before, series));
  };

  EXPECT_EQ(Ask({"app", "GETFILE", "setup.exe"}), "YES 10 012345678");
  EXPECT_EQ(Ask({"app", "GETSIZE", "setup.exe"}), "YES 10");
  EXPECT_EQ(Ask({"app", "GETSIZE", "missing.exe"}), "FNF");
  EXPECT_EQ(Ask({"nobody", "GETSIZE", "setup.exe"}), "HDR");
  EXPECT_EQ(Ask({"app", "FROB", "setup.exe"}), "UCM");
  EXPECT_EQ(Ask({"app", "GETLIST", "no/such/folder/x"}), "ERR");
  EXPECT_EQ(Ask({"lock", "GETSIZE", "setup.exe"}, {"guess"}), "PAS ERR");
  EXPECT_EQ(Ask({"lock", "GETSIZE", "setup.exe"}, {"secret"}), "PAS OK YES 10");

  EXPECT_EQ(delta("tarnhold_requests_total{word=\"GETFILE\"}"), 1);
  // GETSIZE is asked for the file, the missing file, the unknown header and twice for "lock",
  // which makes 5. Requests count even when they are refused.
  EXPECT_EQ(delta("tarnhold_requests_total{word=\"GETSIZE\"}"), 5);
  // An unknown word such as FROB is counted under "other", so clients can't create new series by
  // sending made-up words.
  EXPECT_EQ(delta("tarnhold_requests_total{word=\"other\"}"), 1);
  EXPECT_EQ(delta("tarnhold_replies_total{reply=\"YES\"}"), 3);
  EXPECT_EQ(delta("tarnhold_requests_total{word=\"GETLIST\"}"), 1);
  EXPECT_EQ(delta("tarnhold_replies_total{reply=\"FNF\"}"), 1);
  EXPECT_EQ(delta("tarnhold_replies_total{reply=\"HDR\"}"), 1);
  EXPECT_EQ(delta("tarnhold_replies_total{reply=\"UCM\"}"), 1);
  EXPECT_EQ(delta("tarnhold_replies_total{reply=\"wrong_password\"}"), 1);
  EXPECT_EQ(delta("tarnhold_replies_total{reply=\"ERR\"}"), 1);
  EXPECT_EQ(delta("tarnhold_password_failures_total"), 1);
  // One connection for each of the eight Ask calls; the reply counters above also add up to 8.
  EXPECT_EQ(delta("tarnhold_connections_accepted_total"), 8);
  EXPECT_EQ(Now("tarnhold_connections_open"), Value(before, "tarnhold_connections_open"));
  EXPECT_EQ(delta("tarnhold_downloads_total"), 1);
  // Just the 10 bytes of the file count, not the reply words, and GETSIZE adds nothing.
  EXPECT_EQ(delta("tarnhold_sent_bytes_total"), 10);
  EXPECT_EQ(delta("tarnhold_header_downloads_total{header=\"app\"}"), 1);
  EXPECT_EQ(delta("tarnhold_header_requests_total{header=\"app\"}"), 5);
  EXPECT_EQ(delta("tarnhold_header_requests_total{header=\"lock\"}"), 2);
  EXPECT_EQ(Now("tarnhold_header_downloads_left{header=\"app\"}"), 4);
  // No limit, no figure; no series for a header that does not exist.
  EXPECT_EQ(Now("tarnhold_header_downloads_left{header=\"lock\"}"), -1);
  EXPECT_EQ(metrics::Scrape().find("header=\"nobody\""), std::string::npos);
}

TEST_F(MetricsCounting, ClearStatsAndResetsLeaveTheCountersGrowing) {
  AddHeader({.Name = "app", .Home = Home()});
  WriteFile("a.bin", "ab\n");
  EXPECT_EQ(Ask({"app", "GETFILE", "a.bin"}), "YES 3 ab");
  const double downloads = Now("tarnhold_downloads_total");
  const double accepted = Now("tarnhold_connections_accepted_total");
  const double header = Now("tarnhold_header_downloads_total{header=\"app\"}");
  // Three different resets follow, for the run, the statistics and the header. A Prometheus
  // counter that drops is read as a restart, so none of them may lower these series.
  ClearRunCounters();
  ResetStatistics(true);
  ResetHeaderCount("app");
  EXPECT_EQ(Now("tarnhold_downloads_total"), downloads);
  EXPECT_EQ(Now("tarnhold_connections_accepted_total"), accepted);
  EXPECT_EQ(Now("tarnhold_header_downloads_total{header=\"app\"}"), header);
  // A header deleted and made again goes on from where it was.
  DeleteHeader("app");
  AddHeader({.Name = "app", .Home = Home()});
  EXPECT_EQ(Now("tarnhold_header_downloads_total{header=\"app\"}"), header);
}

TEST_F(MetricsCounting, HeaderNamesAreEscapedAndShownOnce) {
  const std::string odd = "say \"hi\" \\ there";
  AddHeader({.Name = odd, .Home = Home(), .Limit = 7});
  AddHeader({.Name = "plain", .Home = Home()});
  SetHeaderTable([&] {
    std::vector<TFileHeaderData> items = HeaderSnapshot();
    // Copies the last row, "plain". Two samples with the same name and labels would make the
    // exposition invalid, so the scrape has to merge them.
    items.push_back(items.back());  // the same name twice
    return items;
  }());
  const std::string text = metrics::Scrape();
  EXPECT_EQ(Value(text, "tarnhold_header_downloads_left{header=\"say \\\"hi\\\" \\\\ there\"}"), 7);
  size_t plain = 0;
  for (size_t at = 0;
       (at = text.find("header_requests_total{header=\"plain\"}", at)) != std::string::npos; ++at)
    ++plain;
  EXPECT_EQ(plain, 1u);
}

TEST_F(MetricsCounting, FollowsTheTableThroughEveryChange) {
  // A scrape keeps the names it wrote until the table's names change, and
  // finds a header's counters once it has been counted: each step below
  // follows a scrape that kept what it could.
  AddHeader({.Name = "first", .Home = Home()});
  AddHeader({.Name = "second", .Home = Home(), .Limit = 2});
  WriteFile("a.bin", "ab\n");
  const auto requests = [](const std::string& header) {
    return Now("tarnhold_header_requests_total{header=\"" + header + "\"}");
  };
  const auto left = [](const std::string& header) {
    return Now("tarnhold_header_downloads_left{header=\"" + header + "\"}");
  };
  // This also demands a series for a header not yet asked: if it were missing, this would be -1,
  // and the count of 1 after the download would not equal before + 1.
  const double before = requests("second");
  EXPECT_EQ(left("second"), 2);

  // Counted for the first time after a scrape.
  EXPECT_EQ(Ask({"second", "GETFILE", "a.bin"}), "YES 3 ab");
  EXPECT_EQ(requests("second"), before + 1);
  EXPECT_EQ(left("second"), 1);  // a limit moves without a name changing

  const std::string renamed = "first, renamed";
  THeaderFields fields;
  // The row is read whole first, so the change below alters the name and the limit and keeps the
  // other fields.
  ASSERT_TRUE(GetHeaderAt(FindHeaderIndex("first"), fields));
  fields.Name = renamed;
  fields.Limit = 7;
  ASSERT_TRUE(ModifyHeaderAt(FindHeaderIndex("first"), fields));
  EXPECT_EQ(requests("first"), -1);
  // Asks for presence, not for zero, because counters belong to the process and may already hold
  // something for a name.
  EXPECT_GE(requests(renamed), 0);
  EXPECT_EQ(left(renamed), 7);

  SortByHdr();  // "first, renamed" before "second"
  std::string text = metrics::Scrape();
  EXPECT_LT(text.find("requests_total{header=\"" + renamed),
            text.find("requests_total{header=\"second"));
  // The same names in another order: a scrape that compared them without regard to order would
  // keep the old sequence.
  SortByLastTime();  // "second" was asked last
  text = metrics::Scrape();
  EXPECT_GT(text.find("requests_total{header=\"" + renamed),
            text.find("requests_total{header=\"second"));

  ASSERT_TRUE(DeleteHeader("second"));
  EXPECT_EQ(requests("second"), -1);
  AddHeader({.Name = "third", .Home = Home()});
  EXPECT_EQ(Ask({"third", "GETSIZE", "a.bin"}), "YES 3");
  EXPECT_GE(requests("third"), 1);
  SetHeaderTable({});
  // The brace limits the search to samples, so the family's HELP and TYPE lines may stay for an
  // empty table.
  EXPECT_EQ(metrics::Scrape().find("tarnhold_header_requests_total{"), std::string::npos);
}

TEST_F(MetricsCounting, CountsAnAddressBeingSlowed) {
  // One fixed time for all the wrong passwords, so the result doesn't depend on how fast the loop
  // runs.
  const auto now = password_backoff::Clock::now();
  EXPECT_EQ(Now("tarnhold_slowed_addresses"), 0);
  for (int i = 0; i < password_backoff::kFreeTries; ++i)
    password_backoff::WrongPassword("192.0.2.7", now);
  password_backoff::WrongPassword("192.0.2.8", now);
  // The first address has used up its free tries and is slowed; the second, with a single wrong
  // password, is not counted.
  EXPECT_EQ(Now("tarnhold_slowed_addresses"), 1);
}

}  // namespace
