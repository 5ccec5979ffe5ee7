#include "server/header_table.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "pack/Vela_strings.h"
#include "platform/formatsettings.h"
#include "platform/inifile.h"
#include "platform/text.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

struct TFileData {
  std::mutex Lock;
  std::vector<TFileHeaderData> Items;  // table order = list row order
  // Name -> position of the first header of that name in table order. Every
  // request looks its header up several times, so a server publishing many
  // headers must not scan the table for each; the table keeps its order
  // because it is the list's row order, which the sorts change.
  std::unordered_map<std::string, size_t> ByName;
  // Identity -> position, for the downloads under way.
  std::unordered_map<uint64_t, size_t> ById;
  uint64_t LastId = 0;
  // Grows whenever a name or a position changes (both indexes are rebuilt
  // or extended then), so a scrape copies the names only after a change.
  uint64_t Layout = 1;
};

TFileData HeaderTable;
// Grows with every change, so a saver can tell whether there is anything to
// save without taking the lock.
std::atomic<uint64_t> Changes{0};

void Changed() {
  Changes.fetch_add(1, std::memory_order_relaxed);
}

// The indexes after anything that moved, renamed or removed headers. The
// caller holds the lock. Walking backwards leaves the first of each name.
void RebuildNameIndex() {
  auto& index = HeaderTable.ByName;
  const auto& items = HeaderTable.Items;
  index.clear();
  index.reserve(items.size());
  for (size_t i = items.size(); i-- > 0;) index.insert_or_assign(items[i].Hdr, i);
  HeaderTable.ById.clear();
  HeaderTable.ById.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) HeaderTable.ById.emplace(items[i].Id, i);
  ++HeaderTable.Layout;
}

// The indexes after a header was appended at the end of the table. The
// caller holds the lock. An earlier header of the same name keeps the name.
void IndexAppended() {
  const size_t last = HeaderTable.Items.size() - 1;
  HeaderTable.ByName.try_emplace(HeaderTable.Items[last].Hdr, last);
  HeaderTable.ById.emplace(HeaderTable.Items[last].Id, last);
  ++HeaderTable.Layout;
}

// Index of the first header of that name, or -1. The caller holds the lock.
int FindHeader(const std::string& name) {
  const auto it = HeaderTable.ByName.find(name);
  return it == HeaderTable.ByName.end() ? -1 : static_cast<int>(it->second);
}

TFileHeaderData* Find(const std::string& name) {
  const int i = FindHeader(name);
  return i < 0 ? nullptr : &HeaderTable.Items[static_cast<size_t>(i)];
}

TFileHeaderData* FindId(uint64_t id) {
  const auto it = HeaderTable.ById.find(id);
  return it == HeaderTable.ById.end() ? nullptr : &HeaderTable.Items[it->second];
}

// The operator clicks a column title and expects equal keys to keep their
// order: a stable sort gives the same result as the bubble sort the list has
// always used, without its quadratic cost.
template <class OutOfOrder>
void SortTable(OutOfOrder outOfOrder) {
  Guard hold(HeaderTable.Lock);
  std::stable_sort(
      HeaderTable.Items.begin(), HeaderTable.Items.end(),
      [&](const TFileHeaderData& a, const TFileHeaderData& b) { return outOfOrder(b, a); });
  RebuildNameIndex();
  Changed();
}

// LastFile as the list file gives it back: a value there keeps its first
// 2047 bytes. Without the cap every listing without a file name would add
// a pair of parentheses for ever, and every request copy the growing text
// under the lock.
void CapLastFile(std::string& lastFile) {
  if (lastFile.size() > TIniFile::kMaxValueLength)
    lastFile.resize(Utf8CutBefore(lastFile, TIniFile::kMaxValueLength));
}

// Byte-value order, as the plain string comparison of the design gives:
// compare as unsigned bytes.
bool ByteLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

void InitHeaderTable() {
  ClearHeaderTable();
}

void DoneHeaderTable() {}

void ClearHeaderTable() {
  Guard hold(HeaderTable.Lock);
  HeaderTable.Items.clear();
  RebuildNameIndex();
  Changed();
}

int FindHeaderIndex(const std::string& name) {
  Guard hold(HeaderTable.Lock);
  return FindHeader(name);
}

int HeaderCount() {
  Guard hold(HeaderTable.Lock);
  return static_cast<int>(HeaderTable.Items.size());
}

bool HeaderExists(const std::string& name) {
  Guard hold(HeaderTable.Lock);
  return FindHeader(name) >= 0;
}

std::string GetHeaderHome(const std::string& name) {
  Guard hold(HeaderTable.Lock);
  const TFileHeaderData* h = Find(name);
  return h ? h->Home : std::string();
}

std::string GetHeaderPassword(const std::string& name) {
  Guard hold(HeaderTable.Lock);
  const TFileHeaderData* h = Find(name);
  return h ? h->Password : std::string();
}

int32_t GetHeaderLimit(const std::string& name) {
  Guard hold(HeaderTable.Lock);
  const TFileHeaderData* h = Find(name);
  return h ? h->LimitCnt : -1;
}

namespace {

// RegisterAccess on a header found; the caller holds the lock.
void Register(TFileHeaderData* h, TDateTime now, const std::string& fileName,
              const std::string& address, const std::string& action, bool download) {
  if (download) {
    ++h->Total;
    if (h->Count < INT32_MAX) ++h->Count;
    if (h->LimitCnt > 0) --h->LimitCnt;
    if (h->Total < h->Count) h->Total = h->Count;
  }
  h->LastTime = now;
  h->LastIp = address;
  h->LastFile = fileName.empty() ? "(" + h->LastFile + ")" : fileName;
  CapLastFile(h->LastFile);
  h->LastAction = action;
  Changed();
}

}  // namespace

bool RegisterAccess(const std::string& name, const std::string& fileName,
                    const std::string& address, const std::string& action, bool download) {
  const TDateTime now = Now();
  Guard hold(HeaderTable.Lock);
  TFileHeaderData* h = Find(name);
  if (h == nullptr) return false;
  Register(h, now, fileName, address, action, download);
  return true;
}

TDownloadReservation ReserveDownload(const std::string& name, uint64_t* header) {
  Guard hold(HeaderTable.Lock);
  TFileHeaderData* h = Find(name);
  if (h == nullptr) return TDownloadReservation::NoHeader;
  if (header != nullptr) *header = h->Id;
  if (h->LimitCnt < 0) return TDownloadReservation::Unlimited;
  if (h->LimitCnt - h->Reserved <= 0) return TDownloadReservation::UsedUp;
  ++h->Reserved;
  return TDownloadReservation::Reserved;
}

void CancelDownload(uint64_t header) {
  Guard hold(HeaderTable.Lock);
  TFileHeaderData* h = FindId(header);
  if (h != nullptr && h->Reserved > 0) --h->Reserved;
}

bool RegisterDownload(uint64_t header, bool reserved, const std::string& fileName,
                      const std::string& address, const std::string& action) {
  const TDateTime now = Now();
  Guard hold(HeaderTable.Lock);
  TFileHeaderData* h = FindId(header);
  if (h == nullptr) return false;
  if (reserved && h->Reserved > 0) --h->Reserved;
  Register(h, now, fileName, address, action, true);
  return true;
}

bool ResetHeaderCount(const std::string& name) {
  Guard hold(HeaderTable.Lock);
  TFileHeaderData* h = Find(name);
  if (h == nullptr) return false;
  h->Count = 0;
  Changed();
  return true;
}

bool AddHeader(const THeaderFields& header) {
  Guard hold(HeaderTable.Lock);
  if (FindHeader(header.Name) >= 0) return false;
  TFileHeaderData h;
  h.Hdr = header.Name;
  h.Home = header.Home;
  h.Password = header.Password;
  h.LimitCnt = header.Limit;
  h.Id = ++HeaderTable.LastId;
  HeaderTable.Items.push_back(std::move(h));
  IndexAppended();
  Changed();
  return true;
}

bool GetHeaderAt(int index, THeaderFields& header) {
  Guard hold(HeaderTable.Lock);
  if (index < 0 || static_cast<size_t>(index) >= HeaderTable.Items.size()) return false;
  const TFileHeaderData& h = HeaderTable.Items[static_cast<size_t>(index)];
  header.Name = h.Hdr;
  header.Home = h.Home;
  header.Password = h.Password;
  header.Limit = h.LimitCnt;
  return true;
}

bool ModifyHeaderAt(int index, const THeaderFields& header) {
  Guard hold(HeaderTable.Lock);
  if (index < 0 || static_cast<size_t>(index) >= HeaderTable.Items.size()) return false;
  TFileHeaderData& h = HeaderTable.Items[static_cast<size_t>(index)];
  const bool renamed = h.Hdr != header.Name;
  h.Hdr = header.Name;
  h.Home = header.Home;
  h.LimitCnt = header.Limit;
  h.Password = header.Password;
  if (renamed) RebuildNameIndex();
  Changed();
  return true;
}

bool DeleteHeader(const std::string& name) {
  Guard hold(HeaderTable.Lock);
  const int i = FindHeader(name);
  if (i < 0) return false;
  HeaderTable.Items.erase(HeaderTable.Items.begin() + i);
  RebuildNameIndex();
  Changed();
  return true;
}

std::vector<std::string> THeaderRow::Columns() const {
  return {Header, Home, Count, Total, LastAddress, LastTime, LastFile, LastAction};
}

std::string THeaderRow::Line() const {
  std::string line;
  for (const std::string& column : Columns()) line += column + "||";
  return line;
}

std::vector<THeaderRow> HeaderRows() {
  const TFormatSettings fs = GetFormatSettings();
  Guard hold(HeaderTable.Lock);
  std::vector<THeaderRow> rows;
  rows.reserve(HeaderTable.Items.size());
  for (const TFileHeaderData& h : HeaderTable.Items) {
    THeaderRow row;
    row.Header = h.Password.empty() ? h.Hdr : h.Hdr + "*";
    row.Home = h.Home;
    row.Count = std::to_string(h.Count);
    if (h.LimitCnt >= 0) row.Count += "/" + std::to_string(h.LimitCnt);
    row.Total = std::to_string(h.Total);
    row.LastAddress = h.LastIp.empty() ? "-" : h.LastIp;
    row.LastTime = FormatDateTime(fs.ShortDateFormat, h.LastTime) + " " +
                   FormatDateTime(fs.LongTimeFormat, h.LastTime);
    row.LastFile = h.LastFile.empty() ? "-" : h.LastFile;
    row.LastAction = h.LastAction;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<TFileHeaderData> HeaderSnapshot() {
  Guard hold(HeaderTable.Lock);
  return HeaderTable.Items;
}

bool HeaderNamesAndLimits(uint64_t& layout, std::vector<std::string>& names,
                          std::vector<int32_t>& limits) {
  Guard hold(HeaderTable.Lock);
  const auto& items = HeaderTable.Items;
  limits.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) limits[i] = items[i].LimitCnt;
  if (layout == HeaderTable.Layout) return false;
  names.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) names[i] = items[i].Hdr;
  layout = HeaderTable.Layout;
  return true;
}

void SetHeaderTable(std::vector<TFileHeaderData> items) {
  Guard hold(HeaderTable.Lock);
  std::unordered_set<std::string> named;
  for (TFileHeaderData& h : items) {
    const TFileHeaderData* old = named.insert(h.Hdr).second ? Find(h.Hdr) : nullptr;
    h.Id = old ? old->Id : ++HeaderTable.LastId;
    h.Reserved = old ? old->Reserved : 0;
  }
  HeaderTable.Items = std::move(items);
  RebuildNameIndex();
  Changed();
}

uint64_t HeaderTableChanges() {
  return Changes.load(std::memory_order_relaxed);
}

void SortByHdr() {
  SortTable([](const auto& a, const auto& b) { return ByteLess(b.Hdr, a.Hdr); });
}
void SortByHome() {
  SortTable([](const auto& a, const auto& b) { return ByteLess(b.Home, a.Home); });
}
void SortByCount() {
  SortTable([](const auto& a, const auto& b) { return a.Count < b.Count; });
}
void SortByTotal() {
  SortTable([](const auto& a, const auto& b) { return a.Total < b.Total; });
}
void SortByLastIp() {
  SortTable([](const auto& a, const auto& b) { return ByteLess(b.LastIp, a.LastIp); });
}
void SortByLastTime() {
  SortTable([](const auto& a, const auto& b) { return a.LastTime < b.LastTime; });
}
void SortByLastFile() {
  SortTable([](const auto& a, const auto& b) { return ByteLess(b.LastFile, a.LastFile); });
}
void SortByLastAction() {
  SortTable([](const auto& a, const auto& b) { return ByteLess(b.LastAction, a.LastAction); });
}
