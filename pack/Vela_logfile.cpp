#include "pack/Vela_logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "pack/Vela_strings.h"
#include "platform/atomicfile.h"
#include "platform/formatsettings.h"

TVela_logfile::TVela_logfile() = default;

TVela_logfile::~TVela_logfile() {
  StopDeferredWriter();
  Close();
}

bool TVela_logfile::Deferred() const {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return FDeferred;
}

void TVela_logfile::SetDeferred(bool on) {
  if (!on) {
    StopDeferredWriter();
    std::lock_guard<std::recursive_mutex> hold(FLock);
    DoWriteQueued();
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(FLock);
  if (FDeferred) return;
  FDeferred = true;
  FWriterStop = false;
  FWriter = std::thread([this] { RunDeferredWriter(); });
}

void TVela_logfile::StopDeferredWriter() {
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    if (!FDeferred) return;
    FDeferred = false;
    FWriterStop = true;
  }
  FWake.notify_all();
  FWriter.join();
}

void TVela_logfile::RunDeferredWriter() {
  std::unique_lock<std::recursive_mutex> hold(FLock);
  for (;;) {
    while (FQueued.empty() && !FWriterStop) {
      FWriterIdle = true;
      FWake.wait(hold);
    }
    FWriterIdle = false;
    if (FWriterStop) return;  // the queued lines are the stopper's to write
    DoWriteQueued();
    // Lines that come meanwhile wait for the next batch without waking
    // anybody: one write for all of them.
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(kDeferredPauseMs));
    hold.lock();
  }
}

bool TVela_logfile::Flush() {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  DoWriteQueued();
  return !FQueuedFailed;
}

bool TVela_logfile::DoWriteQueued() {
  if (FQueued.empty()) return true;
  if (FLastQueued) {
    FLastLine.assign(FQueued, FLastAt, FLastLength);
    FLastQueued = false;
  }
  const bool written = FOpen && WriteAll(FFile.Get(), FQueued.data(), FQueued.size());
  // Lines that did not reach the file are not in it.
  if (!written) FLineCount -= FQueuedLines;
  FQueuedFailed = !written;
  FQueued.clear();
  FQueuedLines = 0;
  return written;
}

std::string TVela_logfile::Filename() const {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return FFilename;
}

void TVela_logfile::SetFilename(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  if (name == FFilename) return;
  DoClose();
  FFilename = name;
  FClearFailing = false;
  DoOpen(true);
}

int32_t TVela_logfile::MaxLines() const {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return FMaxLines;
}

void TVela_logfile::SetMaxLines(int32_t lines) {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  if (lines < 0 || lines == FMaxLines) return;
  FMaxLines = lines;
}

bool TVela_logfile::TimeStamp() const {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return FTimeStamp;
}

void TVela_logfile::SetTimeStamp(bool on) {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  FTimeStamp = on;
}

int32_t TVela_logfile::LineCount() const {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return FLineCount;
}

bool TVela_logfile::IsOpen() const {
  return FOpen.load(std::memory_order_relaxed);
}

TDateTime TVela_logfile::LastTime() const {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return FLastTime;
}

std::string TVela_logfile::LastLine() const {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return FLastQueued ? FQueued.substr(FLastAt, FLastLength) : FLastLine;
}

void TVela_logfile::Loaded() {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  DoOpen(true);
}

bool TVela_logfile::Close() {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return DoClose();
}

bool TVela_logfile::Reopen() {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  const bool closed = DoClose();
  DoOpen(true);
  return closed;
}

bool TVela_logfile::Clear() {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return DoClear(false);
}

void TVela_logfile::EndQueuedLine() {
  FQueued += "\r\n";
  ++FQueuedLines;
  ++FLineCount;
  if (FWriterIdle) {
    FWriterIdle = false;
    FWake.notify_one();
  }
}

bool TVela_logfile::Add(const std::string& Txt) {
  if (Txt.empty()) return true;
  std::lock_guard<std::recursive_mutex> hold(FLock);
  // The file may grow to MaxLines + 1 lines; the next line starts it afresh.
  // A file that could not be opened before is counted when it opens here,
  // so the limit holds for the lines it already has.
  DoOpen(true);
  if (FMaxLines > 0 && FMaxLines < FLineCount) {
    bool dontRemoveLines = false;
    if (OnLogFull) OnLogFull(this, dontRemoveLines);
    if (!dontRemoveLines) DoClear(true);
  }
  const TDateTime now = Now();
  FLastTime = now;
  if (FOpen && FDeferred && !OnLog && !AfterLog) {
    // A busy server's line: put together once, where it waits for the
    // writer's thread, without a string of its own. The writer's lock is
    // held meanwhile, and a server adds a line per request.
    const size_t at = FQueued.size();
    if (FTimeStamp) {
      AppendDateTimeToStr(FQueued, now);
      FQueued += "> ";
    }
    FQueued += Txt;
    FLastQueued = true;
    FLastAt = at;
    FLastLength = FQueued.size() - at;
    EndQueuedLine();
    return !FQueuedFailed;
  }
  FLastQueued = false;
  FLastLine.clear();
  if (FTimeStamp) {
    AppendDateTimeToStr(FLastLine, now);
    FLastLine += "> ";
  }
  FLastLine += Txt;
  std::string changed;
  if (OnLog) {
    changed = FLastLine;
    OnLog(this, changed);
  }
  const std::string& line = OnLog ? changed : FLastLine;
  if (FOpen && FDeferred) {
    FQueued += line;
    EndQueuedLine();
  } else if (FOpen) {
    // One write per line, in append mode: lines of other writers of the same
    // file stay whole, and nothing waits in a buffer of ours.
    const std::string bytes = line + "\r\n";
    if (!WriteAll(FFile.Get(), bytes.data(), bytes.size())) return false;
    ++FLineCount;
  }
  if (AfterLog) AfterLog(this, line);
  return !(FDeferred && FQueuedFailed);
}

void TVela_logfile::DoOpen(bool count) {
  if (FOpen || FFilename.empty()) return;
  FLineCount = 0;
  // Non-blocking: a FIFO at the name must not hold the caller (start-up, or
  // a session's thread) until a reader comes. Only a regular file is a log
  // file; anything else counts as a file that cannot be opened.
  FFile.Reset(::open(FFilename.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
  struct stat st {};
  if (FFile && (::fstat(FFile.Get(), &st) != 0 || !S_ISREG(st.st_mode))) FFile.Reset();
  FOpen = FFile.Valid();
  if (!FOpen) {
    if (OnOpenFailed) OnOpenFailed(this);
    return;
  }
  if (!count || st.st_size == 0) return;
  // Counted piece by piece: a large log costs one buffer, not its size.
  const TFileDescriptor reader(
      ::open(FFilename.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat same {};
  int64_t lines = 0;
  if (reader && ::fstat(reader.Get(), &same) == 0 && same.st_dev == st.st_dev &&
      same.st_ino == st.st_ino && CountTextLines(reader.Get(), lines))
    FLineCount = lines > INT32_MAX ? INT32_MAX : static_cast<int32_t>(lines);
}

bool TVela_logfile::DoClose() {
  if (!FOpen) return true;
  // Every line queued for this file goes into it before it closes.
  DoWriteQueued();
  const bool ok = FFile.Close();
  FOpen = false;
  FLineCount = 0;
  if (OnCloseLog) OnCloseLog(this);
  return ok;
}

bool TVela_logfile::DoClear(bool keepPrevious) {
  DoWriteQueued();
  const int32_t lines = FLineCount;
  const bool ok = DoClose();
  const bool deleted = FFilename.empty() ||
                       (keepPrevious ? ::rename(FFilename.c_str(), (FFilename + ".1").c_str())
                                     : ::unlink(FFilename.c_str())) == 0 ||
                       errno == ENOENT;
  DoOpen(false);
  if (deleted) {
    FClearFailing = false;
  } else if (FOpen) {
    // Still the same file with the same lines: the count is known, and
    // reading the file again at every line would only cost its size each
    // time.
    FLineCount = lines;
    if (!FClearFailing && OnClearFailed) OnClearFailed(this);
    FClearFailing = true;
  }
  return ok;
}
