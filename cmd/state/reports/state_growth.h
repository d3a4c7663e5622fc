// The state-growth reporters: how many accounts (StateGrowth1) and storage
// items (StateGrowth2) a chain served by a remote database gained or lost at
// each block, written to "accounts_growth.csv" and "storage_growth.csv" in
// the working directory as "block, net creations, running total" lines.
//
// Remote buckets: the change sets of every block, "ACS" and "SCS" (keyed by
// the encoded block; each record is the account's or the slot's value
// before the block, empty when it did not exist then: a creation), "CST"
// (32-byte accounts, 72-byte storage items), "secure-key-" (only its
// presence counts) and the head of "LastHeader" and "H". The history
// passes save the key of the block reached. Working data stays on the
// progress store: "sg1_accounts_last_timestamps",
// "sg2_accounts_last_timestamps" (address hash + slot-key hash) and
// "sg2_creations_by_block" (address hash + encoded block).
//
// A run resumes from the last commit of its progress record on the same
// store. Fatal errors are FatalStops (progress.h); the rollback at the end
// of a run, on every way out, drops the work after the last commit.
//
// A reporter holds the store's one write transaction while it lives: make
// and run the account reporter, drop it, then the storage reporter.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <memory>

#include "cmd/state/reports/last_timestamps.h"
#include "cmd/state/reports/progress.h"
#include "cmd/state/reports/record.h"
#include "common/context.h"
#include "ethdb/kv.h"

namespace state::cmd::state::reports {

inline constexpr std::string_view kStateGrowth1Key = "state_growth_1";
inline constexpr std::string_view kStateGrowth2Key = "state_growth_2";

class StateGrowth1Reporter : public StateGrowth1Record {
 public:
  void StateGrowth1(const common::Context& ctx);

 private:
  friend std::unique_ptr<StateGrowth1Reporter> NewStateGrowth1Reporter(const common::Context&, ethdb::KV&,
                                                                        birch::DB&, Options);
  StateGrowth1Reporter(ethdb::KV& remote, birch::DB& local, Options opts);
  void TakeHistory(uint64_t block, ByteView blockKey, ByteView changeSet);

  Progress progress_;
  ethdb::KV* remoteDB_;
  // Accounts come block by block, so not in key order.
  LastTimestamps last_;
  // Changes to CreationsByBlock since the last merge: cheaper to count into
  // than the ordered map the record keeps.
  absl::flat_hash_map<uint64_t, int64_t> pendingCreations_;
  void MergeCreations();
};

class StateGrowth2Reporter : public StateGrowth2Record {
 public:
  void StateGrowth2(const common::Context& ctx);

 private:
  friend std::unique_ptr<StateGrowth2Reporter> NewStateGrowth2Reporter(const common::Context&, ethdb::KV&,
                                                                        birch::DB&, Options);
  StateGrowth2Reporter(ethdb::KV& remote, birch::DB& local, Options opts);
  void TakeHistory(uint64_t block, ByteView blockKey, ByteView changeSet);
  void TakeCurrent(ByteView key);

  Progress progress_;
  ethdb::KV* remoteDB_;
  Bytes itemKey_;  // address hash + slot-key hash of the key in hand
  // Slots come block by block, so not in key order.
  LastTimestamps last_;
};

// Begin the reporter's local transaction, create its buckets and restore its
// record; FatalStop on failure. remote and local must outlive the reporter.
std::unique_ptr<StateGrowth1Reporter> NewStateGrowth1Reporter(const common::Context& ctx, ethdb::KV& remote,
                                                              birch::DB& local, Options opts = {});
std::unique_ptr<StateGrowth2Reporter> NewStateGrowth2Reporter(const common::Context& ctx, ethdb::KV& remote,
                                                              birch::DB& local, Options opts = {});

}  // namespace state::cmd::state::reports
