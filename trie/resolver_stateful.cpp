/*
 * Rebuilds sub-tries from one ordered pass over state keys, then separately loads contract code
 * into tries. PrepareResolveParams turns the requests into ranges, and the database calls Walker
 * for each entry together with the index of its range. Walker works one key behind: succ holds the
 * newest key and curr the one before it, because a key can be emitted only once its successor is
 * known. A change of range index, or the end of the walk, goes through finaliseRoot, which emits
 * the last key and passes the root to the hook. Reset must come before an object is used for new
 * requests.
 */
#include "trie/resolver_stateful.h"

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/debug/callers.h"
#include "common/dbutils/buckets.h"
#include "common/errors/panic.h"
#include "metrics/timer.h"
#include "trie/encoding.h"
#include "trie/init.h"
#include "trie/rlphacks/bytes.h"
#include "trie/trie.h"

namespace state::trie {

using common::errors::Errorf;

namespace {

// Equal positions are checked first, so one length bounds both prefixes; each resolveHex must hold
// at least resolvePos nibbles.
bool samePathAbove(const ResolveRequest& a, const ResolveRequest& b) {
  if (a.resolvePos != b.resolvePos) return false;
  return std::equal(a.resolveHex.begin(), a.resolveHex.begin() + a.resolvePos,
                    b.resolveHex.begin());
}

}  // namespace

ResolverStateful::ResolverStateful(int topLevels, std::vector<ResolveRequest*> requests,
                                   HookFunction hook)
    : hb(std::make_unique<HashBuilder>(false)),
      topLevels(topLevels),
      requests(std::move(requests)),
      hookFunction(std::move(hook)),
      hashOnly([this](std::span<const uint8_t> p) { return currentRs->HashOnly(p); }) {
  a.Reset();
}

void ResolverStateful::Reset(int tl, std::vector<ResolveRequest*> reqs, HookFunction hook) {
  reqIndices.clear();
  rss.clear();
  curr.clear();
  succ.clear();
  value.clear();
  groups.clear();
  keyIdx = 0;
  currentReq = nullptr;
  currentRs = nullptr;
  fieldSet = 0;
  a.Reset();
  hb->Reset();
  topLevels = tl;
  requests = std::move(reqs);
  hookFunction = std::move(hook);
}

std::vector<NodePtr> ResolverStateful::PopRoots() { return std::exchange(roots, {}); }

std::pair<std::vector<ethdb::Bytes>, std::vector<unsigned>>
ResolverStateful::PrepareResolveParams() {
  rss.clear();
  std::vector<ethdb::Bytes> startkeys;
  std::vector<unsigned> fixedbits;
  if (requests.empty()) return {startkeys, fixedbits};
  ResolveRequest* first = nullptr;
  for (size_t i = 0; i < requests.size(); ++i) {
    ResolveRequest* req = requests[i];
    // Only the current group's first request is compared, so requests for the same node must be
    // adjacent or they end up in separate groups.
    if (first == nullptr || req->contract != first->contract || !samePathAbove(*req, *first)) {
      first = req;
      reqIndices.push_back(i);
      ethdb::Bytes key(req->contract.size() + 32, 0);
      std::copy(req->contract.begin(), req->contract.end(), key.begin());
      std::span<const uint8_t> above(req->resolveHex.data(), req->resolvePos);
      // The terminator 16 is not a nibble and cannot be packed into the key.
      if (!above.empty() && above.back() == 16) above = above.first(above.size() - 1);
      decodeNibbles(above, std::span<uint8_t>(key).subspan(req->contract.size()));
      startkeys.push_back(std::move(key));
      // Set on the group's first request only, which is the one currentReq points to. With a
      // 40-byte contract and resolvePos 3 it is 83 nibbles, giving 332 fixed bits.
      req->extResolvePos = req->resolvePos + 2 * req->contract.size();
      fixedbits.push_back(static_cast<unsigned>(4 * req->extResolvePos));
      const int pos = static_cast<int>(req->resolvePos);
      // With topLevels 6 and a node at depth 2 the set gets 4; from depth 6 on it gets 0, not a
      // negative number.
      rss.push_back(std::make_unique<ResolveSet>(pos < topLevels ? topLevels - pos : 0));
    }
    // Paths are stored relative to the group's node, as curr and succ are, so that hashOnly
    // compares like with like.
    rss.back()->AddHex(std::span<const uint8_t>(req->resolveHex).subspan(req->resolvePos));
  }
  currentReq = requests[reqIndices[0]];
  currentRs = rss[0].get();
  return {startkeys, fixedbits};
}

Error ResolverStateful::RebuildTrie(ethdb::Database* db, uint64_t blockNr, bool accounts,
                                    bool historical) {
  ResolveTimerScope timing(ResolveStatefulTimer());
  (void)blockNr;
  auto [startkeys, fixedbits] = PrepareResolveParams();
  if (db == nullptr) return unexpectedResolution(accounts, startkeys, fixedbits);
  if (historical) common::errors::Fatal("historical data is not implemented");
  ethdb::MultiWalker walker;
  if (accounts) {
    walker = [this](int i, ethdb::ByteView k, ethdb::ByteView v) { return WalkerAccounts(i, k, v); };
  } else {
    walker = [this](int i, ethdb::ByteView k, ethdb::ByteView v) { return WalkerStorage(i, k, v); };
  }
  if (!startkeys.empty()) {
    Error err = db->MultiWalk(common::dbutils::NameBytes(common::dbutils::CurrentStateBucket),
                              startkeys, fixedbits, walker);
    if (err) return err;
  }
  // No later key arrives to trigger a switch after the last group, so it is finished here.
  if (Error err = finaliseRoot()) return Errorf("error in finaliseRoot, for block {}: {}", blockNr, err);
  return Error();
}

// Data is chosen in order: the caller's override, then pendingData, then the account if fieldSet
// is nonzero, else the bytes in value as a leaf.
Error ResolverStateful::emitPending(const GenStructStepData* data) {
  rlphacks::RlpSerializableBytes leafValue(value);
  if (data == nullptr) data = pendingData();
  if (data == nullptr) {
    if (fieldSet != 0) {
      accData.FieldSet = fieldSet;
      accData.StorageSize = a.StorageSize;
      accData.Balance = a.Balance;
      accData.Nonce = a.Nonce;
      accData.Incarnation = a.Incarnation;
      data = &accData;
    } else {
      leafData.Value = &leafValue;
      data = &leafData;
    }
  }
  return GenStructStep(hashOnly, curr, succ, *hb, *data, groups, false);
}

Error ResolverStateful::takeValue(bool isAccount, ethdb::ByteView v) {
  if (!isAccount) {
    value.assign(v.begin(), v.end());
    fieldSet = 0;
    return Error();
  }
  // The decoded account overwrites a, so the previous item must have been emitted already.
  if (Error err = a.DecodeForStorage(v)) return err;
  return takeAccount();
}

Error ResolverStateful::takeAccount() {
  if (a.IsEmptyCodeHash() && a.IsEmptyRoot()) {
    fieldSet = AccountFieldSetNotContract;
    return Error();
  }
  fieldSet = a.HasStorageSize ? AccountFieldSetContractWithSize : AccountFieldSetContract;
  // The code hash goes in before the storage root, and both ahead of the account's own emission,
  // which happens when the next key arrives.
  if (Error err = hb->hash(a.CodeHash)) return err;
  return hb->hash(a.Root);
}

Error ResolverStateful::switchGroup(int idx) {
  // Must run before currentReq and currentRs move on: the last emission consults the old resolve
  // set, and the hook needs the old request.
  if (Error err = finaliseRoot()) return err;
  hb->Reset();
  groups.clear();
  keyIdx = idx;
  currentReq = requests[reqIndices[idx]];
  currentRs = rss[idx].get();
  curr.clear();
  return Error();
}

Error ResolverStateful::Walker(bool isAccount, int idx, ethdb::ByteView k, ethdb::ByteView v) {
  if (isAccount ? k.size() != 32 : k.size() == 32) return Error();
  if (idx != keyIdx) {
    if (Error err = switchGroup(idx)) return err;
  }
  if (v.empty()) return Error();
  // The pending key becomes curr and its buffer is reused for the new one.
  curr.swap(succ);
  const size_t from = currentReq->extResolvePos;
  succ.clear();
  // Starts below the group's node: with extResolvePos 3 and a 32-byte key, i runs from 3 to 63,
  // beginning at the low nibble of k[1], which gives 61 nibbles plus the terminator.
  for (size_t i = from; i < 2 * k.size(); ++i) succ.push_back(i % 2 == 0 ? k[i / 2] >> 4 : k[i / 2] & 0x0f);
  succ.push_back(16);
  // Empty for a group's first key, when nothing is pending yet. Emission has to precede takeValue,
  // which replaces the pending item's data.
  if (!curr.empty()) {
    if (Error err = emitPending(nullptr)) return err;
  }
  return takeValue(isAccount, v);
}

Error ResolverStateful::finaliseRoot() {
  // The last key has no successor, so it is emitted against an empty succ.
  curr.swap(succ);
  succ.clear();
  if (!curr.empty()) {
    if (Error err = emitPending(nullptr)) return err;
  }
  curr.clear();
  // Without a root the hook is not called, and this still counts as success.
  if (!hb->hasRoot()) return Error();
  auto [root, err] = hb->root();
  if (err) return err;
  return hookFunction(currentReq, std::move(root), hb->rootHash());
}

Error unexpectedResolution(bool accounts, const std::vector<ethdb::Bytes>& startkeys,
                           const std::vector<unsigned>& fixedbits) {
  std::string b = fmt::format("ResolveWithDb(db=nil), accounts: {}\n", accounts);
  for (size_t i = 0; i < startkeys.size(); ++i)
    b += fmt::format("sk {}, bits: {}\n", common::Bytes2Hex(startkeys[i]), fixedbits[i]);
  std::string stack;
  for (const auto& f : common::debug::Callers(64)) stack += f + "\n";
  return Errorf("unexpected resolution: {} at {}", b, stack);
}

Error AttachRequestedCode(ethdb::Getter* db, const std::vector<ResolveRequestForCode*>& reqs) {
  for (ResolveRequestForCode* req : reqs) {
    auto [code, err] =
        db->Get(common::dbutils::NameBytes(common::dbutils::CodeBucket), req->codeHash.View());
    // The first failure ends the loop; updates made for earlier requests stay in their tries.
    if (err) return err;
    if (req->bytecode) {
      if (Error e = req->t->UpdateAccountCode(req->addrHash.View(), code)) return e;
    } else {
      if (Error e = req->t->UpdateAccountCodeSize(req->addrHash.View(), static_cast<int64_t>(code.size())))
        return e;
    }
  }
  return Error();
}

}  // namespace state::trie
