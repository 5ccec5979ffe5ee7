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
  std::string Header;       // the name, with "*" after it when a password guards it
  std::string Home;
  std::string Count;        // "3", or "3/5" when 5 downloads of a limit are left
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

void SortByHdr();
void SortByHome();
void SortByCount();
void SortByTotal();
void SortByLastIp();
void SortByLastTime();
void SortByLastFile();
void SortByLastAction();
