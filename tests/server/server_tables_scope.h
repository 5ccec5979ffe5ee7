// The server's process-wide tables for one test: the header table, the
// transfer list and the event log queue are set up empty when the scope is
// made and cleared when it goes, so no test sees another's rows.
//
// Make it on the test's own thread; a server the test runs must be stopped
// before the scope goes.
#pragma once

#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/transfer_table.h"

class ServerTablesScope {
 public:
  ServerTablesScope() {
    InitLogQueue();
    InitHeaderTable();
    InitTransferList();
  }
  ~ServerTablesScope() {
    ClearTransferList();
    ClearHeaderTable();
    ClearLogQueue();
  }
  ServerTablesScope(const ServerTablesScope&) = delete;
  ServerTablesScope& operator=(const ServerTablesScope&) = delete;
};
