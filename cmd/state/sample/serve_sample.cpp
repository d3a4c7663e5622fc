// Serves a chain database read-only over the remote database protocol on
// 127.0.0.1, for trying the reporters (stateGrowth, gasLimits) on the
// sample: prints "serving <path> on <address>" and serves until SIGINT or
// SIGTERM.
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>

#include "birch/db.h"
#include "ethdb/remote/testserver/server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} <chaindata>\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  state::birch::Options opts;
  opts.ReadOnly = true;
  auto [db, err] = state::birch::DB::Open(argv[1], 0, &opts);
  if (err) {
    fmt::print(stderr, "open {}: {}\n", argv[1], err);
    return 1;
  }
  auto [server, serr] = state::ethdb::remote::testserver::Server::Start(db.get());
  if (serr) {
    fmt::print(stderr, "serve: {}\n", serr);
    return 1;
  }
  fmt::print("serving {} on {}\n", argv[1], server->Addr());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  server->Stop();
  db->Close();
  return 0;
}
