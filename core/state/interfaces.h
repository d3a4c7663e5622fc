// The interfaces through which every state implementation is read and
// written, and the optional observer of account accesses.
//
// Writer call order. The intra-block state's flushes are the only callers of
// a StateWriter; per account and flush a writer receives either
//   DeleteAccount                                  (a deleted account), or
//   [UpdateAccountCode]  WriteAccountStorage*  UpdateAccountData  [CreateContract]
// in that order: the code only when it was set in the block, one storage
// write per slot written in the block so far (block-start value as the
// original), and CreateContract once for a contract created in the block.
// Originals are the account's record at the start of the block. The first
// error returned ends the flush; calls already made are not undone.
//
// Record aliasing. UpdateAccountData hands over the state object's own
// record: a writer may keep the shared pointer (it outlives the object) and
// may change the record, which is how a new contract gets its incarnation in
// CreateContract and the block writer later sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/errors/error.h"
#include "common/types.h"
#include "core/types/accounts/account.h"

namespace state::core::state {

using common::Address;
using common::Context;
using common::Hash;
using common::errors::Error;
using types::accounts::Account;
using Bytes = std::vector<uint8_t>;

class StateReader {
 public:
  virtual ~StateReader() = default;
  // The code whose Keccak-256 hash is codeHash. Never asked for the empty-code
  // hash. An empty result with no error means nothing was found.
  virtual std::pair<Bytes, Error> ReadAccountCode(const Address& address, const Hash& codeHash) = 0;
  // The length of that code; asked with the empty-code hash too and must
  // answer 0 for it.
  virtual std::pair<int64_t, Error> ReadAccountCodeSize(const Address& address,
                                                        const Hash& codeHash) = 0;
  // The current record, or nullopt and no error when the account does not
  // exist. An error is a failed read: the caller caches nothing.
  virtual std::pair<std::optional<Account>, Error> ReadAccountData(const Address& address) = 0;
  // The slot's value for that incarnation as big-endian bytes (at most 32
  // count, right-aligned; empty means zero).
  virtual std::pair<Bytes, Error> ReadAccountStorage(const Address& address, uint64_t incarnation,
                                                     const Hash& key) = 0;
};

class StateWriter {
 public:
  virtual ~StateWriter() = default;
  virtual Error CreateContract(const Address& address) = 0;
  virtual Error DeleteAccount(const Context& ctx, const Address& address,
                              const Account& original) = 0;
  // addressHash is the Keccak-256 of the address; incarnation is the one the
  // record holds at the call (0 for a contract created in the block until a
  // writer assigns one). code is valid for the call only.
  virtual Error UpdateAccountCode(const Hash& addressHash, uint64_t incarnation,
                                  const Hash& codeHash, std::span<const uint8_t> code) = 0;
  // account is the state object's own record (see the top of this file).
  virtual Error UpdateAccountData(const Context& ctx, const Address& address,
                                  const Account& original,
                                  const std::shared_ptr<Account>& account) = 0;
  // original is the slot's value at the start of the block (zero for a slot
  // never read); original and value may be equal.
  virtual Error WriteAccountStorage(const Context& ctx, const Address& address,
                                    uint64_t incarnation, const Hash& key, const Hash& original,
                                    const Hash& value) = 0;
};

// Told of each account an operation is about to read or write. What it
// returns never changes the operation's result.
class StateTracer {
 public:
  virtual ~StateTracer() = default;
  virtual Error CaptureAccountRead(const Address& address) = 0;
  virtual Error CaptureAccountWrite(const Address& address) = 0;
};

}  // namespace state::core::state
