// Event log queue (unit u_log): any thread appends a time-stamped line; the
// window's timer (or the headless server's printer) takes them out, oldest
// first.
//
// One process-wide queue; the queue and its lock live in log_queue.cpp. Any
// thread may call AddLog and LogCount at any time. One reader (the window's
// timer, or the headless printer) calls TakeLog and WaitLog. InitLogQueue,
// ClearLogQueue and DoneLogQueue belong to start-up and shut-down.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/text.h"  // PrintableText, for whoever prints the lines

// How much a line matters to whoever watches the log: the journal shows
// warnings and errors apart (journalctl -p warning); the window and the log
// file show every line alike.
enum class TLogLevel { Info, Warning, Error };

struct TLogItem {
  TDateTime Time = 0;
  std::string Text;
  TLogLevel Level = TLogLevel::Info;
};

// One line of a batch: its text is the next Length bytes of the batch's
// texts.
struct TLogEntry {
  TDateTime Time = 0;
  size_t Length = 0;
  TLogLevel Level = TLogLevel::Info;
};

// Lines taken at once, oldest first: their texts one after another, and the
// time, level and length of each. The queue keeps its lines the same way, so
// a line costs no allocation of its own, and taking a batch trades buffers
// with the queue: a reader that keeps its batch makes none either.
struct TLogBatch {
  std::string Texts;
  std::vector<TLogEntry> Entries;
};

void InitLogQueue();
void DoneLogQueue();
void ClearLogQueue();
void AddLog(const std::string& text, TLogLevel level = TLogLevel::Info);
void AddLog(std::string&& text, TLogLevel level = TLogLevel::Info);
// False, with the outputs untouched, when the queue is empty.
bool TakeLog(TDateTime& time, std::string& text);
bool TakeLog(TDateTime& time, std::string& text, TLogLevel& level);
// Every queued line at once, oldest first, appended to `items`; false when
// the queue was empty. A reader that takes many lines takes the lock once
// for them, not once a line while the sessions queue more.
bool TakeAllLog(std::deque<TLogItem>& items);
// The same into a batch, whose lines are replaced by the queued ones; false,
// with the batch emptied, when the queue was empty.
bool TakeAllLog(TLogBatch& batch);
int LogCount();
// Waits until a line is queued or the time has passed; true when a line is
// waiting. Lets a console printer follow the queue without polling.
bool WaitLog(std::chrono::milliseconds timeout);
