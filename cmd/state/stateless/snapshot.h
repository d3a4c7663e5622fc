// State snapshots and the check of a state database's tries: the snapshot of
// a chain database's state as of one block, the copy of the current state,
// the codes and the database information into another database and back,
// the rebuild of the account trie and of every storage trie from the stored
// state with a report of each that does not hash to its expected root, and
// the two commands built from them.
//
// Fatal stops (a database, snapshot file or bucket that cannot be opened or
// made, a walk that fails) are thrown as FatalStop after everything opened
// here is closed again; the command ends the process with them.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cmd/state/stateless/block_provider.h"
#include "cmd/state/stateless/fatal_stop.h"
#include "common/errors/error.h"
#include "common/types.h"
#include "ethdb/interface.h"

namespace state::birch {
class DB;
}  // namespace state::birch

namespace state::cmd::state::stateless {

// Copies one bucket into a database through batches of at most about
// 100000 bytes, printing a statistics line after each committed batch.
class bucketWriter {
 public:
  // REQUIRES: db and out outlive the writer.
  bucketWriter(ethdb::Database& db, std::string_view bucket, std::ostream& out = std::cout)
      : db_(db), bucket_(bucket), out_(out) {}

  // The walk callback: puts key and value into the bucket of the pending
  // batch.
  std::pair<bool, Error> walker(ethdb::ByteView key, ethdb::ByteView value);
  // Commits what is pending and prints the statistics line.
  Error commit();
  // "\r -- commited N records for bucket: 'B'..." or " -- nothing to copy
  // for bucket: 'B'...", no line end.
  void printStats();
  uint64_t written() const { return written_; }

 private:
  ethdb::Database& db_;
  std::string bucket_;
  std::unique_ptr<ethdb::DbWithPendingMutations> pending_;
  uint64_t written_ = 0;
  std::ostream& out_;
};

// Copies the buckets "CST", "CODE" and "DBINFO" of source into target, in
// that order, each followed by "OK"; the first walk or commit error prints
// "FAIL" and is returned, later buckets are not copied.
Error copyDatabase(ethdb::Database& source, ethdb::Database& target, std::ostream& out = std::cout);

// "Saving snapshot to <name>", then the copy of stateDb into a database the
// opener makes at name, which is closed again. Failures throw
// FatalStop (the replay stops on them).
void saveSnapshot(ethdb::Database& stateDb, const std::string& name, const CreateDbFunc& createDb,
                  std::ostream& out = std::cout);

// Rebuilds the account trie of root (skipped for block 0, with a message)
// and every account's storage trie from db as of block blockNr, printing
// each resolver error and going on. A walk of the state that fails throws
// FatalStop. Returns whether any error was printed.
bool checkRoots(ethdb::Database& db, const common::Hash& root, uint64_t blockNr,
                std::ostream& out = std::cout);

// Writes the state of chainDb as of block blockNr (after the block) into a
// new store file "state_<blockNr>" in snapshotDir (0600): one bucket "CST"
// with every account that exists then under its address hash and, under the
// 72-byte current-state key with the snapshot account's incarnation, every
// storage slot of those accounts. Commits every 1000 records of each walk
// and prints "Committed <n> records" there. An account taken from history
// (change sets leave the storage root out) gets the root of the slots it
// had then. A file that already holds "CST", or any failure, is a
// FatalStop.
void constructSnapshot(ethdb::Database& chainDb, uint64_t blockNr, const std::string& snapshotDir,
                       std::ostream& out = std::cout);

// "Loading snapshot from <name>", the copy of the snapshot the opener makes
// at name into target, then the pending migrations of the snapshot file
// itself with every storage switch off. Failures are a FatalStop.
void loadSnapshot(ethdb::Database& target, const std::string& name, const CreateDbFunc& createDb,
                  std::ostream& out = std::cout);

// In one update transaction of kv: copies into its "CODE" (made when
// missing) the code codeDb's "CODE" holds for each 32-byte "CST" account of
// kv whose code hash is neither the empty-code hash nor zero; code codeDb
// lacks is passed over. Returns the first error (a missing "CST", an
// undecodable account, a store error), with nothing written.
Error loadCodes(birch::DB& kv, ethdb::Database& codeDb);

// Returned by the commands when checkRoots reported a trie that does not
// hash to its root.
inline constexpr common::errors::FixedError ErrRootMismatch{
    "the state does not match its roots (see the errors above)"};

struct StateSnapshotArgs {
  uint64_t block = 1;
  // The chain database; it must exist.
  std::string chaindata = "chaindata";
  // Where constructSnapshot writes "state_<block>".
  std::string snapshotDir = ".";
};

// The stateSnapshot command: builds the snapshot of a.block from the chain
// database and checks its tries against the state root of block a.block;
// or, when "statedb0" exists in the working folder, loads that with its
// codes into memory instead and checks the chain database's tries against
// that root. The loadCodes error, or
// ErrRootMismatch; fatal stops are thrown (a block that is not in the chain
// among them).
Error StateSnapshot(const StateSnapshotArgs& a, std::ostream& out = std::cout);

// The verifySnapshot command: checks the tries of the database at path (it
// must exist) against its head block's state root, or, without a head, only
// the storage tries. ErrRootMismatch; fatal stops are thrown (a head number
// without its header among them).
Error VerifySnapshot(const std::string& path, std::ostream& out = std::cout);

}  // namespace state::cmd::state::stateless
