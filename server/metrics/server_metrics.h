// Metrics: the counters a Prometheus scrape reads, and the scrape itself.
//
// The counters live for the whole process and only ever grow: the window's
// "Clear Stats" and the statistics file keep figures of their own and never
// reset these. Sessions count through the small functions below, which take
// no lock of the header table; the per-header counters sit behind a lock of
// their own that counting only shares. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace metrics {

// A connection was accepted; it counts as open until ConnectionClosed.
void ConnectionOpened();
void ConnectionClosed();
// One request, named by its word as the client sent it and the reply it
// got ("YES", "HDR", "ERR", "CNT", "FNF", "UCM", or kWrongPassword; empty
// when its client left before any reply). Words the protocol does not know
// are counted as "other", so no client can grow the set of series.
// `header` names the header the request was counted for; empty for a
// header that does not exist.
inline constexpr std::string_view kWrongPassword = "wrong_password";
void RequestAnswered(std::string_view word, std::string_view reply, const std::string& header);
// Bytes of files sent, as they go (also of downloads that are cut later).
void BytesSent(int64_t count);
// A download the client received whole, for its header.
void DownloadCompleted(const std::string& header);
// A download that broke off: the client went away or stopped taking bytes,
// or a shut-down ended it.
void DownloadCut();
// A wrong password.
void PasswordFailed();

// A cluster replica (server/cluster/): 1 while Redis answers, 0 while it
// does not, -1 (the default) without a cluster, when the family is left
// out. And requests that could not be counted in Redis (their header was
// gone from the shared table).
void SetClusterConnected(int state);
void ClusterUpdatesDropped(int64_t requests);

// What the build-info family shows; set once at start-up.
void SetBuildInfo(const std::string& version, const std::string& build);

// The whole exposition of this moment, written into `buffer`'s room (its
// text is dropped), so a caller that hands back the last one allocates
// nothing. The header table's lock is held only for one pass that copies
// each header's limit (and its name, after the names changed); the text is
// written after the lock is given back.
std::string Scrape(std::string buffer = {});

}  // namespace metrics
