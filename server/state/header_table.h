// Header table (unit uusers): every file header the server publishes, with
// its counters and the facts of its last request.
//
// One process-wide table; the table and its lock live in header_table.cpp.
// Every operation below may be called from any thread: each takes the lock
// for its whole duration and calls nothing outside this unit while holding
// it. Sessions read headers and record their requests (RegisterAccess); the
// window's timer shows the table (HeaderRows); the window's commands and
// the header commands edit, sort, load and save it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"

struct TFileHeaderData {
  std::string Hdr;    // compared byte for byte
  std::string Home;   // home directory
  int32_t Count = 0;  // downloads since the last reset
  int64_t Total = 0;  // downloads since the header was created
  std::string LastFile;
  TDateTime LastTime = 0;  // 0 = never used
  std::string LastIp;
  std::string LastAction;
  std::string Password;   // empty = none
  int32_t LimitCnt = -1;  // < 0 unlimited, 0 used up, > 0 downloads left
  // Downloads of a positive limit under way: each holds one of LimitCnt's
  // units until it completes or fails. Never saved.
  int32_t Reserved = 0;
  // The header's identity while the process runs, given by the table:
  // downloads under way hold it rather than the name, so a rename, a sort
  // or an import keeps them with their header. Never saved.
  uint64_t Id = 0;
  // In a cluster (server/cluster/), never saved: the header's id in the
  // shared table (0: not loaded from it yet), and what this process
  // recorded that Redis has not counted yet, unsent and in the batch under
  // way. Count and Total include both; Redis's own figures are what is
  // left without them.
  uint64_t SharedId = 0;
  int64_t UnsentRequests = 0;
  int64_t UnsentCount = 0;
  int64_t UnsentTotal = 0;
  bool UnsentFacts = false;  // the last-request facts are this process's, not yet sent
  bool Queued = false;       // among the headers with unsent changes
  int64_t SentRequests = 0;
  int64_t SentCount = 0;
  int64_t SentTotal = 0;
};

// One header's settings, as the editor and the header commands give them:
// what AddHeader makes a header of and ModifyHeaderAt changes.
struct THeaderFields {
  std::string Name{};
  std::string Home{};
  std::string Password{};  // empty = none
  int32_t Limit = -1;      // < 0 unlimited, 0 used up, > 0 downloads left
};

// One header as the list shows it: every column as its text.
struct THeaderRow {
  std::string Header;  // the name, with "*" after it when a password guards it
  std::string Home;
  std::string Count;  // "3", or "3/5" when 5 downloads of a limit are left
  std::string Total;
  std::string LastAddress;  // "-" when none
  std::string LastTime;     // date and time in the format settings in force
  std::string LastFile;     // "-" when none
  std::string LastAction;
  // The columns in list order.
  std::vector<std::string> Columns() const;
  // The list box's line: every column followed by "||".
  std::string Line() const;
};

void InitHeaderTable();
void DoneHeaderTable();
void ClearHeaderTable();
// Index of the first header of that name, or -1. The index names that
// header only until the table next changes (an edit, a sort, a load).
int FindHeaderIndex(const std::string& name);
int HeaderCount();
bool HeaderExists(const std::string& name);
std::string GetHeaderHome(const std::string& name);
std::string GetHeaderPassword(const std::string& name);
int32_t GetHeaderLimit(const std::string& name);
// What a request needs of its header, read in one step: one lock and one
// look-up of the name for the whole set rather than one for each.
struct THeaderFacts {
  uint64_t Id = 0;  // the header's identity while the process runs
  std::string Home{};
  std::string Password{};  // empty = none
  int32_t Limit = -1;      // < 0 unlimited, 0 used up, > 0 downloads left
};
// False, leaving `facts` as they are, when no header has that name.
bool LookUpHeader(const std::string& name, THeaderFacts& facts);
bool RegisterAccess(const std::string& name, const std::string& fileName,
                    const std::string& address, const std::string& action, bool download);
// Download limit reservation: a download takes one unit of a positive
// limit when it starts, so that parallel downloads never complete more often
// than the limit allows.
enum class TDownloadReservation {
  Unlimited,  // the header has no limit: nothing to reserve
  Reserved,   // one unit is held; complete or cancel it
  UsedUp,     // every remaining unit is used or held by other downloads
  NoHeader,
};
// `header`, when given, receives the header's identity (except for
// NoHeader): the download completes or cancels through it.
TDownloadReservation ReserveDownload(const std::string& name, uint64_t* header = nullptr);
// ReserveDownload of the header with that identity (LookUpHeader), however
// it is called now.
TDownloadReservation ReserveDownloadOf(uint64_t header);
// Gives a reserved unit back (the download failed).
void CancelDownload(uint64_t header);
// RegisterAccess of a completed download, found by its header's identity;
// a unit it holds (`reserved`) is given up in the same step, so no other
// download can take it in between. False when the header is gone.
bool RegisterDownload(uint64_t header, bool reserved, const std::string& fileName,
                      const std::string& address, const std::string& action);
bool ResetHeaderCount(const std::string& name);
// A new header at the end of the table; false when one of that name exists.
bool AddHeader(const THeaderFields& header);
// The settings of the header at the index; false when there is none.
bool GetHeaderAt(int index, THeaderFields& header);
// Changes the settings of the header at the index; counters and the facts of
// its last request stay.
bool ModifyHeaderAt(int index, const THeaderFields& header);
bool DeleteHeader(const std::string& name);
// One row per header, in table order.
std::vector<THeaderRow> HeaderRows();
// A copy of the whole table (table order), for saving and for tests.
std::vector<TFileHeaderData> HeaderSnapshot();
// What a scrape shows of the table, in one short pass under the lock: every
// header's limit in table order into `limits` and, only when the names or
// their order changed since the caller's `layout` (an add, a delete, a
// rename, a sort, a load; never a request), every name into `names` and the
// table's new number into `layout`. A caller that starts from 0 gets the
// names. True when the names were copied.
bool HeaderNamesAndLimits(uint64_t& layout, std::vector<std::string>& names,
                          std::vector<int32_t>& limits);
// Replaces the whole table in one step. Downloads under way keep counting
// against the new header of their header's name: the first of that name
// takes over the old one's identity and its held units. Downloads of a
// name the new table lacks are no longer counted (as after a delete).
void SetHeaderTable(std::vector<TFileHeaderData> items);
// A number that grows with every change of the table (an edit, a recorded
// request, a sort, a load): a saver compares it with the one it last saved.
uint64_t HeaderTableChanges();

// ---- A table shared by the replicas of a cluster (server/cluster/) ----
// Redis holds the table and this one is the replica's copy, which answers
// every request as always. While the table is shared, each recorded
// request also adds to its header's unsent changes (the same step, under
// the same lock), which the cluster takes in batches; a download no longer
// uses up the local limit, which is Redis's figure. The cluster's store
// thread puts Redis's figures in with the operations below.

// A header as Redis holds it, its password opened.
struct TSharedHeader {
  uint64_t SharedId = 0;
  THeaderFields Fields{};
  int64_t Count = 0;
  int64_t Total = 0;
  std::string LastFile{};
  TDateTime LastTime = 0;
  std::string LastIp{};
  std::string LastAction{};
};
// A header's figures after a counter batch.
struct TSharedFigures {
  uint64_t SharedId = 0;
  int64_t Count = 0;
  int64_t Total = 0;
  int32_t Limit = -1;
  std::string LastFile{};
  TDateTime LastTime = 0;
  std::string LastIp{};
  std::string LastAction{};
};
// What one header recorded since its last batch.
struct TUnsentChange {
  uint64_t SharedId = 0;
  int64_t Requests = 0;
  int64_t Count = 0;
  int64_t Total = 0;
  bool Facts = false;  // the facts below are to be sent
  std::string LastFile{};
  TDateTime LastTime = 0;
  std::string LastIp{};
  std::string LastAction{};
};
// What becomes of the batch under way when the table is loaded again.
enum class TInFlight {
  Keep,       // it will be sent again as it is; Redis has not counted it
  Confirmed,  // Redis counted it: the loaded figures hold it
  Return,     // it is unsent again (the table is another one)
};

// On: requests are also kept as unsent changes and downloads leave the
// local limit to Redis. Off (the default): one server, as always.
void SetHeaderTableShared(bool shared);
bool HeaderTableShared();
// Replaces the table with Redis's, in its order. Each header takes over
// from the local header of the same shared id (`sameTable`: the same table
// as before) or else of the same name: its identity (downloads under way
// stay with it), its unsent changes, and its last-request facts while they
// are unsent. Returns the requests dropped: those of local headers that
// found no header.
int64_t LoadSharedTable(std::vector<TSharedHeader> headers, bool sameTable, TInFlight inFlight);
// A header added or changed in Redis: changed in place, or appended.
void PutSharedHeader(const TSharedHeader& header);
// A header deleted in Redis; returns the requests dropped with it.
int64_t RemoveSharedHeader(uint64_t sharedId);
// Redis's figures after a batch; `ownBatch`: the batch under way was this
// process's and is counted in them.
void SetSharedFigures(const std::vector<TSharedFigures>& figures, bool ownBatch);
void SetSharedLimit(uint64_t sharedId, int32_t limit);
// The table order Redis holds: these first, in this order, the rest after.
void SetSharedOrder(const std::vector<uint64_t>& sharedIds);
// The unsent changes of every header that has any and is in Redis; they
// become the batch under way.
std::vector<TUnsentChange> TakeUnsentChanges();
// The header's identity and shared id; false when none has that name.
bool SharedHeaderOf(const std::string& name, uint64_t& header, uint64_t& sharedId);
// The settings and shared id of the header at the index; false when none.
bool GetSharedHeaderAt(int index, THeaderFields& header, uint64_t& sharedId);
// Every header's shared id, in table order.
std::vector<uint64_t> SharedOrder();
// The table as a seed of Redis: every header with Redis's figures (what it
// counted, without this process's unsent and in-flight changes).
std::vector<TSharedHeader> SharedSeedTable();

void SortByHdr();
void SortByHome();
void SortByCount();
void SortByTotal();
void SortByLastIp();
void SortByLastTime();
void SortByLastFile();
void SortByLastAction();
