#include "server/state/header_table.h"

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
  // A cluster's copy (SetHeaderTableShared): shared id -> position, the
  // identities of the headers with unsent changes, and of those in the
  // batch under way.
  bool Shared = false;
  std::unordered_map<uint64_t, size_t> BySharedId;
  std::vector<uint64_t> Dirty;
  std::vector<uint64_t> InFlight;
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
  ++HeaderTable.Layout;
  auto& index = HeaderTable.ByName;
  const auto& items = HeaderTable.Items;
  index.clear();
  index.reserve(items.size());
  for (size_t i = items.size(); i-- > 0;) index.insert_or_assign(items[i].Hdr, i);
  HeaderTable.ById.clear();
  HeaderTable.ById.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) HeaderTable.ById.emplace(items[i].Id, i);
  HeaderTable.BySharedId.clear();
  if (!HeaderTable.Shared) return;
  HeaderTable.BySharedId.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].SharedId != 0) HeaderTable.BySharedId.emplace(items[i].SharedId, i);
}

// The indexes after a header was appended at the end of the table. The
// caller holds the lock. An earlier header of the same name keeps the name.
void IndexAppended() {
  ++HeaderTable.Layout;
  const size_t last = HeaderTable.Items.size() - 1;
  HeaderTable.ByName.try_emplace(HeaderTable.Items[last].Hdr, last);
  HeaderTable.ById.emplace(HeaderTable.Items[last].Id, last);
  if (HeaderTable.Shared && HeaderTable.Items[last].SharedId != 0)
    HeaderTable.BySharedId.emplace(HeaderTable.Items[last].SharedId, last);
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

TFileHeaderData* FindShared(uint64_t sharedId) {
  const auto it = HeaderTable.BySharedId.find(sharedId);
  return it == HeaderTable.BySharedId.end() ? nullptr : &HeaderTable.Items[it->second];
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
  HeaderTable.Dirty.clear();
  HeaderTable.InFlight.clear();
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

bool LookUpHeader(const std::string& name, THeaderFacts& facts) {
  Guard hold(HeaderTable.Lock);
  const TFileHeaderData* h = Find(name);
  if (h == nullptr) return false;
  facts.Id = h->Id;
  facts.Home = h->Home;
  facts.Password = h->Password;
  facts.Limit = h->LimitCnt;
  return true;
}

namespace {

// A header's unsent change; the caller holds the lock.
void Queue(TFileHeaderData* h) {
  if (h->Queued) return;
  h->Queued = true;
  HeaderTable.Dirty.push_back(h->Id);
}

// RegisterAccess on a header found; the caller holds the lock.
void Register(TFileHeaderData* h, TDateTime now, const std::string& fileName,
              const std::string& address, const std::string& action, bool download) {
  if (HeaderTable.Shared) {
    // Redis counts and keeps the limit; the local figures show Redis's
    // plus what is on its way there.
    ++h->UnsentRequests;
    if (download) {
      ++h->Total;
      if (h->Count < INT32_MAX) ++h->Count;
      ++h->UnsentCount;
      ++h->UnsentTotal;
    }
    h->UnsentFacts = true;
    Queue(h);
  } else if (download) {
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

namespace {

// ReserveDownload on a header found; the caller holds the lock.
TDownloadReservation Reserve(TFileHeaderData* h) {
  if (h == nullptr) return TDownloadReservation::NoHeader;
  if (h->LimitCnt < 0) return TDownloadReservation::Unlimited;
  if (h->LimitCnt - h->Reserved <= 0) return TDownloadReservation::UsedUp;
  ++h->Reserved;
  return TDownloadReservation::Reserved;
}

}  // namespace

TDownloadReservation ReserveDownload(const std::string& name, uint64_t* header) {
  Guard hold(HeaderTable.Lock);
  TFileHeaderData* h = Find(name);
  if (h != nullptr && header != nullptr) *header = h->Id;
  return Reserve(h);
}

TDownloadReservation ReserveDownloadOf(uint64_t header) {
  Guard hold(HeaderTable.Lock);
  return Reserve(FindId(header));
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
  uint64_t sharedId = 0;
  return GetSharedHeaderAt(index, header, sharedId);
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

namespace {

int32_t Clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Redis's figures with this process's unsent and in-flight changes on top.
// The caller holds the lock.
void SetFigures(TFileHeaderData& h, int64_t count, int64_t total) {
  h.Count = Clamp32(count + h.UnsentCount + h.SentCount);
  h.Total = total + h.UnsentTotal + h.SentTotal;
}

// Redis's last-request facts, unless this process's are newer and still on
// their way. The caller holds the lock.
void SetFacts(TFileHeaderData& h, const std::string& file, TDateTime time, const std::string& ip,
              const std::string& action) {
  if (h.UnsentFacts) return;
  h.LastFile = file;
  CapLastFile(h.LastFile);
  h.LastTime = time;
  h.LastIp = ip;
  h.LastAction = action;
}

TFileHeaderData FromShared(const TSharedHeader& s) {
  TFileHeaderData h;
  h.SharedId = s.SharedId;
  h.Hdr = s.Fields.Name;
  h.Home = s.Fields.Home;
  h.Password = s.Fields.Password;
  h.LimitCnt = s.Fields.Limit;
  SetFacts(h, s.LastFile, s.LastTime, s.LastIp, s.LastAction);
  return h;
}

// What a local header carries that Redis does not know, handed to the
// header that takes its place.
void TakeOver(TFileHeaderData& to, const TFileHeaderData& from) {
  to.Id = from.Id;
  to.Reserved = from.Reserved;
  to.UnsentRequests = from.UnsentRequests;
  to.UnsentCount = from.UnsentCount;
  to.UnsentTotal = from.UnsentTotal;
  to.SentRequests = from.SentRequests;
  to.SentCount = from.SentCount;
  to.SentTotal = from.SentTotal;
  to.Queued = from.Queued;
  to.UnsentFacts = from.UnsentFacts;
  if (from.UnsentFacts) {
    to.LastFile = from.LastFile;
    to.LastTime = from.LastTime;
    to.LastIp = from.LastIp;
    to.LastAction = from.LastAction;
  }
}

bool HasSent(const TFileHeaderData& h) {
  return h.SentRequests != 0 || h.SentCount != 0 || h.SentTotal != 0;
}

}  // namespace

void SetHeaderTableShared(bool shared) {
  Guard hold(HeaderTable.Lock);
  HeaderTable.Shared = shared;
  HeaderTable.Dirty.clear();
  HeaderTable.InFlight.clear();
  for (TFileHeaderData& h : HeaderTable.Items) {
    h.UnsentRequests = h.UnsentCount = h.UnsentTotal = 0;
    h.SentRequests = h.SentCount = h.SentTotal = 0;
    h.UnsentFacts = h.Queued = false;
  }
  RebuildNameIndex();
}

bool HeaderTableShared() {
  Guard hold(HeaderTable.Lock);
  return HeaderTable.Shared;
}

int64_t LoadSharedTable(std::vector<TSharedHeader> headers, bool sameTable, TInFlight inFlight) {
  Guard hold(HeaderTable.Lock);
  std::vector<TFileHeaderData>& items = HeaderTable.Items;
  for (TFileHeaderData& h : items) {
    if (inFlight == TInFlight::Confirmed) {
      h.SentRequests = h.SentCount = h.SentTotal = 0;
    } else if (inFlight == TInFlight::Return && HasSent(h)) {
      h.UnsentRequests += h.SentRequests;
      h.UnsentCount += h.SentCount;
      h.UnsentTotal += h.SentTotal;
      h.SentRequests = h.SentCount = h.SentTotal = 0;
      h.Queued = true;
    }
  }
  // Each new header finds the local one it continues: by shared id in the
  // same table first, then by name among the local headers whose id the
  // new table does not hold.
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> from(headers.size(), kNone);
  std::vector<bool> used(items.size(), false);
  if (sameTable) {
    std::unordered_map<uint64_t, size_t> local;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].SharedId != 0) local.try_emplace(items[i].SharedId, i);
    std::unordered_set<uint64_t> kept;
    for (size_t k = 0; k < headers.size(); ++k) {
      kept.insert(headers[k].SharedId);
      const auto it = local.find(headers[k].SharedId);
      if (it != local.end() && !used[it->second]) {
        from[k] = it->second;
        used[it->second] = true;
      }
    }
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].SharedId != 0 && kept.count(items[i].SharedId) != 0) used[i] = true;
  }
  std::unordered_map<std::string, std::vector<size_t>> byName;
  for (size_t i = items.size(); i-- > 0;)
    if (!used[i]) byName[items[i].Hdr].push_back(i);
  for (size_t k = 0; k < headers.size(); ++k) {
    if (from[k] != kNone) continue;
    const auto it = byName.find(headers[k].Fields.Name);
    if (it == byName.end() || it->second.empty()) continue;
    from[k] = it->second.back();
    it->second.pop_back();
    used[from[k]] = true;
  }
  // Matched by id but not in the new table at all: those were marked used
  // only to keep them from being taken by name.
  std::vector<bool> continued(items.size(), false);
  for (size_t f : from)
    if (f != kNone) continued[f] = true;
  int64_t dropped = 0;
  for (size_t i = 0; i < items.size(); ++i)
    if (!continued[i])
      dropped +=
          items[i].UnsentRequests + (inFlight == TInFlight::Keep ? 0 : items[i].SentRequests);

  std::vector<TFileHeaderData> next;
  next.reserve(headers.size());
  for (size_t k = 0; k < headers.size(); ++k) {
    TFileHeaderData h = FromShared(headers[k]);
    if (from[k] != kNone) {
      TakeOver(h, items[from[k]]);
    } else {
      h.Id = ++HeaderTable.LastId;
    }
    SetFigures(h, headers[k].Count, headers[k].Total);
    next.push_back(std::move(h));
  }
  items = std::move(next);
  HeaderTable.Dirty.clear();
  HeaderTable.InFlight.clear();
  for (const TFileHeaderData& h : items) {
    if (h.Queued) HeaderTable.Dirty.push_back(h.Id);
    if (inFlight == TInFlight::Keep && HasSent(h)) HeaderTable.InFlight.push_back(h.Id);
  }
  RebuildNameIndex();
  Changed();
  return dropped;
}

void PutSharedHeader(const TSharedHeader& s) {
  Guard hold(HeaderTable.Lock);
  TFileHeaderData* h = FindShared(s.SharedId);
  if (h == nullptr) {
    TFileHeaderData added = FromShared(s);
    added.Id = ++HeaderTable.LastId;
    SetFigures(added, s.Count, s.Total);
    HeaderTable.Items.push_back(std::move(added));
    IndexAppended();
    Changed();
    return;
  }
  const bool renamed = h->Hdr != s.Fields.Name;
  h->Hdr = s.Fields.Name;
  h->Home = s.Fields.Home;
  h->Password = s.Fields.Password;
  h->LimitCnt = s.Fields.Limit;
  SetFigures(*h, s.Count, s.Total);
  SetFacts(*h, s.LastFile, s.LastTime, s.LastIp, s.LastAction);
  if (renamed) RebuildNameIndex();
  Changed();
}

int64_t RemoveSharedHeader(uint64_t sharedId) {
  Guard hold(HeaderTable.Lock);
  const auto it = HeaderTable.BySharedId.find(sharedId);
  if (it == HeaderTable.BySharedId.end()) return 0;
  const TFileHeaderData& h = HeaderTable.Items[it->second];
  const int64_t dropped = h.UnsentRequests + h.SentRequests;
  HeaderTable.Items.erase(HeaderTable.Items.begin() + static_cast<std::ptrdiff_t>(it->second));
  RebuildNameIndex();
  Changed();
  return dropped;
}

void SetSharedFigures(const std::vector<TSharedFigures>& figures, bool ownBatch) {
  Guard hold(HeaderTable.Lock);
  if (ownBatch) {
    for (uint64_t id : HeaderTable.InFlight) {
      TFileHeaderData* h = FindId(id);
      if (h == nullptr) continue;
      h->Count = Clamp32(h->Count - h->SentCount);
      h->Total -= h->SentTotal;
      h->SentRequests = h->SentCount = h->SentTotal = 0;
    }
    HeaderTable.InFlight.clear();
  }
  for (const TSharedFigures& f : figures) {
    TFileHeaderData* h = FindShared(f.SharedId);
    if (h == nullptr) continue;
    SetFigures(*h, f.Count, f.Total);
    h->LimitCnt = f.Limit;
    SetFacts(*h, f.LastFile, f.LastTime, f.LastIp, f.LastAction);
  }
  Changed();
}

void SetSharedLimit(uint64_t sharedId, int32_t limit) {
  Guard hold(HeaderTable.Lock);
  TFileHeaderData* h = FindShared(sharedId);
  if (h == nullptr) return;
  h->LimitCnt = limit;
  Changed();
}

void SetSharedOrder(const std::vector<uint64_t>& sharedIds) {
  Guard hold(HeaderTable.Lock);
  std::vector<TFileHeaderData>& items = HeaderTable.Items;
  std::vector<bool> placed(items.size(), false);
  std::vector<TFileHeaderData> next;
  next.reserve(items.size());
  for (uint64_t id : sharedIds) {
    const auto it = HeaderTable.BySharedId.find(id);
    if (it == HeaderTable.BySharedId.end() || placed[it->second]) continue;
    placed[it->second] = true;
    next.push_back(std::move(items[it->second]));
  }
  for (size_t i = 0; i < items.size(); ++i)
    if (!placed[i]) next.push_back(std::move(items[i]));
  items = std::move(next);
  RebuildNameIndex();
  Changed();
}

std::vector<TUnsentChange> TakeUnsentChanges() {
  Guard hold(HeaderTable.Lock);
  std::vector<TUnsentChange> out;
  std::vector<uint64_t> waiting;
  for (uint64_t id : HeaderTable.Dirty) {
    TFileHeaderData* h = FindId(id);
    if (h == nullptr || !h->Queued) continue;
    // Not in Redis yet (loaded from the list, Redis not reached): it waits.
    if (h->SharedId == 0) {
      waiting.push_back(id);
      continue;
    }
    TUnsentChange c;
    c.SharedId = h->SharedId;
    c.Requests = h->UnsentRequests;
    c.Count = h->UnsentCount;
    c.Total = h->UnsentTotal;
    c.Facts = h->UnsentFacts;
    if (c.Facts) {
      c.LastFile = h->LastFile;
      c.LastTime = h->LastTime;
      c.LastIp = h->LastIp;
      c.LastAction = h->LastAction;
    }
    h->SentRequests += h->UnsentRequests;
    h->SentCount += h->UnsentCount;
    h->SentTotal += h->UnsentTotal;
    h->UnsentRequests = h->UnsentCount = h->UnsentTotal = 0;
    h->UnsentFacts = false;
    h->Queued = false;
    HeaderTable.InFlight.push_back(id);
    out.push_back(std::move(c));
  }
  HeaderTable.Dirty = std::move(waiting);
  return out;
}

bool SharedHeaderOf(const std::string& name, uint64_t& header, uint64_t& sharedId) {
  Guard hold(HeaderTable.Lock);
  const TFileHeaderData* h = Find(name);
  if (h == nullptr) return false;
  header = h->Id;
  sharedId = h->SharedId;
  return true;
}

bool GetSharedHeaderAt(int index, THeaderFields& header, uint64_t& sharedId) {
  Guard hold(HeaderTable.Lock);
  if (index < 0 || static_cast<size_t>(index) >= HeaderTable.Items.size()) return false;
  const TFileHeaderData& h = HeaderTable.Items[static_cast<size_t>(index)];
  header.Name = h.Hdr;
  header.Home = h.Home;
  header.Password = h.Password;
  header.Limit = h.LimitCnt;
  sharedId = h.SharedId;
  return true;
}

std::vector<uint64_t> SharedOrder() {
  Guard hold(HeaderTable.Lock);
  std::vector<uint64_t> ids;
  ids.reserve(HeaderTable.Items.size());
  for (const TFileHeaderData& h : HeaderTable.Items) ids.push_back(h.SharedId);
  return ids;
}

std::vector<TSharedHeader> SharedSeedTable() {
  Guard hold(HeaderTable.Lock);
  std::vector<TSharedHeader> out;
  out.reserve(HeaderTable.Items.size());
  for (const TFileHeaderData& h : HeaderTable.Items) {
    TSharedHeader s;
    s.SharedId = h.SharedId;
    s.Fields = {h.Hdr, h.Home, h.Password, h.LimitCnt};
    s.Count = static_cast<int64_t>(h.Count) - h.UnsentCount - h.SentCount;
    s.Total = h.Total - h.UnsentTotal - h.SentTotal;
    s.LastFile = h.LastFile;
    s.LastTime = h.LastTime;
    s.LastIp = h.LastIp;
    s.LastAction = h.LastAction;
    out.push_back(std::move(s));
  }
  return out;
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
