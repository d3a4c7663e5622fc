/*
 * Computes the root hash that a trie takes on under a batch of account and storage changes.
 * HashWithModifications checks the keys and lays them out as one sorted stream of nibble paths,
 * and streamQuery tells the trie walk which subtries that stream touches. StreamMergeIterator
 * interleaves the walk with the stream, and streamHasher feeds the merged items to the
 * HashBuilder, an account's storage before the account itself. These pieces sit in one per-thread
 * scratch and point at each other, so they are reset in a fixed order before each calculation.
 */
#include "trie/stream_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/errors/panic.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/gen_struct_step.h"
#include "trie/rlphacks/bytes.h"
#include "trie/trie.h"

namespace state::trie {

namespace {

using common::errors::Errorf;
using core::types::accounts::Account;

// Bytewise, a proper prefix first.
int Compare(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  // The length test keeps memcmp away from the null data pointer that an empty span may have.
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool HasPrefix(std::span<const uint8_t> s, std::span<const uint8_t> prefix) {
  return s.size() >= prefix.size() &&
         (prefix.empty() || std::memcmp(s.data(), prefix.data(), prefix.size()) == 0);
}

void Print(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// The question the trie walk asks, answered from the stream's own sorted
// paths as a resolve set of them would (no key, its terminator dropped,
// begins with the prefix), without copying a key. The walk asks in
// ascending order, so one forward cursor serves the whole walk.
class streamQuery final : public HashOnlyQuery {
 public:
  // The stream is held by pointer, so it must stay unchanged while the walk asks its questions.
  void Reset(const Stream& s) {
    s_ = &s;
    cur_ = 0;
    off_ = 0;
  }

  // Returns true when no stream key lies below the prefix, so the subtrie's hash can stand for it.
  // The cursor skips keys smaller than the prefix and never moves back; a prefix smaller than an
  // earlier one could therefore miss keys already passed.
  bool HashOnly(std::span<const uint8_t> prefix) override {
    size_t n = s_->keySizes.size();
    while (cur_ < n && Compare(key(cur_, off_), prefix) < 0) {
      off_ += s_->keySizes[cur_];
      ++cur_;
    }
    if (cur_ == n) return true;
    std::span<const uint8_t> k = key(cur_, off_);
    // A key equal to a prefix that ends with the terminator falls short of
    // it without its terminator; the keys below it come next.
    if (!prefix.empty() && prefix.back() == kTerminator && Compare(k, prefix) == 0) {
      // Example: for an account's 65-nibble path, the account's own key drops to 64 nibbles and
      // cannot match, but a following 130-nibble storage key of that account does, which makes the
      // answer false. If no key follows, nothing lies below the prefix.
      if (cur_ + 1 == n) return true;
      k = key(cur_ + 1, off_ + s_->keySizes[cur_]);
    }
    if (!k.empty() && k.back() == kTerminator) k = k.first(k.size() - 1);
    return !HasPrefix(k, prefix);
  }
  // Gives the key under the cursor with its terminator still on, or an empty span once all keys
  // are passed.
  std::span<const uint8_t> Current() const override {
    if (cur_ >= s_->keySizes.size()) return {};
    return key(cur_, off_);
  }
  bool IsCodeTouched(std::span<const uint8_t>) const override { return false; }

 private:
  // Sizes vary per key, so off must be the sum of the sizes of all keys before i; the callers
  // advance both together.
  std::span<const uint8_t> key(size_t i, size_t off) const {
    return {s_->keyBytes.data() + off, s_->keySizes[i]};
  }

  const Stream* s_ = nullptr;
  size_t cur_ = 0;
  size_t off_ = 0;
};

// The state of one StreamHash, kept between calls for its buffers.
struct streamHasher {
  std::vector<uint8_t> curr, succ, currStorage, succStorage;
  std::vector<uint16_t> groups, sGroups;
  GenStructStepHashData hashData;
  GenStructStepAccountData accData;
  GenStructStepLeafData leafData;

  Error Run(StreamMergeIterator& it, int storagePrefixLen, HashBuilder& hb, bool trace,
            common::Hash& out);
};

// A hash item's bytes into a 32-byte reference. The iterator hands out only
// 32-byte references; a shorter one fills the front.
void SetRef(common::Hash& ref, std::span<const uint8_t> h) {
  // Clearing first keeps bytes of an earlier, longer reference from surviving behind a short one.
  ref = common::Hash();
  std::memcpy(ref.data(), h.data(), std::min<size_t>(h.size(), common::kHashLength));
}

// Works one item behind the merge: GenStructStep needs the path of the next item to decide what to
// close, so succ holds the newest path and curr the one being built. The same scheme runs
// separately for storage with succStorage and currStorage. Any builder error ends the run and
// leaves out unset.
Error streamHasher::Run(StreamMergeIterator& it, int storagePrefixLen, HashBuilder& hb,
                        bool trace, common::Hash& out) {
  hb.Reset();
  curr.clear();
  succ.clear();
  currStorage.clear();
  succStorage.clear();
  groups.clear();
  sGroups.clear();
  uint32_t fieldSet = AccountFieldSetNotAccount;
  bool hashRefSet = false, hashRefStorageSet = false;
  common::Hash hashRef, hashRefStorage, aRoot;
  bool aEmptyRoot = true;
  StreamItem lastKind = NoItem;
  std::span<const uint8_t> value;
  // Storage tries are built on the slot part of the path alone. With a prefix length of 32 the
  // skip is 65, so a 130-nibble path leaves 64 slot nibbles and the terminator.
  const size_t storageSkip = 2 * static_cast<size_t>(storagePrefixLen) + 1;

  // With tracing the builder keeps its nodes, so that the root can be printed.
  HashOnlyFunc hashOnly = trace ? HashOnlyFunc([](std::span<const uint8_t>) { return false; })
                                : HashOnlyFunc([](std::span<const uint8_t>) { return true; });

  auto accountData = [&]() -> const GenStructStepData& {
    // The reference is tested first because fieldSet still describes the last account when a hash
    // item follows it.
    if (hashRefSet) {
      hashData.Hash = hashRef;
      return hashData;
    }
    if (fieldSet != 0) {
      accData.FieldSet = fieldSet;
      return accData;
    }
    return leafData;  // not produced by a merge: account-level items are accounts or hashes
  };
  // Builds the item at currStorage from value or hashRefStorage, so it must run before either is
  // overwritten with the newer item's data.
  auto storageStep = [&](std::span<const uint8_t> succKey) -> Error {
    if (hashRefStorageSet) {
      hashData.Hash = hashRefStorage;
      return GenStructStep(hashOnly, currStorage, succKey, hb, hashData, sGroups, trace);
    }
    rlphacks::RlpSerializableBytes v(value);
    leafData.Value = &v;
    return GenStructStep(hashOnly, currStorage, succKey, hb, leafData, sGroups, trace);
  };
  // Puts the storage root of the last account on the builder's stack: its
  // finished storage trie, or the root its record carries.
  auto finishStorage = [&]() -> Error {
    // A non-empty succStorage means that storage items arrived since the last account-level item.
    // The last of them is still unbuilt, so it is closed here with an empty successor, and both
    // path and groups are cleared for the next account's storage.
    if (!succStorage.empty()) {
      currStorage.swap(succStorage);
      succStorage.clear();
      if (Error err = storageStep({})) return err;
      currStorage.clear();
      sGroups.clear();
      fieldSet |= AccountFieldRootOnly;
    } else if (lastKind == AccountStreamItem && !aEmptyRoot) {
      if (Error err = hb.hash(aRoot)) return err;
      fieldSet |= AccountFieldRootOnly;
    }
    return Error();
  };

  for (StreamEntry e = it.Next(); e.itemType != NoItem; e = it.Next()) {
    if (e.itemType == AccountStreamItem || e.itemType == AHashStreamItem) {
      // An account's storage items follow it, so the arrival of the next account-level item is the
      // sign that they are complete. The root has to be on the stack, and its bit in fieldSet,
      // before the step below builds the account.
      if (Error err = finishStorage()) return err;
      curr.swap(succ);
      succ.assign(e.hex.begin(), e.hex.end());
      if (!curr.empty()) {
        // At this point accData, fieldSet and hashRef still describe curr; they are replaced with
        // the new item's data only afterwards.
        if (Error err = GenStructStep(hashOnly, curr, succ, hb, accountData(), groups, trace))
          return err;
      }
      lastKind = e.itemType;
      if (e.itemType == AccountStreamItem) {
        const Account& a = *e.aValue;
        accData.StorageSize = a.StorageSize;
        accData.Balance = a.Balance;
        accData.Nonce = a.Nonce;
        accData.Incarnation = a.Incarnation;
        aEmptyRoot = a.IsEmptyRoot();
        aRoot = a.Root;
        // Assignment, not |=, drops the code, root and size bits of the account before.
        fieldSet = AccountFieldSetNotContract;
        if (a.HasStorageSize) fieldSet |= AccountFieldSSizeOnly;
        if (!a.IsEmptyCodeHash()) {
          // The code hash goes on the stack now and the storage root later in finishStorage, so
          // the root always ends up above it.
          if (Error err = hb.hash(a.CodeHash)) return err;
          fieldSet |= AccountFieldCodeHashOnly;
        }
        hashRefSet = false;
      } else {
        SetRef(hashRef, e.hash);
        hashRefSet = true;
      }
    } else {
      currStorage.swap(succStorage);
      // A path no longer than the skip becomes empty, and finishStorage treats an empty path as no
      // storage item.
      std::span<const uint8_t> path = e.hex.size() > storageSkip ? e.hex.subspan(storageSkip)
                                                                 : std::span<const uint8_t>{};
      succStorage.assign(path.begin(), path.end());
      if (!currStorage.empty()) {
        if (Error err = storageStep(succStorage)) return err;
      }
      if (e.itemType == StorageStreamItem) {
        value = e.value;
        hashRefStorageSet = false;
      } else {
        SetRef(hashRefStorage, e.hash);
        hashRefStorageSet = true;
      }
    }
  }
  // The loop leaves the last account-level item unbuilt, since no successor came to trigger it.
  // Its storage is finished first, then the item is closed with an empty successor.
  if (Error err = finishStorage()) return err;
  curr.swap(succ);
  succ.clear();
  if (!curr.empty()) {
    if (Error err = GenStructStep(hashOnly, curr, {}, hb, accountData(), groups, trace)) return err;
  }
  if (trace) {
    int fd = ::open("root.txt", O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (hb.hasRoot()) {
        auto [root, err] = hb.root();
        std::string text;
        if (root) root->print(text);
        // A write may take only part of the text, so the loop goes on from done and gives up on an
        // error or a zero count. Tracing output has no influence on the returned hash.
        for (size_t done = 0; done < text.size();) {
          ssize_t n = ::write(fd, text.data() + done, text.size() - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
      }
      ::close(fd);
    }
  }
  // With no items at all the builder holds no root, and the result is the hash of the empty trie.
  out = hb.hasRoot() ? hb.rootHash() : EmptyRoot;
  return Error();
}

// The buffers of one thread's root calculations.
struct scratch {
  Stream stream;
  streamQuery query;
  Iterator iterator;
  StreamMergeIterator merge;
  streamHasher hasher;
};

// Each thread has its own buffers, reused from call to call. Only one calculation per thread may
// be in progress, because a nested one would reset the state of the outer.
scratch& Scratch() {
  thread_local scratch s;
  return s;
}

}  // namespace

// Fetches the first trie item at once, so the iterator must already be reset to its trie and
// query. Both it and the stream must outlive the merge.
void StreamMergeIterator::Reset(Iterator& it, const Stream& s, bool trace) {
  it_ = &it;
  s_ = &s;
  trace_ = trace;
  ki_ = ai_ = si_ = offset_ = 0;
  // A merge abandoned half-way must not hand its stream item to this one.
  pending_ = false;
  old_ = it_->Next();
}

StreamEntry StreamMergeIterator::returnTrieItem() {
  // Path and hash are copied because the iterator is advanced before the caller sees the entry,
  // and that step may overwrite the buffers they point into. The copies last until the next trie
  // item is returned.
  oldHexCopy_.assign(old_.hex.begin(), old_.hex.end());
  oldHashCopy_.assign(old_.hash.begin(), old_.hash.end());
  StreamEntry saved = old_;
  old_ = it_->Next();
  return StreamEntry{saved.itemType, oldHexCopy_, saved.aValue, oldHashCopy_, saved.value};
}

// Merges two sorted sequences with one item of lookahead on each side: old_ from the trie, hex_
// and itemType_ from the stream. Deletions yield nothing and keep the loop going, so NoItem comes
// back only when both sides are used up.
StreamEntry StreamMergeIterator::Next() {
  const size_t items = s_->keySizes.size();
  for (;;) {
    if (trace_) {
      Print(fmt::format("smi.hex {}, smi.ki {}, len(smi.s.keySizes) {}, smi.oldItemType {} smi.oldHex {}\n",
                        pending_ ? common::Bytes2Hex(hex_) : std::string(), ki_, items,
                        static_cast<int>(old_.itemType), common::Bytes2Hex(old_.hex)));
    }
    // ki_ moves on when an item is loaded, not when it is handed out, so pending_ is needed to see
    // that the last one is still waiting.
    if (!pending_ && ki_ >= items && old_.itemType == NoItem) return StreamEntry{};
    if (!pending_ && ki_ < items) {
      size_t size = s_->keySizes[ki_];
      if (offset_ + size > s_->keyBytes.size()) {
        common::errors::Fatalf("stream item {} reaches past the stream's key bytes", ki_);
      }
      hex_ = std::span<const uint8_t>(s_->keyBytes.data() + offset_, size);
      itemType_ = s_->itemTypes[ki_];
      ++ki_;
      offset_ += size;
      pending_ = true;
    }
    bool consume;
    if (old_.itemType == NoItem) {
      consume = true;
    } else if (!pending_) {
      return returnTrieItem();
    } else if (itemType_ == AccountStreamItem && ai_ < s_->aValues.size() &&
               s_->aValues[ai_] == nullptr && HasPrefix(old_.hex, hex_)) {
      // A deleted account takes everything below it (its storage) along.
      old_ = it_->Next();
      continue;
    } else {
      int c = Compare(old_.hex, hex_);
      // The trie item comes first in order; the stream item stays pending and is compared again on
      // the next call.
      if (c < 0) return returnTrieItem();
      if (c == 0) old_ = it_->Next();  // the modification replaces the trie's item
      consume = true;
    }
    if (!consume) continue;
    pending_ = false;
    switch (itemType_) {
      case AccountStreamItem: {
        if (ai_ >= s_->aValues.size()) {
          common::errors::Fatalf("stream has more account items than account values ({})",
                                 s_->aValues.size());
        }
        // The index advances for a null value too, otherwise later accounts would be paired with
        // the wrong values.
        const Account* a = s_->aValues[ai_++];
        if (a != nullptr) return StreamEntry{AccountStreamItem, hex_, a, {}, {}};
        continue;
      }
      case StorageStreamItem: {
        if (si_ >= s_->sValues.size()) {
          common::errors::Fatalf("stream has more storage items than storage values ({})",
                                 s_->sValues.size());
        }
        std::span<const uint8_t> v = s_->sValues[si_++];
        if (!v.empty()) return StreamEntry{StorageStreamItem, hex_, nullptr, {}, v};
        continue;
      }
      default:
        common::errors::Fatalf("unexpected stream item type (oldHex == nil): {}",
                               static_cast<int>(itemType_));
    }
  }
}

std::pair<common::Hash, Error> StreamHash(StreamMergeIterator& it, int storagePrefixLen,
                                          HashBuilder& hb, bool trace) {
  common::Hash out;
  // The hasher is the only part of the scratch used here, so the merge iterator may come from
  // elsewhere.
  if (Error err = Scratch().hasher.Run(it, storagePrefixLen, hb, trace, out)) {
    return {common::Hash(), err};
  }
  return {out, Error()};
}

std::pair<common::Hash, Error> HashWithModifications(
    Trie& t, const common::Hashes& aKeys, std::span<const Account* const> aValues,
    const common::StorageKeys& sKeys, std::span<const std::vector<uint8_t>> sValues,
    int storagePrefixLen, Stream* newStream, HashBuilder& hb, bool trace) {
  // Keys and values are paired by index, so differing counts are refused before anything is built.
  if (aValues.size() != aKeys.size()) {
    return {common::Hash(), Errorf("HashWithModifications: {} account keys but {} account values",
                                   aKeys.size(), aValues.size())};
  }
  if (sValues.size() != sKeys.size()) {
    return {common::Hash(), Errorf("HashWithModifications: {} storage keys but {} storage values",
                                   sKeys.size(), sValues.size())};
  }
  if (storagePrefixLen < 0 || storagePrefixLen > static_cast<int>(common::StorageKey::kLength)) {
    return {common::Hash(),
            Errorf("HashWithModifications: storage prefix length {} outside 0..64", storagePrefixLen)};
  }
  // Strict order also rules out duplicates. Both the forward cursor of streamQuery and the merge
  // rely on ascending paths.
  for (size_t i = 1; i < aKeys.size(); ++i) {
    if (!(aKeys[i - 1] < aKeys[i])) {
      return {common::Hash(),
              Errorf("HashWithModifications: account keys not strictly ascending at {}", i)};
    }
  }
  for (size_t i = 1; i < sKeys.size(); ++i) {
    if (!(sKeys[i - 1] < sKeys[i])) {
      return {common::Hash(),
              Errorf("HashWithModifications: storage keys not strictly ascending at {}", i)};
    }
  }

  scratch& sc = Scratch();
  Stream& s = sc.stream;
  s.Reset();
  constexpr size_t kAccountPath = HexLen(common::kHashLength);
  // A storage path has two terminators, one after the prefix and one at the end, hence the extra
  // nibble: 129 + 1 = 130. The total is the same for every allowed prefix length, and it fits the
  // one-byte keySizes entry.
  constexpr size_t kStoragePath = HexLen(common::StorageKey::kLength) + 1;
  const size_t spl = static_cast<size_t>(storagePrefixLen);
  const size_t total = aKeys.size() + sKeys.size();
  // Sized exactly up front: two accounts and one slot take 2 * 65 + 130 = 260 bytes.
  s.keyBytes.resize(kAccountPath * aKeys.size() + kStoragePath * sKeys.size());
  s.keySizes.resize(total);
  s.itemTypes.resize(total);
  s.aValues.assign(aValues.begin(), aValues.end());
  s.sValues.resize(sValues.size());
  for (size_t i = 0; i < sValues.size(); ++i) s.sValues[i] = sValues[i];

  uint8_t aPath[kAccountPath];
  uint8_t sPath[kStoragePath];
  bool aPending = false, sPending = false;
  size_t ai = 0, si = 0, offset = 0;
  // Merges the two key lists into one ascending stream. Each key is expanded once and waits in
  // aPath or sPath until its turn; total bounds the loop, so at least one of them is pending in
  // every round.
  for (size_t k = 0; k < total; ++k) {
    if (!aPending && ai < aKeys.size()) {
      keybytesToHexInto(aKeys[ai++].View(), aPath);
      aPending = true;
    }
    if (!sPending && si < sKeys.size()) {
      std::span<const uint8_t> key = sKeys[si++].View();
      keybytesToHexInto(key.first(spl), sPath);
      keybytesToHexInto(key.subspan(spl), sPath + HexLen(spl));
      sPending = true;
    }
    // With a 32-byte prefix an account's path is a proper prefix of its slots' paths, so Compare
    // puts the account before its own storage, as the hasher expects.
    bool takeAccount = !sPending || (aPending && Compare(aPath, sPath) < 0);
    std::span<const uint8_t> path = takeAccount ? std::span<const uint8_t>(aPath)
                                                : std::span<const uint8_t>(sPath);
    std::memcpy(s.keyBytes.data() + offset, path.data(), path.size());
    offset += path.size();
    s.keySizes[k] = static_cast<uint8_t>(path.size());
    s.itemTypes[k] = takeAccount ? AccountStreamItem : StorageStreamItem;
    (takeAccount ? aPending : sPending) = false;
  }
  if (trace) {
    Print(fmt::format("len(stream.hexes)={}\n", total));
    size_t off = 0;
    for (size_t k = 0; k < total; ++k) {
      Print(fmt::format("{}\n", common::Bytes2Hex({s.keyBytes.data() + off, s.keySizes[k]})));
      off += s.keySizes[k];
    }
  }
  sc.query.Reset(s);
  if (newStream != nullptr) newStream->Reset();
  sc.iterator.Reset(t, sc.query, trace);
  // Resetting the merge already pulls the first trie item, so the query and the iterator have to
  // be ready by now.
  sc.merge.Reset(sc.iterator, s, trace);
  return StreamHash(sc.merge, storagePrefixLen, hb, trace);
}

}  // namespace state::trie
