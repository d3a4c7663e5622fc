// Rebuilding requested sub-tries from the current-state bucket.
//
// The sorted requests are grouped by the node they ask for; each group gets a
// key range (start key and fixed bits) and a resolve set. One ordered pass
// over the bucket streams every key, one step behind, through GenStructStep
// into a hash builder; when a group's range is done its sub-trie is hooked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/types/accounts/account.h"
#include "ethdb/interface.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"
#include "trie/resolve_set.h"
#include "trie/resolver.h"

namespace state::trie {


class ResolverStateful {
 public:
  ResolverStateful(int topLevels, std::vector<ResolveRequest*> requests, HookFunction hook);
  virtual ~ResolverStateful() = default;
  // hashOnly refers to this object.
  ResolverStateful(const ResolverStateful&) = delete;
  ResolverStateful& operator=(const ResolverStateful&) = delete;

  void Reset(int topLevels, std::vector<ResolveRequest*> requests, HookFunction hook);
  std::vector<NodePtr> PopRoots();
  // Groups the requests; one start key and fixed-bit count per group.
  std::pair<std::vector<ethdb::Bytes>, std::vector<unsigned>> PrepareResolveParams();
  Error RebuildTrie(ethdb::Database* db, uint64_t blockNr, bool accounts, bool historical);

  Error WalkerAccounts(int keyIdx, ethdb::ByteView k, ethdb::ByteView v) {
    return Walker(true, keyIdx, k, v);
  }
  Error WalkerStorage(int keyIdx, ethdb::ByteView k, ethdb::ByteView v) {
    return Walker(false, keyIdx, k, v);
  }
  Error Walker(bool isAccount, int keyIdx, ethdb::ByteView k, ethdb::ByteView v);
  Error finaliseRoot();

  // The fields below are shared with the cached resolver.
  std::vector<std::unique_ptr<ResolveSet>> rss;
  std::vector<uint8_t> curr;
  std::vector<uint8_t> succ;
  std::vector<uint8_t> value;
  std::vector<uint16_t> groups;
  std::vector<size_t> reqIndices;
  std::unique_ptr<HashBuilder> hb;
  int topLevels = 0;
  ResolveRequest* currentReq = nullptr;
  ResolveSet* currentRs = nullptr;
  int keyIdx = 0;
  uint32_t fieldSet = 0;
  core::types::accounts::Account a;
  GenStructStepLeafData leafData;
  GenStructStepAccountData accData;
  std::vector<ResolveRequest*> requests;
  std::vector<NodePtr> roots;
  HookFunction hookFunction;
  HashOnlyFunc hashOnly;

 protected:
  // Emits the pending item curr (with succ as its successor).
  Error emitPending(const GenStructStepData* override);
  // Makes v (the value of an account or storage key) the pending item.
  Error takeValue(bool isAccount, ethdb::ByteView v);
  // The field set and hash pushes of the freshly decoded account a.
  Error takeAccount();
  // Data that stands for the pending item instead of its value, or null.
  virtual const GenStructStepData* pendingData() const { return nullptr; }
  // Moves to group idx, finalising the one in hand.
  Error switchGroup(int idx);
};

inline std::unique_ptr<ResolverStateful> NewResolverStateful(int topLevels,
                                                             std::vector<ResolveRequest*> requests,
                                                             HookFunction hook) {
  return std::make_unique<ResolverStateful>(topLevels, std::move(requests), std::move(hook));
}

// The error of a database resolution without a database: the ranges asked
// for and the call stack.
Error unexpectedResolution(bool accounts, const std::vector<ethdb::Bytes>& startkeys,
                           const std::vector<unsigned>& fixedbits);

// Loads the requested codes (or code sizes) from the code bucket into the
// tries; a missing code is the database's key-not-found error.
Error AttachRequestedCode(ethdb::Getter* db, const std::vector<ResolveRequestForCode*>& reqs);

}  // namespace state::trie
