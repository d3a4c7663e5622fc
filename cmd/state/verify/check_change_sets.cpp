#include "cmd/state/verify/check_change_sets.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cmd/state/stateless/run_block.h"
#include "cmd/state/verify/incarnations.h"
#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"
#include "common/errors/quote.h"
#include "common/format.h"
#include "common/hexutil/hexutil.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/state/change_set_writer.h"
#include "core/state/db_state.h"
#include "core/state/intra_block_state.h"
#include "core/state/noop_writer.h"
#include "log/logger.h"

namespace state::cmd::state::verify {

namespace {

using common::errors::Error;
using common::errors::Errorf;
using Bytes = std::vector<uint8_t>;

// A database the checker opened, closed on every way out.
struct OpenedDb {
  std::unique_ptr<ethdb::Database> db;
  OpenedDb() = default;
  OpenedDb(const OpenedDb&) = delete;
  OpenedDb& operator=(const OpenedDb&) = delete;
  ~OpenedDb() {
    if (db) db->Close();
  }
};

// The opener makes a new, empty database where a path names nothing: a
// mistyped history path would leave a stray file and read as a history in
// which every block differs.
Error MustExist(const std::string& path, std::string_view what, std::string_view flag) {
  std::error_code ec;
  if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
    return Errorf("no {} at {}: give its path with {}", what, common::errors::Quote(path), flag);
  }
  return Error();
}

// Whether two paths name one file; a second open of the file would wait
// forever for the lock the first one holds.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

struct Checker {
  const params::ChainConfig& config;
  ethdb::Database& history;
  core::ChainContext& chain;
  bool nocheck;
  std::ostream& out;

  // Executes block n on the state after n - 1 and compares its change sets.
  Error Block(const core::types::Block& block, uint64_t n) {
    // The records are read first: executing the block reads the originals of
    // what it changes from them, and a record that does not decode reads as
    // the current state there, which would fail the block for another reason.
    Bytes storedAccounts, storedStorage;
    if (!nocheck) {
      if (Error err = readStored(common::dbutils::AccountChangeSetBucket, n, storedAccounts)) {
        return err;
      }
      if (Error err = readStored(common::dbutils::StorageChangeSetBucket, n, storedStorage)) {
        return err;
      }
    }

    core::state::DbState reader(history, n - 1);
    core::state::IntraBlockState ibs(reader);
    IncarnationWriter txWriter(reader, history, n);
    core::state::ChangeSetWriter changes;
    core::state::NoopWriter noop;
    core::state::StateWriter& blockWriter =
        nocheck ? static_cast<core::state::StateWriter&>(noop) : changes;
    if (Error err = stateless::runBlock(ibs, txWriter, blockWriter, config, &chain, block)) {
      return err;
    }
    // The rewards and the commit read the state after the last transaction,
    // which no transaction check sees.
    if (Error err = ibs.Error()) return Errorf("block {}: {}", n, err);
    if (nocheck) return Error();

    auto [accounts, aerr] = changes.GetAccountChanges();
    if (aerr) return Errorf("account changes of block {}: {}", n, aerr);
    auto [expected, eerr] = common::changeset::EncodeAccounts(accounts);
    if (eerr) return Errorf("encoding the account changes of block {}: {}", n, eerr);
    if (storedAccounts != expected) {
      out << fmt::format("Unexpected account changes in block {}\n{}\nvs\n{}\n", n,
                         common::hexutil::Encode(storedAccounts),
                         common::hexutil::Encode(expected));
      changes.PrintChangedAccounts(out);
      out << std::flush;
      return ErrChangeSetsDiffer;
    }

    auto [storage, gerr] = changes.GetStorageChanges();
    if (gerr) return Errorf("storage changes of block {}: {}", n, gerr);
    // A block that changed no slot has no storage record at all.
    Bytes expectedStorage;
    if (storage.Len() > 0) {
      auto [enc, err] = common::changeset::EncodeStorage(storage);
      if (err) return Errorf("encoding the storage changes of block {}: {}", n, err);
      expectedStorage = std::move(enc);
    }
    if (storedStorage != expectedStorage) {
      out << fmt::format("Unexpected storage changes in block {}\n{}\nvs\n{}\n", n,
                         common::hexutil::Encode(storedStorage),
                         common::hexutil::Encode(expectedStorage))
          << std::flush;
      return ErrChangeSetsDiffer;
    }
    return Error();
  }

  // The record of block n in bucket ("ACS" or "SCS"), empty when there is
  // none; one that does not decode is an error.
  Error readStored(std::string_view bucket, uint64_t n, Bytes& into) {
    // Blocks above the largest encodable number have no record.
    if (n > common::dbutils::kMaxTimestamp) return Error();
    auto [value, err] =
        history.Get(common::dbutils::NameBytes(bucket), common::dbutils::EncodeTimestamp(n));
    if (err) {
      if (common::errors::Is(err, ethdb::ErrKeyNotFound)) return Error();
      return Errorf("reading the {} record of block {}: {}", bucket, n, err);
    }
    auto skip = [](common::changeset::ByteView, common::changeset::ByteView) { return Error(); };
    const Error werr = bucket == common::dbutils::AccountChangeSetBucket
                           ? common::changeset::AccountChangeSetBytes(value).Walk(skip)
                           : common::changeset::StorageChangeSetBytes(value).Walk(skip);
    if (werr) return Errorf("the {} record of block {} does not decode: {}", bucket, n, werr);
    into = std::move(value);
    return Error();
  }
};

}  // namespace

Error CheckChangeSets(const params::ChainConfig& chainConfig, uint64_t blockNum,
                      const std::string& chaindata, const std::string& historyfile, bool nocheck,
                      const stateless::CreateDbFunc& createDb, std::ostream& out,
                      std::shared_ptr<internal::debug::SignalQueue> interrupt) {
  const auto start = std::chrono::steady_clock::now();
  const std::string& historyPath = historyfile.empty() ? chaindata : historyfile;
  if (!interrupt) interrupt = internal::debug::NotifySignals();
  struct Unsubscribe {
    const std::shared_ptr<internal::debug::SignalQueue>& q;
    ~Unsubscribe() { internal::debug::StopNotify(q); }
  } unsubscribe{interrupt};

  // The genesis is not the result of executing anything.
  if (blockNum == 0)
    return Errorf("block 0 is the genesis, which is not executed: start at --block 1");
  if (Error err = MustExist(chaindata, "chain database", "--chaindata")) return err;
  if (Error err = MustExist(historyPath, "history database", "--historyfile")) return err;

  // Declared in this order so that the chain manager stops first, then its
  // engine goes, then the databases close.
  OpenedDb chainDb, historyDb;
  if (auto [db, err] = createDb(chaindata); err) {
    return err;
  } else {
    chainDb.db = std::move(db);
  }
  ethdb::Database* history = chainDb.db.get();
  if (!SameFile(chaindata, historyPath)) {
    auto [db, err] = createDb(historyPath);
    if (err) return err;
    historyDb.db = std::move(db);
    history = historyDb.db.get();
  }
  std::unique_ptr<consensus::ethash::Ethash> engine = consensus::ethash::NewFaker();
  auto [bc, berr] =
      core::NewBlockChain(*chainDb.db, nullptr, chainConfig, *engine, core::vm::Config{});
  if (berr) return berr;

  Checker check{chainConfig, *history, bc->AsChainContext(), nocheck, out};
  for (bool interrupted = false; !interrupted;) {
    const std::shared_ptr<core::types::Block> block = bc->GetBlockByNumber(blockNum);
    if (!block) break;
    if (Error err = check.Block(*block, blockNum)) return err;
    ++blockNum;
    if (blockNum % 1000 == 0) log::Info("Checked", "blocks", blockNum);
    if (interrupt->Poll() != 0) {
      interrupted = true;
      out << "interrupted, please wait for cleanup...\n" << std::flush;
    }
  }
  log::Info("Checked", "blocks", blockNum, "next time specify --block", blockNum, "duration",
            common::PrettyDuration(std::chrono::steady_clock::now() - start));
  return Error();
}

}  // namespace state::cmd::state::verify
