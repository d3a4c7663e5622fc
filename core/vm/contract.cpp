/*
 * Sets up a frame's execution context and decides where a jump in its code may land. A frame
 * called by a contract takes over its caller's pointer to the map of analyses, so nested frames
 * reach the top frame's map. Installing code forgets the analysis in use, and the next lookup
 * finds or builds the one for the new code.
 */
#include "core/vm/contract.h"

#include "common/errors/panic.h"
#include "crypto/crypto.h"

namespace state::core::vm {

const common::Hash& codeAndHash::Hash() {
  if (hash == common::Hash()) hash = crypto::Keccak256Hash(std::span<const uint8_t>(code));
  return hash;
}

Contract::Contract(ContractRef& caller, const common::Address& self, const Uint256& value,
                   uint64_t gas)
    : CallerAddress(caller.Address()), Gas(gas), caller_(&caller), self_(self), value_(value) {
  Contract* parent = caller.AsContract();
  jumpdests_ = parent != nullptr ? parent->jumpdests_ : &ownJumpdests_;
}

Contract& Contract::AsDelegate() {
  Contract* parent = caller_->AsContract();
  if (parent == nullptr) common::errors::Fatal("AsDelegate: the caller is an account, not a contract");
  CallerAddress = parent->CallerAddress;
  value_ = parent->value_;
  return *this;
}

void Contract::SetCallCode(const common::Address& addr, const common::Hash& hash,
                           std::vector<uint8_t> code) {
  SetCallCode(addr, hash, std::make_shared<const std::vector<uint8_t>>(std::move(code)));
}

void Contract::SetCallCode(const common::Address& addr, const common::Hash& hash, CodeRef code) {
  codeRef_ = std::move(code);
  Code = CodeBytes(codeRef_);
  CodeHash = hash;
  CodeAddr = addr;
  analysis_.reset();
  current_ = nullptr;
}

void Contract::SetCodeOptionalHash(const common::Address& addr, codeAndHash& c) {
  codeRef_ = std::make_shared<const std::vector<uint8_t>>(c.code);
  Code = *codeRef_;
  // Takes the field, not Hash(), so a hash not yet computed stays zero and analysis() keeps the
  // result private to this frame.
  CodeHash = c.hash;
  CodeAddr = addr;
  analysis_.reset();
  current_ = nullptr;
}

bool Contract::validJumpdest(const Uint256& dest) {
  // The bit length comes first: below 63 bits the low word dest[0] is the whole destination, so
  // the bounds check cannot be fooled by dropped high words.
  if (common::u256::BitLen(dest) >= 63 || dest[0] >= Code.size()) return false;
  if (Code[dest[0]] != JUMPDEST) return false;
  return analysis().validJumpdest(dest[0]);
}

CodeAnalysis& Contract::analysis() {
  if (current_ != nullptr) return *current_;
  if (CodeHash == common::Hash()) {
    analysis_ = std::make_unique<CodeAnalysis>(Code);
    current_ = analysis_.get();
    return *current_;
  }
  std::unique_ptr<CodeAnalysis>& shared = (*jumpdests_)[CodeHash];
  if (shared == nullptr) shared = std::make_unique<CodeAnalysis>(Code);
  current_ = shared.get();
  return *current_;
}

}  // namespace state::core::vm
