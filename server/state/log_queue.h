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
#include <string>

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

void InitLogQueue();
void DoneLogQueue();
void ClearLogQueue();
void AddLog(const std::string& text, TLogLevel level = TLogLevel::Info);
// False, with the outputs untouched, when the queue is empty.
bool TakeLog(TDateTime& time, std::string& text);
bool TakeLog(TDateTime& time, std::string& text, TLogLevel& level);
int LogCount();
// Waits until a line is queued or the time has passed; true when a line is
// waiting. Lets a console printer follow the queue without polling.
bool WaitLog(std::chrono::milliseconds timeout);
