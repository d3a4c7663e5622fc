#include "cmd/state/chaindb/serve_db.h"

#include <fmt/format.h>

#include "cmd/state/stateless/block_provider.h"
#include "cmd/state/stateless/stateless.h"
#include "common/errors/quote.h"
#include "core/rawdb/accessors_chain.h"
#include "ethdb/birch_database.h"
#include "ethdb/remote/server/server.h"
#include "log/logger.h"

namespace state::cmd::state::chaindb {

using common::errors::Error;
using common::errors::Errorf;

Error ServeDb(const ServeArgs& a, std::ostream& out) {
  auto [addr, aerr] = ethdb::remote::server::ResolveListenAddress(a.addr);
  if (aerr) return aerr;
  if (!addr.loopback && !a.allowRemote) {
    return Errorf("address {} can be reached from other hosts, and the server has no access "
                  "control: pass --allowRemote to serve the database to them",
                  common::errors::Quote(a.addr));
  }
  auto [db, err] = stateless::OpenChainDb(a.chaindata, stateless::BirchReadOnlyOpener());
  if (err) return err;
  struct closer {
    ethdb::Database* d;
    ~closer() { d->Close(); }
  } closeDb{db.get()};
  // A damaged file is refused here rather than by the first reader: the
  // read of the head goes through the store's root and meta pages.
  (void)core::rawdb::ReadHeadBlockHash(*db);
  birch::DB* store = dynamic_cast<ethdb::HasKV&>(*db).KV();

  // Subscribed before the server's threads start, so none of them takes a
  // signal meant for this wait.
  std::shared_ptr<internal::debug::SignalQueue> q =
      a.interrupt ? a.interrupt : internal::debug::NotifySignals();
  struct unsubscribe {
    std::shared_ptr<internal::debug::SignalQueue> q;
    bool owned;
    ~unsubscribe() {
      if (owned) internal::debug::StopNotify(q);
    }
  } unsub{q, !a.interrupt};

  auto [srv, serr] = ethdb::remote::server::Server::Start(store, addr);
  if (serr) return serr;
  if (!addr.loopback) {
    log::Warn("Serving a chain database to other hosts: whoever reaches the address reads it",
              "addr", srv->Addr(), "path", a.chaindata);
  }
  out << fmt::format("serving {} at {}\n", a.chaindata, srv->Addr()) << std::flush;
  while (q->Wait() <= 0) {
  }
  srv->Stop();
  out << fmt::format("stopped serving {}\n", a.chaindata) << std::flush;
  return Error();
}

}  // namespace state::cmd::state::chaindb
