// The log file writer: appends lines to a text file, each optionally stamped
// with the local date and time, and starts the file afresh once it holds more
// lines than a limit, keeping the full one as "<name>.1".
//
// Every operation but IsOpen takes the writer's lock for its whole run, so
// lines of concurrent callers never interleave and a full file is started
// afresh exactly once. The events run with that lock held; the lock is
// recursive, so a handler may read the writer's properties (but must not wait
// for another thread that uses the writer).
//
// Deferred (SetDeferred): a thread of the writer's own writes the lines, in
// the order they were added, a batch at a time, so a busy caller (a server's
// I/O thread) neither makes a system call per line nor holds the lock while
// the disk takes one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pack/Vela_component.h"
#include "platform/datetime.h"
#include "platform/filedescriptor.h"

class TVela_logfile : public TVela_Custom_Component {
 public:
  // Called before a line is written; may change the line.
  using TVela_logfile_OnLog = std::function<void(TVela_logfile* sender, std::string& Txt)>;
  // Called after a line was written, also when no file is open.
  using TVela_logfile_AfterLog = std::function<void(TVela_logfile* sender, const std::string& Txt)>;
  // Asked before a full file is started afresh; setting DontRemoveLines keeps it.
  using TVela_logfile_OnFull = std::function<void(TVela_logfile* sender, bool& DontRemoveLines)>;
  using TNotifyEvent = std::function<void(TVela_logfile* sender)>;

  TVela_logfile();
  ~TVela_logfile() override;
  TVela_logfile(const TVela_logfile&) = delete;
  TVela_logfile& operator=(const TVela_logfile&) = delete;

  // The path of the log file; empty means no file. Setting another name
  // closes the current file and opens the new one at once; setting the
  // current name changes nothing.
  std::string Filename() const;
  void SetFilename(const std::string& name);
  // Line limit; 0 means none. Negative values are ignored.
  int32_t MaxLines() const;
  void SetMaxLines(int32_t lines);
  // Whether each line starts with the short date, the long time (left out at
  // midnight) and "> ".
  bool TimeStamp() const;
  void SetTimeStamp(bool on);

  // Writes one line followed by CR LF; an empty text does nothing. When the
  // file holds more than MaxLines lines it is first renamed to "<name>.1"
  // (replacing an older one; unless OnLogFull says otherwise), so the new
  // line starts a fresh file and the previous lines are kept once. The line
  // goes to the kernel before Add returns: a crash of the program loses no
  // line. Deferred, the line is stamped, counted and queued, and the
  // writer's thread hands it to the kernel within moments: at once when it
  // was idle, else with the lines that came during its last batch and a
  // short pause after it (kDeferredPause); a crash loses at most those.
  //
  // Returns false only when the file was open and the line could not be
  // written to it (disk full, I/O error); the line count then stays. Without
  // a file (no name, or it could not be opened, which OnOpenFailed reports)
  // the events still run and the result is true. Deferred, false tells of
  // the last batch written before this line, whose lines are uncounted.
  bool Add(const std::string& Txt);
  // Whether lines are handed to the writer's own thread (default: no). Off
  // again, the queued lines are written first.
  bool Deferred() const;
  void SetDeferred(bool on);
  // Writes the queued lines now (deferred), so the file holds every line
  // added so far; false when the last batch, this one or the thread's,
  // could not be written.
  bool Flush();
  // Closes the file; false when closing reported an I/O error.
  bool Close();
  // Deletes the file and opens a new empty one; false as for Close.
  bool Clear();
  // Closes the file and opens the file of the same name again, in one step
  // under the lock: after a rotation has moved the old file away, lines go
  // to a new file. False as for Close.
  bool Reopen();
  // Lines in the file: those found when it was opened plus those written
  // since. Counted once, when the owner names the file (SetFilename,
  // Loaded), by reading it piece by piece; a line written never re-reads it.
  int32_t LineCount() const;
  // Whether the file is open for writing now. A name that cannot be opened,
  // or names no regular file (a FIFO, a device, a folder), leaves it closed.
  bool IsOpen() const;
  // Time and text (with its stamp) of the last Add.
  TDateTime LastTime() const;
  std::string LastLine() const;
  // Opens the file once the owner has set the properties.
  void Loaded();

  // The longest a deferred line waits while lines keep coming: the writer's
  // pause after each batch.
  static constexpr int kDeferredPauseMs = 5;

  TVela_logfile_OnLog OnLog;
  TVela_logfile_AfterLog AfterLog;
  TVela_logfile_OnFull OnLogFull;
  TNotifyEvent OnCloseLog;
  TNotifyEvent OnOpenFailed;
  // A full file could not be deleted. The writer keeps appending to it and
  // tries again at the next line; this fires once, at the first failure
  // after the file was last started afresh.
  TNotifyEvent OnClearFailed;

 private:
  // Opens the file when it is closed; `count` reads its lines (only where
  // the owner sets the file up, never for a line being written).
  void DoOpen(bool count);
  bool DoClose();
  // Starts the file afresh; `keepPrevious` keeps the full file as
  // "<name>.1" (replacing the one before) instead of deleting it.
  bool DoClear(bool keepPrevious);
  // Writes the queued lines (deferred); false when they could not be.
  bool DoWriteQueued();
  // Ends the line just queued and wakes the writer's thread if it waits.
  void EndQueuedLine();
  void RunDeferredWriter();
  void StopDeferredWriter();

  mutable std::recursive_mutex FLock;
  std::string FFilename;
  TFileDescriptor FFile;
  // Changed under the lock; read without it by IsOpen, which a server asks
  // at every line.
  std::atomic<bool> FOpen{false};
  int32_t FLineCount = 0;
  TDateTime FLastTime = 0;
  // The last line; while FLastQueued, it is the FLastLength bytes of FQueued
  // from FLastAt on instead, and is copied here when its batch is written.
  std::string FLastLine;
  bool FLastQueued = false;
  size_t FLastAt = 0;
  size_t FLastLength = 0;
  int32_t FMaxLines = 0;
  bool FTimeStamp = true;
  bool FClearFailing = false;  // the last delete of a full file failed
  // Deferred: lines not yet written, their count, and whether the last
  // batch failed.
  std::string FQueued;
  int32_t FQueuedLines = 0;
  bool FQueuedFailed = false;
  bool FDeferred = false;
  bool FWriterIdle = false;  // waiting for a line: the next one wakes it
  bool FWriterStop = false;
  std::condition_variable_any FWake;
  std::thread FWriter;
};
