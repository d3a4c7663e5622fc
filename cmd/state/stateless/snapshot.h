// State snapshots of the replay and the check of a state database's tries:
// the copy of the current state, the codes and the database information
// into another database, and the rebuild of the account trie and of every
// storage trie from the stored state with a report of each that does not
// hash to its expected root.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cmd/state/stateless/block_provider.h"
#include "cmd/state/stateless/fatal_stop.h"
#include "common/types.h"
#include "ethdb/interface.h"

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

}  // namespace state::cmd::state::stateless
