#include "server/metrics/server_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "server/balancer/proxy_gate.h"
#include "server/metrics/exposition.h"
#include "server/state/header_table.h"
#include "server/state/password_backoff.h"
#include "server/state/transfer_table.h"

namespace metrics {
namespace {

// The protocol's request words; anything else counts as the last, "other".
constexpr std::array<std::string_view, 12> kWords = {
    "GETBUILD",  "GETSIZE",    "GETCRC32", "GETDATE", "GETDATETIME", "GETLIST",
    "GETFOLDER", "GETMESSAGE", "GETMESS",  "GETFILE", "DOWNLOAD",    "other"};
constexpr std::array<std::string_view, 7> kReplies = {"YES", "HDR", "ERR",         "CNT",
                                                      "FNF", "UCM", kWrongPassword};

std::atomic<uint64_t> Accepted{0};
std::atomic<int64_t> Open{0};
std::array<std::atomic<uint64_t>, kWords.size()> Requests{};
std::array<std::atomic<uint64_t>, kReplies.size()> Replies{};
std::atomic<uint64_t> Sent{0};
std::atomic<uint64_t> Completed{0};
std::atomic<uint64_t> Cut{0};
std::atomic<uint64_t> PasswordFailures{0};
std::atomic<int> ClusterConnected{-1};
std::atomic<uint64_t> ClusterDropped{0};

struct THeaderCounters {
  std::atomic<uint64_t> Requests{0};
  std::atomic<uint64_t> Downloads{0};
};

// Per header name, never removed (a counter must not go back when a header
// is deleted and made again), so an entry's address holds for the whole
// process. Counting finds its entry under the shared lock and adds
// atomically; only a header's first count takes the lock alone, and grows
// CountedNames with it.
std::shared_mutex HeaderLock;
std::unordered_map<std::string, std::unique_ptr<THeaderCounters>> HeaderCounters;
uint64_t CountedNames = 0;

std::mutex BuildLock;
std::string BuildVersion = "0.0.0.0";
std::string BuildNumber = "0";

THeaderCounters& CountersFound(const std::string& header) {
  {
    std::shared_lock hold(HeaderLock);
    const auto it = HeaderCounters.find(header);
    if (it != HeaderCounters.end()) return *it->second;
  }
  std::unique_lock hold(HeaderLock);
  auto& slot = HeaderCounters[header];
  if (!slot) {
    slot = std::make_unique<THeaderCounters>();
    ++CountedNames;
  }
  return *slot;
}

THeaderCounters& CountersOf(const std::string& header) {
  // A thread's requests mostly name the header of the one before, and an
  // entry stays where it is for good: the last one found is kept, so a
  // request of that header takes no lock here.
  thread_local std::string lastHeader;
  thread_local THeaderCounters* last = nullptr;
  if (last != nullptr && lastHeader == header) return *last;
  last = &CountersFound(header);
  lastHeader = header;
  return *last;
}

// What one thread's scrapes keep from one to the next, so that per header a
// scrape copies a limit, reads two counters and writes three lines: the
// headers shown, their labels escaped, and where their counters live, all
// kept until the table's names change. Each thread that scrapes has its
// own (the endpoint's loop, a test), so no scrape waits for another.
struct TScrapeCache {
  uint64_t Layout = 0;             // the table's number of the names below; 0: none yet
  std::vector<std::string> Names;  // every header's name, in table order
  std::vector<int32_t> Limits;     // every header's limit, in table order
  // The headers shown: the first of each name, in table order.
  std::vector<size_t> Rows;  // its place in the table
  std::string Labels;        // every label text, end to end
  std::vector<size_t> LabelEnds;
  std::vector<const THeaderCounters*> Counters;  // null: not counted yet
  uint64_t Resolved = 0;  // CountedNames when the null ones were last looked up

  std::string_view Label(size_t i) const {
    const size_t from = i == 0 ? 0 : LabelEnds[i - 1];
    return std::string_view(Labels).substr(from, LabelEnds[i] - from);
  }

  // After the names changed: which headers are shown, and their labels.
  void Rebuild() {
    Rows.clear();
    Labels.clear();
    LabelEnds.clear();
    std::unordered_set<std::string_view> seen;
    seen.reserve(Names.size());
    for (size_t i = 0; i < Names.size(); ++i) {
      if (!seen.insert(Names[i]).second) continue;
      Rows.push_back(i);
      Labels += LabelsText({{"header", Names[i]}});
      LabelEnds.push_back(Labels.size());
    }
    Counters.assign(Rows.size(), nullptr);
    Resolved = ~uint64_t{0};
  }

  // The counters of headers not counted before, when some header has been
  // counted for the first time since the last look; under the shared lock,
  // which counting shares.
  void Resolve() {
    std::shared_lock hold(HeaderLock);
    if (Resolved == CountedNames) return;
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Counters[i] == nullptr)
        if (const auto it = HeaderCounters.find(Names[Rows[i]]); it != HeaderCounters.end())
          Counters[i] = it->second.get();
    Resolved = CountedNames;
  }
};

thread_local TScrapeCache ScrapeCache;

template <size_t N>
size_t IndexOf(const std::array<std::string_view, N>& names, std::string_view name, size_t none) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  return none;
}

// The standard process family, from /proc and the resource limits.
void WriteProcess(TExposition& out) {
  const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream statm("/proc/self/statm");
  double virtualPages = 0, residentPages = 0;
  statm >> virtualPages >> residentPages;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;

  int64_t openFds = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++openFds;
    closedir(dir);
    --openFds;  // the listing's own descriptor
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);

  // Start time: the process's start in ticks after boot (field 22 of
  // /proc/self/stat, after the command name in parentheses) plus the boot
  // time. Neither changes while the process runs, and /proc/stat costs the
  // kernel a walk over every processor's figures, so it is read once.
  static const double start = [ticks] {
    double start = 0;
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(stat.substr(close + 2));
      std::string field;
      // Fields 3 to 21, then the start time.
      for (int i = 3; i <= 21 && fields >> field; ++i) {
      }
      double startTicks = 0;
      if (fields >> startTicks) {
        std::ifstream procStat("/proc/stat");
        std::string key;
        double boot = 0;
        while (procStat >> key) {
          if (key == "btime") {
            procStat >> boot;
            break;
          }
          procStat.ignore(1 << 20, '\n');
        }
        if (boot > 0) start = boot + startTicks / ticks;
      }
    }
    return start;
  }();

  out.Single("process_cpu_seconds_total", TFamilyType::Counter,
             "Total user and system CPU time spent in seconds.", cpu);
  out.Single("process_open_fds", TFamilyType::Gauge, "Number of open file descriptors.",
             static_cast<double>(openFds));
  out.Single("process_max_fds", TFamilyType::Gauge, "Maximum number of open file descriptors.",
             files.rlim_cur == RLIM_INFINITY ? -1.0 : static_cast<double>(files.rlim_cur));
  out.Single("process_virtual_memory_bytes", TFamilyType::Gauge, "Virtual memory size in bytes.",
             virtualPages * pageSize);
  out.Single("process_resident_memory_bytes", TFamilyType::Gauge, "Resident memory size in bytes.",
             residentPages * pageSize);
  out.Single("process_start_time_seconds", TFamilyType::Gauge,
             "Start time of the process since unix epoch in seconds.", start);
}

}  // namespace

void ConnectionOpened() {
  Accepted.fetch_add(1, std::memory_order_relaxed);
  Open.fetch_add(1, std::memory_order_relaxed);
}

void ConnectionClosed() {
  Open.fetch_sub(1, std::memory_order_relaxed);
}

void RequestAnswered(std::string_view word, std::string_view reply, const std::string& header) {
  Requests[IndexOf(kWords, word, kWords.size() - 1)].fetch_add(1, std::memory_order_relaxed);
  if (const size_t r = IndexOf(kReplies, reply, kReplies.size()); r < kReplies.size())
    Replies[r].fetch_add(1, std::memory_order_relaxed);
  if (!header.empty()) CountersOf(header).Requests.fetch_add(1, std::memory_order_relaxed);
}

void BytesSent(int64_t count) {
  if (count > 0) Sent.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
}

void DownloadCompleted(const std::string& header) {
  Completed.fetch_add(1, std::memory_order_relaxed);
  CountersOf(header).Downloads.fetch_add(1, std::memory_order_relaxed);
}

void DownloadCut() {
  Cut.fetch_add(1, std::memory_order_relaxed);
}

void PasswordFailed() {
  PasswordFailures.fetch_add(1, std::memory_order_relaxed);
}

void SetClusterConnected(int state) {
  ClusterConnected.store(state, std::memory_order_relaxed);
}

void ClusterUpdatesDropped(int64_t requests) {
  if (requests > 0)
    ClusterDropped.fetch_add(static_cast<uint64_t>(requests), std::memory_order_relaxed);
}

void SetBuildInfo(const std::string& version, const std::string& build) {
  std::lock_guard hold(BuildLock);
  BuildVersion = version;
  BuildNumber = build;
}

std::string Scrape(std::string buffer) {
  // The names are copied under the table's lock only after they changed;
  // the limits on every scrape, in the same short pass. The counters are
  // read as they are, without any lock. A name the table holds twice is
  // shown once, for its first header (the one requests find), as one series
  // may not appear twice.
  TScrapeCache& cache = ScrapeCache;
  if (HeaderNamesAndLimits(cache.Layout, cache.Names, cache.Limits)) cache.Rebuild();
  cache.Resolve();
  const size_t shown = cache.Rows.size();
  const size_t transfers = TransferCount();
  const size_t slowed = password_backoff::SlowedAddresses(password_backoff::Clock::now());

  TExposition out(std::move(buffer));
  // Two lines per header and a third for one with a limit, each some forty
  // bytes and a label; a buffer handed back has the room already.
  size_t lines = 2 * shown;
  for (size_t i = 0; i < shown; ++i) lines += cache.Limits[cache.Rows[i]] >= 0 ? 1 : 0;
  out.Reserve(4096 + lines * (40 + (shown > 0 ? cache.Labels.size() / shown : 0)));
  const auto now = [](const std::atomic<uint64_t>& v) {
    return static_cast<double>(v.load(std::memory_order_relaxed));
  };
  const struct {
    const char* Name;
    TFamilyType Type;
    const char* Help;
    double Value;
  } plain[] = {
      {"tarnhold_connections_accepted_total", TFamilyType::Counter,
       "Connections accepted on the protocol port.", now(Accepted)},
      {"tarnhold_connections_open", TFamilyType::Gauge,
       "Connections open on the protocol port now.",
       static_cast<double>(Open.load(std::memory_order_relaxed))},
      {"tarnhold_sent_bytes_total", TFamilyType::Counter, "Bytes of files sent.", now(Sent)},
      {"tarnhold_downloads_total", TFamilyType::Counter, "Downloads the client received whole.",
       now(Completed)},
      {"tarnhold_downloads_cut_total", TFamilyType::Counter,
       "Downloads that broke off before their end.", now(Cut)},
      {"tarnhold_transfers_running", TFamilyType::Gauge, "Downloads running now.",
       static_cast<double>(transfers)},
      {"tarnhold_password_failures_total", TFamilyType::Counter, "Wrong passwords.",
       now(PasswordFailures)},
      {"tarnhold_slowed_addresses", TFamilyType::Gauge,
       "Addresses whose password answers wait now.", static_cast<double>(slowed)},
      {"tarnhold_proxy_headers_refused_total", TFamilyType::Counter,
       "Connections from a trusted balancer closed for want of a valid PROXY header.",
       static_cast<double>(RefusedProxyHeaders())},
  };
  for (const auto& p : plain) out.Single(p.Name, p.Type, p.Help, p.Value);

  out.Family("tarnhold_requests_total", TFamilyType::Counter,
             "Requests by their word (other: a word the protocol does not know).");
  for (size_t i = 0; i < kWords.size(); ++i)
    out.Sample("tarnhold_requests_total", {{"word", kWords[i]}},
               Requests[i].load(std::memory_order_relaxed));
  out.Family("tarnhold_replies_total", TFamilyType::Counter,
             "Requests by the reply they got (wrong_password: the ERR of a wrong password).");
  for (size_t i = 0; i < kReplies.size(); ++i)
    out.Sample("tarnhold_replies_total", {{"reply", kReplies[i]}},
               Replies[i].load(std::memory_order_relaxed));

  const auto counted = [&cache](size_t i, std::atomic<uint64_t> THeaderCounters::*which) {
    const THeaderCounters* c = cache.Counters[i];
    return c == nullptr ? uint64_t{0} : (c->*which).load(std::memory_order_relaxed);
  };
  out.Family("tarnhold_header_requests_total", TFamilyType::Counter,
             "Requests per header (counted while the process runs).");
  for (size_t i = 0; i < shown; ++i)
    out.SampleLabelled("tarnhold_header_requests_total", cache.Label(i),
                       counted(i, &THeaderCounters::Requests));
  out.Family("tarnhold_header_downloads_total", TFamilyType::Counter,
             "Downloads completed per header (counted while the process runs).");
  for (size_t i = 0; i < shown; ++i)
    out.SampleLabelled("tarnhold_header_downloads_total", cache.Label(i),
                       counted(i, &THeaderCounters::Downloads));
  out.Family("tarnhold_header_downloads_left", TFamilyType::Gauge,
             "Downloads a header's limit still allows (headers without a limit have none).");
  for (size_t i = 0; i < shown; ++i)
    if (const int32_t left = cache.Limits[cache.Rows[i]]; left >= 0)
      out.SampleLabelled("tarnhold_header_downloads_left", cache.Label(i),
                         static_cast<uint64_t>(left));

  if (const int cluster = ClusterConnected.load(std::memory_order_relaxed); cluster >= 0) {
    out.Single("tarnhold_cluster_connected", TFamilyType::Gauge,
               "1 while the cluster's Redis answers, 0 while it does not.", cluster);
    out.Single("tarnhold_cluster_updates_dropped_total", TFamilyType::Counter,
               "Requests not counted in Redis: their header was gone from the shared table.",
               now(ClusterDropped));
  }
  {
    std::lock_guard hold(BuildLock);
    out.Family("tarnhold_build_info", TFamilyType::Gauge,
               "The running program's version and build, as labels.");
    out.Sample("tarnhold_build_info", {{"version", BuildVersion}, {"build", BuildNumber}},
               int64_t{1});
  }
  WriteProcess(out);
  return out.Take();
}

}  // namespace metrics
