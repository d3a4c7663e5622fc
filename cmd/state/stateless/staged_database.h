// A database that forwards every call to a target that can be changed: the
// replay's trie state writes through it, so that one block's commit can be
// staged in a nested batch and dropped whole when a later part of it fails.
#pragma once

#include "common/errors/error.h"
#include "ethdb/interface.h"

namespace state::cmd::state::stateless {

using common::errors::Error;

class StagedDatabase final : public ethdb::Database, public ethdb::HasKV {
 public:
  using ByteView = ethdb::ByteView;
  using Bytes = ethdb::Bytes;

  // REQUIRES: target outlives its use here.
  explicit StagedDatabase(ethdb::Database& target) : t_(&target) {}
  void SetTarget(ethdb::Database& target) { t_ = &target; }
  ethdb::Database& Target() { return *t_; }

  std::pair<Bytes, Error> Get(ByteView bucket, ByteView key) override { return t_->Get(bucket, key); }
  std::pair<Bytes, Error> GetAsOf(ByteView bucket, ByteView hBucket, ByteView key,
                                  uint64_t timestamp) override {
    return t_->GetAsOf(bucket, hBucket, key, timestamp);
  }
  std::pair<bool, Error> Has(ByteView bucket, ByteView key) override { return t_->Has(bucket, key); }
  Error MultiWalk(ByteView bucket, std::span<const Bytes> startkeys,
                  std::span<const unsigned> fixedbits, const ethdb::MultiWalker& walker) override {
    return t_->MultiWalk(bucket, startkeys, fixedbits, walker);
  }
  Error Walk(ByteView bucket, ByteView startkey, unsigned fixedbits,
             const ethdb::Walker& walker) override {
    return t_->Walk(bucket, startkey, fixedbits, walker);
  }
  Error WalkAsOf(ByteView bucket, ByteView hBucket, ByteView startkey, unsigned fixedbits,
                 uint64_t timestamp, const ethdb::Walker& walker) override {
    return t_->WalkAsOf(bucket, hBucket, startkey, fixedbits, timestamp, walker);
  }
  Error Put(ByteView bucket, ByteView key, ByteView value) override {
    return t_->Put(bucket, key, value);
  }
  Error Delete(ByteView bucket, ByteView key) override { return t_->Delete(bucket, key); }
  std::pair<uint64_t, Error> Ancients() override { return t_->Ancients(); }
  // The target belongs to the caller.
  void Close() override {}
  int64_t DiskSize() override { return t_->DiskSize(); }
  uint64_t ID() override { return t_->ID(); }
  int IdealBatchSize() override { return t_->IdealBatchSize(); }
  std::pair<std::vector<Bytes>, Error> Keys() override { return t_->Keys(); }
  std::shared_ptr<Database> MemCopy() override { return t_->MemCopy(); }
  std::pair<uint64_t, Error> MultiPut(std::span<const ethdb::Value> tuples) override {
    return t_->MultiPut(tuples);
  }
  std::unique_ptr<ethdb::DbWithPendingMutations> NewBatch() override { return t_->NewBatch(); }
  Error RewindData(uint64_t from, uint64_t to, const ethdb::RewindWalker& walker) override {
    return t_->RewindData(from, to, walker);
  }
  Error TruncateAncients(uint64_t items) override { return t_->TruncateAncients(items); }
  birch::DB* KV() override {
    auto* kv = dynamic_cast<ethdb::HasKV*>(t_);
    return kv ? kv->KV() : nullptr;
  }

 private:
  ethdb::Database* t_;
};

}  // namespace state::cmd::state::stateless
