/*
 * Serves accounts, slots and code for one block, with every history lookup and walk asking for
 * blockNr_ + 1. Slot writes go to storage_, an in-memory overlay ordered by hashed key, and are
 * not sent to the database here. Among the readers, ForEachStorage alone merges that overlay with
 * stored slots; ReadAccountStorage goes to the database only. The walks share one pattern: a
 * callback returns true to go on and false to stop, and skips empty values, which stand for
 * entries that did not exist at the block.
 */
#include "core/state/db_state.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "log/log.h"

namespace state::core::state {

namespace {

namespace dbutils = common::dbutils;
using ByteView = std::span<const uint8_t>;

ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

bool IsZero(const Hash& h) {
  return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

// Gives a pooled hasher back however the caller leaves.
class PooledHasher {
 public:
  // Takes a hasher on construction and returns it on destruction; copying is deleted so that each
  // hasher goes back once.
  PooledHasher() : h_(common::NewHasher()) {}
  ~PooledHasher() { common::ReturnHasherToPool(std::move(h_)); }
  PooledHasher(const PooledHasher&) = delete;
  PooledHasher& operator=(const PooledHasher&) = delete;
  // The reference is good only while this object lives, since the hasher then returns to the pool.
  crypto::keccak::Sponge& operator*() { return h_->Sha; }

 private:
  std::unique_ptr<common::Hasher> h_;
};

// Two 32-byte hashes and an 8-byte incarnation: 72 bytes.
constexpr size_t kStorageKeyLength = 2 * common::kHashLength + common::kIncarnationLength;

// The 72-byte storage key in place, without an allocation per read.
void CompositeKey(std::span<uint8_t, kStorageKeyLength> out, const Hash& addrHash,
                  uint64_t incarnation, const Hash& seckey) {
  // Layout: address hash in bytes 0 to 31, inverted incarnation in 32 to 39, slot hash in 40 to
  // 71.
  std::memcpy(out.data(), addrHash.data(), common::kHashLength);
  dbutils::PutInvertedIncarnation(out.subspan(common::kHashLength, common::kIncarnationLength),
                                  incarnation);
  std::memcpy(out.data() + common::kHashLength + common::kIncarnationLength, seckey.data(),
              common::kHashLength);
}

// The bits a nibble prefix fixes: 8 per byte, the padding nibble of an odd
// key excluded (an odd key without bytes fixes nothing).
unsigned PrefixBits(const trie::Keybytes& prefix) {
  unsigned bits = 8 * static_cast<unsigned>(prefix.Data.size());
  // Two bytes with Odd set give 16 - 4 = 12 bits, that is three nibbles.
  if (prefix.Odd && bits >= 4) bits -= 4;
  return bits;
}

// The first 32 bytes of the prefix, zeros after, appended to key.
void AppendPrefix(Bytes& key, const trie::Keybytes& prefix) {
  const size_t n = std::min<size_t>(prefix.Data.size(), common::kHashLength);
  key.insert(key.end(), prefix.Data.begin(), prefix.Data.begin() + n);
  // Key grows by exactly 32 bytes: a 2-byte prefix adds its 2 bytes and 30 zeros, the lowest key
  // with that prefix.
  key.resize(key.size() + common::kHashLength - n, 0);
}

}  // namespace

std::pair<Bytes, Error> DbState::asOf(std::string_view hBucket, ByteView key) {
  auto [value, err] =
      db_->GetAsOf(Name(dbutils::CurrentStateBucket), Name(hBucket), key, blockNr_ + 1);
  // A missing key is turned into an empty value without an error, so callers test for emptiness;
  // other errors pass through.
  if (err && !common::errors::Is(err, ethdb::ErrKeyNotFound)) return {Bytes(), err};
  if (err) value.clear();
  return {std::move(value), Error()};
}

Bytes DbState::GetKey(const Hash& hash) {
  auto [preimage, err] = db_->Get(Name(dbutils::PreimagePrefix), hash.View());
  // Any failure gives an empty result, so a caller cannot tell an unknown hash from a failed read.
  if (err) return Bytes();
  return std::move(preimage);
}

std::pair<std::optional<Account>, Error> DbState::ReadAccountData(const Address& address) {
  auto [addrHash, herr] = common::HashData(address.View());
  if (herr) return {std::nullopt, herr};
  auto [enc, err] = asOf(dbutils::AccountsHistoryBucket, addrHash.View());
  if (err) return {std::nullopt, err};
  // No account at this block is a normal answer, nullopt without an error, and is kept apart from
  // a failed read or decode.
  if (enc.empty()) return {std::nullopt, Error()};
  std::optional<Account> acc(std::in_place);
  if (Error derr = acc->DecodeForStorage(enc)) return {std::nullopt, derr};
  return {std::move(acc), Error()};
}

std::pair<Bytes, Error> DbState::ReadAccountStorage(const Address& address, uint64_t incarnation,
                                                    const Hash& key) {
  auto [seckey, kerr] = common::HashData(key.View());
  if (kerr) return {Bytes(), kerr};
  auto [addrHash, aerr] = common::HashData(address.View());
  if (aerr) return {Bytes(), aerr};
  std::array<uint8_t, kStorageKeyLength> composite;
  CompositeKey(composite, addrHash, incarnation, seckey);
  auto [value, err] = asOf(dbutils::StorageHistoryBucket, composite);
  if (err) return {Bytes(), err};
  // Trims leading zeros, so a slot holding zero and a slot that is absent both come back empty.
  auto first = std::find_if(value.begin(), value.end(), [](uint8_t b) { return b != 0; });
  value.erase(value.begin(), first);
  return {std::move(value), Error()};
}

std::pair<Bytes, Error> DbState::ReadAccountCode(const Address&, const Hash& codeHash) {
  // Empty code is answered without a lookup. For other hashes a missing entry is an error here,
  // unlike in asOf.
  if (codeHash == types::accounts::emptyCodeHash) return {Bytes(), Error()};
  auto [code, err] = db_->Get(Name(dbutils::CodeBucket), codeHash.View());
  if (err) return {Bytes(), err};
  return {std::move(code), Error()};
}

std::pair<int64_t, Error> DbState::ReadAccountCodeSize(const Address& address,
                                                       const Hash& codeHash) {
  // Loads the whole code to learn its length, so it costs as much as reading the code.
  auto [code, err] = ReadAccountCode(address, codeHash);
  if (err) return {0, err};
  return {static_cast<int64_t>(code.size()), Error()};
}

Error DbState::CreateContract(const Address& address) {
  // Drops the overlay slots written earlier for this address, so that they do not show up as
  // storage of the new contract.
  storage_.erase(address);
  return {};
}

Error DbState::WriteAccountStorage(const Context&, const Address& address, uint64_t,
                                   const Hash& key, const Hash&, const Hash& value) {
  // The map is ordered by hashed key, which ForEachStorage relies on to start in the middle with
  // lower_bound.
  std::map<Hash, storageItem>& tree = storage_[address];
  PooledHasher h;
  (*h).Reset();
  (*h).Write(key.View());
  Hash seckey;
  (*h).Read(std::span<uint8_t>(seckey.data(), seckey.size()));
  // Zero values are kept too, because a zero entry is what hides the stored slot of the same key
  // in ForEachStorage.
  tree.insert_or_assign(seckey, storageItem{key, seckey, value});
  return {};
}

void DbState::ForEachAccount(ByteView start, const AccountVisitor& visitor, int maxResults) {
  int results = 0;
  // With 0 fixed bits the walk is not tied to a prefix and runs from start onwards.
  Error err = db_->WalkAsOf(
      Name(dbutils::CurrentStateBucket), Name(dbutils::AccountsHistoryBucket), start, 0,
      blockNr_ + 1, [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
        // Storage entries sort right after their account: passed over, so
        // that the walk reaches the accounts behind a contract's slots.
        if (v.empty() || k.size() > common::kHashLength) return {true, Error()};
        Hash addrHash;
        // The size check above ensures that the key fits into the hash.
        std::memcpy(addrHash.data(), k.data(), k.size());
        auto [preimage, perr] = db_->Get(Name(dbutils::PreimagePrefix), addrHash.View());
        if (perr) {
          // Without a preimage the address is unknown, yet the account is still reported by its
          // hash and still counts towards maxResults.
          visitor(std::nullopt, addrHash);
        } else {
          visitor(common::BytesToAddress(preimage), addrHash);
        }
        // With maxResults 2 the second account makes this 2 < 2, which ends the walk.
        return {++results < maxResults, Error()};
      });
  // The method returns nothing, so a failed walk is visible only in the log; accounts visited
  // before it stay delivered.
  if (err) log::Error("ForEachAccount walk error", "err", err);
}

Error DbState::ForEachStorage(const Address& address, const Hash& start,
                              const StorageVisitor& visitor, int maxResults) {
  // Not a structured binding: the walk's lambda captures it, which clang 14
  // refuses for bindings.
  auto hashed = common::HashData(address.View());
  const Hash addrHash = hashed.first;
  if (const Error& herr = hashed.second) {
    log::Error("Error on hashing", "err", herr);
    return herr;
  }
  auto [enc, rerr] = asOf(dbutils::AccountsHistoryBucket, addrHash.View());
  if (rerr) {
    log::Error("Error reading account", "err", rerr);
    return rerr;
  }
  Account acc;
  if (Error derr = acc.DecodeForStorage(enc)) {
    log::Error("Error decoding account", "error", derr);
    return derr;
  }
  // Slots are stored per incarnation, which is why the account had to be read first. Start is a
  // position among hashed keys, not a plain slot key.
  const Bytes startKey = dbutils::GenerateCompositeStorageKey(addrHash, acc.Incarnation, start);

  // The merged slots from start on. An overlay item knows its key; a stored
  // slot's key comes from its preimage at delivery.
  struct Item {
    Hash key;
    Hash value;
    bool keyKnown;
  };
  std::map<Hash, Item> st;
  // Clamped first, since a negative count would become a huge size_t.
  const size_t limit = static_cast<size_t>(std::max(maxResults, 0));
  size_t overrideCounter = 0;
  Hash lastSecKey;
  if (auto it = storage_.find(address); it != storage_.end()) {
    for (auto item = it->second.lower_bound(start); item != it->second.end(); ++item) {
      const storageItem& s = item->second;
      st.insert_or_assign(s.seckey, Item{s.key, s.value, true});
      // Only live items count towards the limit. Zeros stay in st to mask stored slots but are
      // never delivered.
      if (!IsZero(s.value)) {
        lastSecKey = s.seckey;
        ++overrideCounter;
      }
      if (overrideCounter >= limit) break;
    }
  }
  // The overlay items in st that are zero: they take up room there without yielding a result.
  const size_t numDeletes = st.size() - overrideCounter;

  Error werr = db_->WalkAsOf(
      Name(dbutils::CurrentStateBucket), Name(dbutils::StorageHistoryBucket), startKey,
      8 * (common::kHashLength + common::kIncarnationLength), blockNr_ + 1,
      [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
        if (k.size() < common::kHashLength ||
            !std::equal(addrHash.begin(), addrHash.end(), k.begin())) {
          return {false, Error()};
        }
        if (v.empty()) return {true, Error()};
        Hash seckey;
        const ByteView rest = k.subspan(common::kHashLength);
        std::memcpy(seckey.data(), rest.data(), std::min(rest.size(), common::kHashLength));
        // This also covers slots the overlay set to zero, which would otherwise reappear with
        // their stored value.
        if (st.count(seckey)) return {true, Error()};  // the overlay wins
        st.emplace(seckey, Item{Hash(), common::BytesToHash(v), false});
        // Enough stored slots to fill maxResults whatever the overlay holds:
        // up to the overlay's last live item it may deliver none of them,
        // past it every live overlay item is already counted.
        const size_t cap =
            limit + numDeletes + (seckey <= lastSecKey ? overrideCounter : size_t{0});
        // Example: limit 2, overlay 10 (zero), 20 and 30 (live), so st starts with 3 items. Stored
        // slot 5 makes 4, below the cap 2 + 1 + 2 = 5; slot 12 makes 5 and stops the walk, and 5
        // and 12 are delivered. Had slot 40 come first, the cap would be 2 + 1 + 0 = 3 and the
        // walk would stop at once, leaving 20 and 30.
        return {st.size() < cap, Error()};
      });
  if (werr) {
    log::Error("ForEachStorage walk error", "err", werr);
    return werr;
  }

  size_t results = 0;
  for (auto it = st.lower_bound(start); it != st.end(); ++it) {
    Item& item = it->second;
    if (IsZero(item.value)) continue;
    if (!item.keyKnown) {
      // Looked up only for slots about to be delivered, which spares a read for those the limit
      // cuts off.
      auto [preimage, perr] = db_->Get(Name(dbutils::PreimagePrefix), it->first.View());
      if (perr) {
        log::Error("Error getting preimage", "err", perr);
        // Ends the whole iteration; slots already passed to the visitor are not taken back.
        return perr;
      }
      // An empty preimage leaves the key at zero, but the visitor still gets the hashed key.
      if (!preimage.empty()) {
        std::memcpy(item.key.data(), preimage.data(),
                    std::min(preimage.size(), common::kHashLength));
      }
    }
    visitor(item.key, it->first, item.value);
    if (++results >= limit) break;
  }
  return Error();
}

// The flag is true if the range held no more than maxItems accounts. After an error it covers only
// what was counted so far, so check the error first.
std::pair<bool, Error> DbState::WalkRangeOfAccounts(const trie::Keybytes& prefix, int maxItems,
                                                    const AccountRangeVisitor& visitor) {
  Bytes startKey;
  startKey.reserve(common::kHashLength);
  AppendPrefix(startKey, prefix);
  Account acc;
  int count = 0;
  Error err = db_->WalkAsOf(Name(dbutils::CurrentStateBucket), Name(dbutils::AccountsHistoryBucket),
                            startKey, PrefixBits(prefix), blockNr_ + 1,
                            [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
                              // Storage entries: passed over, as in ForEachAccount.
                              if (v.empty() || k.size() > common::kHashLength)
                                return {true, Error()};
                              // An undecodable record stops the walk, and the error comes back to
                              // the caller.
                              if (Error derr = acc.DecodeForStorage(v)) return {false, derr};
                              if (count < maxItems) visitor(common::BytesToHash(k), acc);
                              ++count;
                              // Goes one account past the limit to learn whether more exist. With
                              // maxItems 2 and three accounts, the third is counted but not
                              // visited, the walk stops at 3, and the result is false.
                              return {count <= maxItems, Error()};
                            });
  return {count <= maxItems, err};
}

std::pair<bool, Error> DbState::WalkStorageRange(const Hash& addrHash, const trie::Keybytes& prefix,
                                                 int maxItems, const StorageRangeVisitor& visitor) {
  Bytes startKey = dbutils::GenerateStoragePrefix(addrHash, 1);
  AppendPrefix(startKey, prefix);
  // The address hash and incarnation are fixed in full, 8 * 40 = 320 bits, plus the prefix; an odd
  // one-byte prefix gives 324.
  const unsigned bits =
      8 * static_cast<unsigned>(common::kHashLength + common::kIncarnationLength) +
      PrefixBits(prefix);
  int count = 0;
  Error err = db_->WalkAsOf(Name(dbutils::CurrentStateBucket), Name(dbutils::StorageHistoryBucket),
                            startKey, bits, blockNr_ + 1,
                            [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
                              // A slot that did not exist at the block: not a slot of zero.
                              if (v.empty()) return {true, Error()};
                              if (count < maxItems)
                                visitor(common::BytesToHash(k), common::math::BigInt::FromBytes(v));
                              // Counted past the limit as in WalkRangeOfAccounts, so false means
                              // that slots were left out.
                              ++count;
                              return {count <= maxItems, Error()};
                            });
  return {count <= maxItems, err};
}

}  // namespace state::core::state
