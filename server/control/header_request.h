// Header request (unit umain), asked for from outside the window: one
// header command (add, modify, delete, reset) as the command line gives it,
// its checks, and its application to the header table with the window's
// lines (server/header_operations.h). The same request is applied to the
// files of a stopped server by `tarnhold header` itself and to the live
// table by a running server that gets it through its control socket.
//
// Any thread: the header table takes its own lock (server/header_table.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/control/header_operations.h"

struct THeaderRequest {
  std::string Command;  // "add", "modify", "delete" or "reset"
  std::string Name;
  std::optional<std::string> NewName;   // modify
  std::optional<std::string> Home;      // add (always), modify
  std::optional<std::string> Password;  // add, modify; "" = none
  std::optional<int32_t> Limit;         // add, modify
};

// Why the header list file could not hold `value` as typed (the file trims
// blanks at both ends, takes off enclosing quotes, ends a value at a line
// break and cuts it at 2047 bytes); empty when it can. `what` names the
// field in the message ("the header name").
std::string StoredTextProblem(const std::string& what, const std::string& value);

// The checks a request must pass before it touches the table: names that
// are not empty, hold no "||" (the list's column mark) and survive the file,
// homes and passwords that survive the file. Empty when it passes.
std::string HeaderRequestProblem(const THeaderRequest& request);

// Applies the request to the header table. The outcome carries the window's
// line; `why` gets a reason the line leaves out ("header NAME already
// exists"), or stays empty. A name taken by another header is refused for
// add and for a rename, so every header can be asked for.
THeaderOutcome ApplyHeaderRequest(const THeaderRequest& request, std::string* why);
