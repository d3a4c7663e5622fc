// The incarnation a contract created in a re-executed block gets.
//
// A contract's storage keys carry its incarnation, one above the highest the
// address had before; the client's trie writer hands it out while the block
// runs. A check that re-executes the block over the history must hand out the
// same numbers, or a contract created again at an address whose earlier life
// self-destructed gets its slots under the wrong keys and every such block
// reads as different.
//
// The highest incarnation by the end of the block before is that of the
// latest life seen at a block boundary: the account as of that block, or, when
// it did not exist then, its record at the start of the last block that
// changed it (from its history index) that held one. A life that began and
// ended inside one block is not seen there.
#pragma once

#include <cstdint>
#include <memory>

#include "core/state/db_state.h"
#include "core/state/interfaces.h"
#include "core/state/maps.h"
#include "ethdb/interface.h"

namespace state::cmd::state::verify {

// The per-transaction writer of a re-executed block: keeps no change, but
// gives each contract the block creates its incarnation, as the client's
// writer does (the record of the address's last UpdateAccountData in the
// block is the one changed). One writer serves one block.
class IncarnationWriter final : public core::state::StateWriter {
 public:
  // state reads as of the block before; history is the database it reads.
  // REQUIRES: both outlive the writer.
  IncarnationWriter(core::state::DbState& state, ethdb::Getter& history, uint64_t blockNr)
      : state_(state), history_(history), blockNr_(blockNr) {}

  core::state::Error CreateContract(const core::state::Address& address) override;
  core::state::Error DeleteAccount(const core::state::Context&, const core::state::Address& address,
                                   const core::state::Account&) override {
    records_.insert_or_assign(address, nullptr);
    return {};
  }
  core::state::Error UpdateAccountCode(const core::state::Hash&, uint64_t, const core::state::Hash&,
                                       std::span<const uint8_t>) override {
    return {};
  }
  core::state::Error UpdateAccountData(
      const core::state::Context&, const core::state::Address& address, const core::state::Account&,
      const std::shared_ptr<core::state::Account>& account) override {
    records_.insert_or_assign(address, account);
    return {};
  }
  core::state::Error WriteAccountStorage(const core::state::Context&, const core::state::Address&,
                                         uint64_t, const core::state::Hash&,
                                         const core::state::Hash&,
                                         const core::state::Hash&) override {
    return {};
  }

 private:
  // The highest incarnation of address by the end of the block before (0
  // for none).
  std::pair<uint64_t, core::state::Error> highestBefore(const core::state::Address& address);

  core::state::DbState& state_;
  ethdb::Getter& history_;
  uint64_t blockNr_;
  core::state::FlatMap<core::state::Address, std::shared_ptr<core::state::Account>> records_;
  // Incarnations handed out in this block.
  core::state::FlatMap<core::state::Address, uint64_t> given_;
};

}  // namespace state::cmd::state::verify
