// Account operations other than the encodings.
#include "core/types/accounts/account.h"

#include <algorithm>

namespace state::core::types::accounts {
namespace {

bool AllZero(const Hash& h) {
  return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

// Assigns every field, so nothing of an earlier record survives.
void Account::Reset() {
  Initialised = true;
  Nonce = 0;
  Incarnation = 0;
  StorageSize = 0;
  Balance = BigInt();
  Root = emptyRoot;
  CodeHash = emptyCodeHash;
  HasStorageSize = false;
}

void Account::Copy(const Account& image) { *this = image; }

// Copy overwrites the fresh record whole, so Initialised carries over too.
Account Account::SelfCopy() const {
  Account a = NewAccount();
  a.Copy(*this);
  return a;
}

// Hashes compare byte for byte: an all-zero root and emptyRoot differ here, though IsEmptyRoot
// holds for both. StorageSize counts even while HasStorageSize is false.
bool Account::Equals(const Account& o) const {
  return Nonce == o.Nonce && CodeHash == o.CodeHash && Root == o.Root && Balance == o.Balance &&
         Incarnation == o.Incarnation && HasStorageSize == o.HasStorageSize &&
         StorageSize == o.StorageSize;
}

bool Account::IsEmptyCodeHash() const { return CodeHash == emptyCodeHash || AllZero(CodeHash); }

bool Account::IsEmptyRoot() const { return Root == emptyRoot || AllZero(Root); }

}  // namespace state::core::types::accounts
