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
  jumpdests_ = parent != nullptr ? parent->jumpdests_ : &own_jumpdests_;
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
  Code = std::move(code);
  CodeHash = hash;
  CodeAddr = addr;
  shared_ = nullptr;
}

void Contract::SetCodeOptionalHash(const common::Address& addr, codeAndHash& c) {
  Code = c.code;
  CodeHash = c.hash;
  CodeAddr = addr;
  shared_ = nullptr;
}

bool Contract::validJumpdest(const Uint256& dest) {
  if (common::u256::BitLen(dest) >= 63 || dest[0] >= Code.size()) return false;
  const uint64_t pos = dest[0];
  if (Code[pos] != JUMPDEST) return false;
  if (analysis_) return codeSegment(*analysis_, pos);
  // The shared analysis found last time stays where it is until the map next
  // grows (analyses are never removed while frames run).
  if (shared_ != nullptr && sharedAt_ == jumpdests_->size()) return codeSegment(*shared_, pos);
  if (CodeHash != common::Hash()) {
    auto it = jumpdests_->find(CodeHash);
    if (it == jumpdests_->end()) it = jumpdests_->emplace(CodeHash, codeBitmap(Code)).first;
    shared_ = &it->second;
    sharedAt_ = jumpdests_->size();
    return codeSegment(*shared_, pos);
  }
  analysis_ = codeBitmap(Code);
  return codeSegment(*analysis_, pos);
}

}  // namespace state::core::vm
