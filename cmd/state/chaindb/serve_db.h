// The chain database served read-only over the remote database protocol
// (ethdb/remote/server/), for the reporters' --remote-db-addr, until SIGINT
// or SIGTERM.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "common/errors/error.h"
#include "internal/debug/signals.h"

namespace state::cmd::state::chaindb {

struct ServeArgs {
  std::string chaindata;
  // "host:port"; port 0 takes a free one.
  std::string addr = "127.0.0.1:0";
  // Needed for an address other hosts can reach: the protocol has no
  // access control, so whoever reaches the port reads the whole database.
  bool allowRemote = false;
  // Waited on for SIGINT or SIGTERM (null: a new subscription, ended on
  // return).
  std::shared_ptr<internal::debug::SignalQueue> interrupt;
};

// Opens the chain database read-only (never created or changed), listens,
// prints "serving PATH at HOST:PORT" with the port taken, serves until a
// signal arrives, then stops every connection, closes the database and
// prints "stopped serving PATH". A non-loopback address without
// allowRemote, a bad or busy address and a database that does not open are
// refused before anything is served, each as one line; with allowRemote
// the address is logged at Warn.
common::errors::Error ServeDb(const ServeArgs& args, std::ostream& out);

}  // namespace state::cmd::state::chaindb
