// The stateSnapshot and verifySnapshot commands.
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "cmd/state/stateless/snapshot.h"
#include "cmd/state/stateless/stateless.h"
#include "common/format.h"
#include "common/mclock/mclock.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/rawdb/accessors_chain.h"
#include "ethdb/birch_database.h"
#include "params/networks.h"

namespace state::cmd::state::stateless {

namespace {

// Opens the database a user named. Opening would make a new, empty file of
// a missing one, which then reads as a chain or a snapshot without state.
std::unique_ptr<ethdb::BirchDatabase> OpenExisting(const std::string& path, const char* what,
                                                   const char* flag) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // The flag is the option named in the message, so a missing chain database reads "chain
    // database chaindata does not exist (give its path with --chaindata)".
    throw FatalStop{fmt::format("{} {} does not exist (give its path with --{})", what, path, flag),
                    true};
  }
  auto [db, err] = ethdb::NewBirchDatabase(path);
  if (err) throw FatalStop{fmt::format("open {} {}: {}", what, path, err), true};
  // The binding db is not moved implicitly on return, and a unique_ptr cannot be copied.
  return std::move(db);
}

// Throws on every path, so callers need no return after it. With head block 8, asking for block 9
// ends in "(its head is block 8)"; when the head hash has no number, the default text stays.
[[noreturn]] void NotInChain(const StateSnapshotArgs& a, ethdb::Database& chainDb) {
  std::string head = "it has no head block";
  const common::Hash hash = core::rawdb::ReadHeadBlockHash(chainDb);
  if (std::optional<uint64_t> n = core::rawdb::ReadHeaderNumber(chainDb, hash)) {
    head = fmt::format("its head is block {}", *n);
  }
  throw FatalStop{fmt::format("block {} is not in the chain database {} ({})", a.block, a.chaindata, head),
                  true};
}

std::string Since(common::mclock::AbsTime start) {
  return common::DurationText(common::mclock::Now().Sub(start).count());
}

}  // namespace

Error StateSnapshot(const StateSnapshotArgs& a, std::ostream& out) {
  const common::mclock::AbsTime start = common::mclock::Now();
  std::unique_ptr<ethdb::BirchDatabase> chainDb = OpenExisting(a.chaindata, "chain database", "chaindata");
  // Asked before the snapshot, which may take hours, is built for nothing.
  if (core::rawdb::ReadCanonicalHash(*chainDb, a.block) == common::Hash()) NotInChain(a, *chainDb);
  // Two handles on one in-memory store: loadSnapshot fills it through memDb, then loadCodes reads
  // those accounts and adds their code through kv. It stays empty when a snapshot is built.
  auto [memDb, kv] = ethdb::NewMemDatabase2();
  struct stat st;
  // The state checked: the snapshot built, which holds the state of the
  // block (the chain database holds the state of its head).
  std::string built;
  if (::stat("statedb0", &st) != 0) {
    constructSnapshot(*chainDb, a.block, a.snapshotDir, out);
    // Must match the path constructSnapshot composes: block 5 in "." gives "./state_5". A
    // non-empty value also selects the database checked below.
    built = (std::filesystem::path(a.snapshotDir) / fmt::format("state_{}", a.block)).string();
  } else {
    loadSnapshot(*memDb, "statedb0", BirchOpener(), out);
    // Runs after loadSnapshot because the loaded accounts tell which code hashes to fetch from the
    // chain database.
    if (Error err = loadCodes(*kv, *chainDb)) {
      memDb->Close();
      chainDb->Close();
      return err;
    }
  }
  out << fmt::format("Snapshot took {}\n", Since(start)) << std::flush;

  // The chain manager before the engine, so that the engine goes first: its
  // threads read the chain manager.
  std::unique_ptr<core::BlockChain> bc;
  std::unique_ptr<consensus::ethash::Ethash> engine = consensus::ethash::NewFaker();
  auto [chain, cerr] = core::NewBlockChain(*chainDb, nullptr, params::MainnetChainConfig(), *engine,
                                           core::vm::Config{});
  if (cerr) throw FatalStop{fmt::format("chain database {}: {}", a.chaindata, cerr), true};
  // Left in chain, which is declared after the engine, the chain manager would be destroyed before
  // the engine.
  bc = std::move(chain);
  std::shared_ptr<core::types::Block> block = bc->GetBlockByNumber(a.block);
  // The canonical hash found earlier does not prove that the block itself can be read, and block
  // is dereferenced next.
  if (!block) NotInChain(a, *chainDb);
  out << fmt::format("Block number: {}\n", a.block);
  out << fmt::format("Block root hash: {:x}\n", block->Root()) << std::flush;
  bool failed = false;
  if (built.empty()) {
    failed = checkRoots(*chainDb, block->Root(), a.block, out);
  } else {
    // constructSnapshot has closed its file by now, so it can be opened again here; the check
    // needs no write access.
    auto [snapshot, serr] = BirchReadOnlyOpener()(built);
    if (serr) throw FatalStop{fmt::format("open snapshot {}: {}", built, serr), true};
    failed = checkRoots(*snapshot, block->Root(), a.block, out);
    snapshot->Close();
  }
  // The chain manager stops while the engine and the database it refers to are still open; the
  // databases close last.
  bc->Stop();
  engine->Close();
  memDb->Close();
  chainDb->Close();
  return failed ? Error(ErrRootMismatch) : Error();
}

Error VerifySnapshot(const std::string& path, std::ostream& out) {
  std::unique_ptr<ethdb::BirchDatabase> db = OpenExisting(path, "snapshot", "snapshot");
  // A file from constructSnapshot holds just the state bucket, so no head number is found: number
  // stays 0 and root zero, and checkRoots then skips the account trie and checks the storage
  // tries.
  const common::Hash head = core::rawdb::ReadHeadBlockHash(*db);
  uint64_t number = 0;
  common::Hash root;
  if (std::optional<uint64_t> n = core::rawdb::ReadHeaderNumber(*db, head)) {
    std::optional<core::types::Header> header = core::rawdb::ReadHeader(*db, head, *n);
    // Without the header there is no root to compare with, and going on with block 0 would
    // silently skip the account trie.
    if (!header) {
      throw FatalStop{fmt::format("snapshot {}: the head block {} ({:x}) has no header", path, *n, head),
                      true};
    }
    number = *n;
    root = header->Root;
  }
  out << fmt::format("Block number: {}\n", number);
  out << fmt::format("Block root hash: {:x}\n", root) << std::flush;
  const bool failed = checkRoots(*db, root, number, out);
  db->Close();
  return failed ? Error(ErrRootMismatch) : Error();
}

}  // namespace state::cmd::state::stateless
