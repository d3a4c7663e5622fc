/*
 * Copies the state buckets between databases in batches, adds contract codes to a snapshot, and
 * checks that a stored state matches its root. saveSnapshot and loadSnapshot both go through
 * copyDatabase, which walks each source bucket into a bucketWriter and commits it at the end.
 * checkRoots rebuilds the account trie and then one storage trie for each account, both through
 * resolveTrie. Failures come back as an Error from the copying and code-loading helpers, while the
 * snapshot functions and an unreadable state in checkRoots throw FatalStop.
 */
#include "cmd/state/stateless/snapshot.h"

#include <fmt/format.h>

#include <map>

#include "birch/bucket.h"
#include "birch/cursor.h"
#include "birch/db.h"
#include "birch/tx.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/format.h"
#include "common/mclock/mclock.h"
#include "core/types/accounts/account.h"
#include "migrations/migrations.h"
#include "trie/resolver.h"
#include "trie/trie.h"

namespace state::cmd::state::stateless {

using common::errors::Errorf;

// Stages one record and returns true to keep the walk going. The batch is made at the first
// record, so an empty bucket never gets one, and commit tells the two cases apart by that.
std::pair<bool, Error> bucketWriter::walker(ethdb::ByteView key, ethdb::ByteView value) {
  if (!pending_) pending_ = db_.NewBatch();
  const ethdb::ByteView bucket(reinterpret_cast<const uint8_t*>(bucket_.data()), bucket_.size());
  // The batch copies what it is given.
  if (Error err = pending_->Put(bucket, key, value)) return {false, err};
  ++written_;
  // A large bucket is written in pieces rather than held whole in one batch. Pieces already
  // committed stay in the target if a later one fails.
  if (pending_->BatchSize() > 99999) {
    if (Error err = pending_->Commit().second) return {false, err};
    printStats();
    pending_ = db_.NewBatch();
  }
  return {true, Error()};
}

void bucketWriter::printStats() {
  if (written_ != 0) {
    out_ << fmt::format("\r -- commited {} records for bucket: '{}'...", written_, bucket_);
  } else {
    out_ << fmt::format(" -- nothing to copy for bucket: '{}'...", bucket_);
  }
  out_.flush();
}

// Must follow the walk: the records staged since the last full batch are still in pending_ and
// reach the target only here.
Error bucketWriter::commit() {
  if (pending_) {
    Error err = pending_->Commit().second;
    pending_.reset();
    printStats();
    return err;
  }
  printStats();
  return Error();
}

// Stops at the first bucket that fails, leaving the buckets before it copied. Records are put over
// what the target holds; nothing there is deleted first.
Error copyDatabase(ethdb::Database& source, ethdb::Database& target, std::ostream& out) {
  for (std::string_view bucket : {common::dbutils::CurrentStateBucket, common::dbutils::CodeBucket,
                                  common::dbutils::DatabaseInfoBucket}) {
    out << fmt::format(" - copying bucket '{}'...\n", bucket) << std::flush;
    bucketWriter bw(target, bucket, out);
    const ethdb::ByteView name(reinterpret_cast<const uint8_t*>(bucket.data()), bucket.size());
    if (Error err = source.Walk(name, {}, 0, [&](ethdb::ByteView k, ethdb::ByteView v) {
          return bw.walker(k, v);
        })) {
      out << "FAIL\n" << std::flush;
      return err;
    }
    if (Error err = bw.commit()) {
      out << "FAIL\n" << std::flush;
      return err;
    }
    out << "OK\n" << std::flush;
  }
  return Error();
}

void saveSnapshot(ethdb::Database& stateDb, const std::string& name, const CreateDbFunc& createDb,
                  std::ostream& out) {
  out << fmt::format("Saving snapshot to {}\n", name) << std::flush;
  auto [target, err] = createDb(name);
  if (err) throw FatalStop{fmt::format("{}", err)};
  // The target is closed on both paths, before the throw as well as after a good copy.
  if (Error cerr = copyDatabase(stateDb, *target, out)) {
    target->Close();
    throw FatalStop{fmt::format("{}", cerr)};
  }
  target->Close();
}

void loadSnapshot(ethdb::Database& target, const std::string& name, const CreateDbFunc& createDb,
                  std::ostream& out) {
  out << fmt::format("Loading snapshot from {}\n", name) << std::flush;
  auto [snapshot, err] = createDb(name);
  if (err) throw FatalStop{fmt::format("open snapshot {}: {}", name, err), true};
  if (Error cerr = copyDatabase(*snapshot, target, out)) {
    snapshot->Close();
    throw FatalStop{fmt::format("load snapshot {}: {}", name, cerr), true};
  }
  migrations::Migrator m = migrations::NewMigrator();
  if (Error merr = m.Apply(*snapshot, false, false, false, false, false)) {
    snapshot->Close();
    throw FatalStop{fmt::format("migrate snapshot {}: {}", name, merr), true};
  }
  snapshot->Close();
}

// Walks the accounts of the snapshot's state and copies the code of each from codeDb, all inside
// one Update transaction. A missing state bucket is an error, while the code bucket is created
// when absent.
Error loadCodes(birch::DB& kv, ethdb::Database& codeDb) {
  using common::dbutils::CodeBucket;
  using common::dbutils::CurrentStateBucket;
  using common::dbutils::NameBytes;
  return kv.Update([&](birch::Tx& tx) -> Error {
    birch::Bucket* state = tx.Bucket(NameBytes(CurrentStateBucket));
    if (state == nullptr) return Errorf("the snapshot has no bucket {}", CurrentStateBucket);
    // The copy of the snapshot makes "CODE" for any state file that holds
    // code; the chain's codes are added to it (a code is the same bytes
    // under its own hash wherever it comes from).
    auto [code, cerr] = tx.CreateBucketIfNotExists(NameBytes(CodeBucket), true);
    if (cerr) return cerr;
    birch::Cursor c = state->Cursor();
    core::types::accounts::Account acc;
    for (birch::KeyValue kv = c.First(); kv.first; kv = c.Next()) {
      // Accounts are keyed by the bare address hash; the storage records in the same bucket have
      // longer keys and are passed over.
      if (kv.first->size() != common::kHashLength || !kv.second) continue;
      if (Error err = acc.DecodeForStorage(*kv.second)) {
        return Errorf("account {:x} of the snapshot: {}", common::BytesToHash(*kv.first), err);
      }
      if (acc.IsEmptyCodeHash()) continue;
      auto [bytes, gerr] = codeDb.Get(NameBytes(CodeBucket), acc.CodeHash.View());
      // A code that codeDb lacks is skipped, so success does not mean that every account's code is
      // now in the snapshot. Other read errors end the load.
      if (common::errors::Is(gerr, ethdb::ErrKeyNotFound)) continue;
      if (gerr) return gerr;
      if (Error perr = code->Put(acc.CodeHash.View(), bytes)) return perr;
    }
    return Error();
  });
}

namespace {

// A trie of root rebuilt from db through the resolver; its error, if any.
Error resolveTrie(ethdb::Database& db, const common::Hash& root, std::span<const uint8_t> contract,
                  int topLevels, bool accounts, uint64_t blockNr, std::ostream* announce) {
  // The trie starts as the root hash alone, and the request asks for everything below it from
  // position 0. An empty contract means the account trie; otherwise it is the storage prefix of
  // one contract. The resolver is given req by address, so req has to stay in scope until
  // ResolveWithDb returns.
  std::unique_ptr<trie::Trie> t = trie::Trie::New(root);
  trie::Resolver r = trie::NewResolver(topLevels, accounts, blockNr);
  trie::ResolveRequest req = t->NewResolveRequest(contract, {}, 0, root.View());
  if (announce) *announce << fmt::format("new resolve request for root block with hash {:x}\n", root);
  r.AddRequest(&req);
  return r.ResolveWithDb(&db, blockNr, false);
}

}  // namespace

// Returns true when a check FAILED, not when the state is good. A mismatch is printed and the work
// goes on, so one run reports all the accounts whose storage does not resolve. With blockNr 0 the
// account trie is skipped but the storage tries are still checked.
bool checkRoots(ethdb::Database& db, const common::Hash& root, uint64_t blockNr, std::ostream& out) {
  bool failed = false;
  const common::mclock::AbsTime start = common::mclock::Now();
  if (blockNr != 0) {
    if (Error err = resolveTrie(db, root, {}, 0, true, blockNr, &out)) {
      out << fmt::format("{}\n", err);
      failed = true;
    }
    out << fmt::format("Trie computation took {}\n",
                       common::DurationText(common::mclock::Now().Sub(start).count()));
  } else {
    out << "block number is unknown, account trie verification skipped\n";
  }
  out.flush();

  const common::mclock::AbsTime startStorage = common::mclock::Now();
  using Account = core::types::accounts::Account;
  // The walk is in key order, so an account's own record comes right before
  // its storage records: each account is read once, from the walk itself.
  std::vector<std::pair<common::Hash, Account>> accounts;
  std::map<uint64_t, uint64_t> incarnations;
  const std::string_view cst = common::dbutils::CurrentStateBucket;
  const ethdb::ByteView cstName(reinterpret_cast<const uint8_t*>(cst.data()), cst.size());
  // The walk just collects the accounts; their storage is resolved after it has ended. The whole
  // account list is therefore in memory at once.
  Error werr = db.Walk(cstName, {}, 0, [&](ethdb::ByteView k, ethdb::ByteView v) -> std::pair<bool, Error> {
    if (k.size() != common::kHashLength || v.empty()) return {true, Error()};
    Account acc;
    if (Error derr = acc.DecodeForStorage(v)) return {false, derr};
    ++incarnations[acc.Incarnation];
    accounts.emplace_back(common::BytesToHash(k), std::move(acc));
    return {true, Error()};
  });
  // A state that cannot be read is the user's file, not a broken invariant.
  if (werr) throw FatalStop{fmt::format("{}", werr), true};

  std::string hist = "map[";
  for (const auto& [inc, n] : incarnations) {
    // "map[" is 4 characters long, so a space goes in before the second and later entries only: 3
    // accounts of incarnation 0 and 2 of incarnation 1 print as map[0:3 1:2].
    if (hist.size() > 4) hist += ' ';
    hist += fmt::format("{}:{}", inc, n);
  }
  out << "Incarnation map: " << hist << "]\n";

  for (const auto& [addrHash, acc] : accounts) {
    // The incarnation is part of the prefix, so storage records left under another incarnation of
    // the same address do not count towards acc.Root.
    const common::dbutils::Bytes prefix = common::dbutils::GenerateStoragePrefix(addrHash.View(), acc.Incarnation);
    if (Error err = resolveTrie(db, acc.Root, prefix, 32, false, blockNr, nullptr)) {
      out << fmt::format("{:x}: {}\n", addrHash, err);
      out << fmt::format("incarnation: {}, account.Root: {:x}\n", acc.Incarnation, acc.Root);
      failed = true;
    }
  }
  out << fmt::format("Storage trie computation took {}\n",
                     common::DurationText(common::mclock::Now().Sub(startStorage).count()))
      << std::flush;
  return failed;
}

}  // namespace state::cmd::state::stateless
