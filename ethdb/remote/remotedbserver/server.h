// The remote database server's logger. The tool serves no database: only the
// logger the server would write through exists.
#pragma once

#include "log/logger.h"

namespace state::ethdb::remote::remotedbserver {

// A child of the root logger whose records all carry "database" = "remote".
// REQUIRES: Init has run.
log::Logger& logger();

// Start-up: makes the logger, once.
void Init();

}  // namespace state::ethdb::remote::remotedbserver
