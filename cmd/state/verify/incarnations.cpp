#include "cmd/state/verify/incarnations.h"

#include <fmt/format.h>

#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/hasher.h"

namespace state::cmd::state::verify {

using core::state::Account;
using core::state::Address;
using core::state::Error;

Error IncarnationWriter::CreateContract(const Address& address) {
  auto it = records_.find(address);
  if (it == records_.end() || it->second == nullptr) return Error();
  uint64_t incarnation = 0;
  if (auto given = given_.find(address); given != given_.end()) {
    incarnation = given->second + 1;
  } else {
    auto [highest, err] = highestBefore(address);
    if (err) return err;
    incarnation = highest + 1;
  }
  it->second->SetIncarnation(incarnation);
  given_.insert_or_assign(address, incarnation);
  return Error();
}

std::pair<uint64_t, Error> IncarnationWriter::highestBefore(const Address& address) {
  // Lives are numbered in the order they begin, so the latest record of a
  // contract holds the highest; an account without one (none, or an account
  // that only got a balance after a life ended) sends the search back.
  auto [now, err] = state_.ReadAccountData(address);
  if (err) return {0, err};
  if (now && now->Incarnation > 0) return {now->Incarnation, Error()};
  auto [addrHash, herr] = common::HashData(address.View());
  if (herr) return {0, herr};
  auto [index, ierr] = history_.Get(
      common::dbutils::NameBytes(common::dbutils::AccountsHistoryBucket), addrHash.View());
  if (ierr) {
    if (common::errors::Is(ierr, ethdb::ErrKeyNotFound)) return {0, Error()};
    return {0, ierr};
  }
  auto [blocks, derr] = common::dbutils::WrapHistoryIndex(std::move(index)).Decode();
  if (derr) return {0, common::errors::Errorf("history index of 0x{:x}: {}", address, derr)};
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
    // The start of the genesis holds nothing.
    if (*b >= blockNr_ || *b == 0) continue;
    core::state::DbState before(history_, *b - 1);
    auto [record, rerr] = before.ReadAccountData(address);
    if (rerr) return {0, rerr};
    if (record && record->Incarnation > 0) return {record->Incarnation, Error()};
  }
  return {0, Error()};
}

}  // namespace state::cmd::state::verify
