#include "trie/resolver_stateful_cached.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include <fmt/format.h>

#include "birch/cursor.h"
#include "birch/tx.h"
#include "common/bytes.h"
#include "common/debug/callers.h"
#include "common/dbutils/buckets.h"
#include "common/pool/chunks.h"
#include "metrics/timer.h"
#include "trie/encoding.h"
#include "trie/init.h"

namespace state::trie {

using common::errors::Errorf;
using ethdb::ByteView;

namespace {

// The account trie's cache keys: packed paths of at most 62 nibbles.
constexpr size_t kMaxAccountKeyLen = 31;

std::string TypeName(const ethdb::Database& db) {
  const char* mangled = typeid(db).name();
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && d != nullptr ? d : mangled;
  std::free(d);
  return "*" + out;
}

int compareBytes(ByteView a, ByteView b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string binary(uint8_t b) {
  std::string out;
  for (int i = 7; i >= 0; --i) {
    if (!out.empty() || (b >> i & 1) != 0 || i == 0) out.push_back((b >> i & 1) != 0 ? '1' : '0');
  }
  return out;
}

// Where key lies against the range of start key sk: -1 before, 0 in, 1 after.
// With trace, prints the comparison that decided it.
int rangeCompare(ByteView key, ByteView sk, size_t fixedbytes, uint8_t mask, bool trace,
                 size_t rangeIdx) {
  const size_t fb1 = fixedbytes - 1;
  const size_t n = std::min(key.size(), fb1);
  const int c = compareBytes(key.first(n), sk.first(fb1));
  if (c != 0 || key.size() <= fb1) {
    const int cmp = c != 0 ? (c < 0 ? -1 : 1) : (key.size() < fb1 ? -1 : 0);
    if (trace) {
      std::printf("cmp3 %s %s [%s] (%zu), %d %zu\n", common::Bytes2Hex(key.first(n)).c_str(),
                  common::Bytes2Hex(sk.first(fb1)).c_str(), common::Bytes2Hex(key).c_str(), fixedbytes,
                  cmp, rangeIdx);
    }
    return cmp;
  }
  const uint8_t kb = key[fb1] & mask, sb = sk[fb1] & mask;
  const int cmp = kb < sb ? -1 : (kb > sb ? 1 : 0);
  if (trace) {
    std::printf("cmp5: [%s] %02x %02x %s, %d %zu\n", common::Bytes2Hex(sk.first(fixedbytes)).c_str(),
                kb, sb, binary(mask).c_str(), cmp, rangeIdx);
  }
  return cmp;
}

struct AtomicCounts {
  std::atomic<uint64_t> seeks{0}, steps{0}, entries{0}, bytes{0}, cachedUsed{0};
};
AtomicCounts& Totals() {
  static AtomicCounts* t = new AtomicCounts();
  return *t;
}

// Counts what one walk reads; added to the totals once, when it ends.
struct WalkCounts {
  CachedResolveCounts n;
  ~WalkCounts() {
    AtomicCounts& t = Totals();
    t.seeks.fetch_add(n.seeks, std::memory_order_relaxed);
    t.steps.fetch_add(n.steps, std::memory_order_relaxed);
    t.entries.fetch_add(n.entries, std::memory_order_relaxed);
    t.bytes.fetch_add(n.bytes, std::memory_order_relaxed);
    t.cachedUsed.fetch_add(n.cachedUsed, std::memory_order_relaxed);
  }
  const birch::KeyValue& stop(const birch::KeyValue& kv) {
    if (kv.first) {
      ++n.entries;
      n.bytes += kv.first->size() + (kv.second ? kv.second->size() : 0);
    }
    return kv;
  }
};

// The smallest key above every key that starts with prefix (shorter keys
// included), in out; false when there is none (prefix all 0xFF or empty).
// Unlike nextSubtree the result is cut after the incremented byte, so a
// shorter key that sorts between the prefix's keys and nextSubtree's
// answer is not jumped over.
bool pastPrefix(ByteView prefix, ethdb::Bytes& out) {
  size_t n = prefix.size();
  while (n > 0 && prefix[n - 1] == 0xff) --n;
  if (n == 0) return false;
  out.assign(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(n));
  ++out.back();
  return true;
}

std::pair<size_t, uint8_t> bytesmask(unsigned fixedbits) {
  const size_t bytes = (fixedbits + 7) / 8;
  const unsigned shift = fixedbits % 8;
  const uint8_t mask = shift == 0 ? 0xff : static_cast<uint8_t>(0xff << (8 - shift));
  return {bytes, mask};
}

}  // namespace

CachedResolveCounts CachedResolveTotals() {
  const AtomicCounts& t = Totals();
  return {t.seeks.load(std::memory_order_relaxed), t.steps.load(std::memory_order_relaxed),
          t.entries.load(std::memory_order_relaxed), t.bytes.load(std::memory_order_relaxed),
          t.cachedUsed.load(std::memory_order_relaxed)};
}

std::pair<bool, std::optional<ByteView>> keyIsBefore(std::optional<ByteView> k1,
                                                     std::optional<ByteView> k2) {
  if (!k1) return {false, k2};
  if (!k2) return {true, k1};
  if (compareBytes(*k1, *k2) <= 0) return {true, k1};
  return {false, k2};
}

bool nextSubtreeInto(ByteView key, ethdb::Bytes& out) {
  out.assign(key.begin(), key.end());
  for (size_t i = out.size(); i-- > 0;) {
    if (out[i] != 0xff) {
      ++out[i];
      return true;
    }
    out[i] = 0;
  }
  return false;
}

std::optional<ethdb::Bytes> nextSubtree(ByteView key) {
  ethdb::Bytes out;
  if (!nextSubtreeInto(key, out)) return std::nullopt;
  return out;
}

std::pair<std::vector<ethdb::Bytes>, std::vector<unsigned>>
ResolverStatefulCached::PrepareResolveParams() {
  auto [startkeys, fixedbits] = ResolverStateful::PrepareResolveParams();
  for (size_t g = 0; g < startkeys.size(); ++g) {
    const ResolveRequest* req = requests[reqIndices[g]];
    startkeys[g].resize(req->contract.size() + req->resolvePos);
  }
  return {startkeys, fixedbits};
}

Error ResolverStatefulCached::RebuildTrie(ethdb::Database* db, uint64_t blockNr, bool accounts,
                                          bool historical, bool tr) {
  ResolveTimerScope timing(ResolveIHTimer());
  auto [startkeys, fixedbits] = PrepareResolveParams();
  if (db == nullptr) return unexpectedResolution(accounts, startkeys, fixedbits);
  if (tr) {
    std::printf("RebuildTrie %zu\n", startkeys.size());
    for (const auto& k : startkeys) std::printf("%s\n", common::Bytes2Hex(k).c_str());
  }
  trace = tr;
  auto* hasKV = dynamic_cast<ethdb::HasKV*>(db);
  birch::DB* store = hasKV != nullptr ? hasKV->KV() : nullptr;
  if (store == nullptr) return Errorf("only Birch supported yet, given: {}", TypeName(*db));
  if (historical) return common::errors::New("historical resolver not supported yet");
  if (Error err = MultiWalk2(store, blockNr, common::dbutils::NameBytes(common::dbutils::CurrentStateBucket),
                             startkeys, fixedbits, accounts)) {
    return err;
  }
  if (Error err = finaliseRoot()) {
    std::printf("Err in finalize root, writing down resolve params\n");
    for (const ResolveRequest* req : requests) {
      std::printf("req.resolveHash: <%s> \n", common::Bytes2Hex(req->resolveHash.View()).c_str());
      std::printf("req.resolvePos: %zu, req.extResolvePos: %zu, len(req.resolveHex): %zu, "
                  "len(req.contract): %zu\n",
                  req->resolvePos, req->extResolvePos, req->resolveHex.size(), req->contract.size());
      std::printf("req.contract: %s, req.resolveHex: %s\n", common::Bytes2Hex(req->contract).c_str(),
                  common::Bytes2Hex(req->resolveHex).c_str());
    }
    std::printf("fixedbits: [%s]\n", fmt::format("{}", fmt::join(fixedbits, " ")).c_str());
    std::string sks;
    for (const auto& k : startkeys) {
      if (!sks.empty()) sks.push_back(' ');
      sks.append(common::Bytes2Hex(k));
    }
    std::printf("startkey: [%s]\n", sks.c_str());
    return Errorf("error in finaliseRoot, for block {}: {}", blockNr, err);
  }
  return Error();
}

Error ResolverStatefulCached::MultiWalk2(birch::DB* db, uint64_t blockNr, ByteView bucket,
                                         const std::vector<ethdb::Bytes>& startkeys,
                                         const std::vector<unsigned>& fixedbits, bool isAccount) {
  if (startkeys.empty()) return Error();
  // One buffer for every key's nibbles; the walker copies what it keeps.
  common::pool::PooledBuffer nibbles(256);
  size_t rangeIdx = 0;
  auto walk = [&](bool cached, int idx, ByteView k, ByteView v) {
    return isAccount ? WalkerAccounts(idx, blockNr, k, v, cached)
                     : WalkerStorage(idx, blockNr, k, v, cached);
  };
  // Plain variables, not a structured binding: the view lambda captures
  // them (clang 14 refuses captured bindings).
  auto fm = bytesmask(fixedbits[0]);
  auto fixedbytes = fm.first;
  auto mask = fm.second;
  ByteView startkey = startkeys[0];
  return db->View([&](birch::Tx& tx) -> Error {
    birch::Bucket* ihBucket =
        tx.Bucket(common::dbutils::NameBytes(common::dbutils::IntermediateTrieHashBucket));
    birch::Bucket* mainBucket = tx.Bucket(bucket);
    if (mainBucket == nullptr && ihBucket == nullptr) return Error();
    std::optional<birch::Cursor> c, ih;
    birch::KeyValue kv, ihkv;
    if (mainBucket != nullptr) c.emplace(mainBucket);
    if (ihBucket != nullptr) ih.emplace(ihBucket);
    WalkCounts counts;
    // After a cached hash the main cursor is not moved at once: the next
    // cache key is most often the sibling's, just where the jump ends, and
    // it comes before any main key from there on. The main cursor catches
    // up, to mainTarget, when a main key is needed.
    ethdb::Bytes mainTarget;
    bool mainLags = false;
    // Seeks both cursors to the current range's start. The cache cursor of
    // a range at an odd depth starts at the packed path of the node's child
    // under nibble 0, which sorts before the zero-padded start key: that
    // child's hash then stands for its sub-trie like its siblings' do.
    auto seek = [&](bool forward) {
      ByteView k = startkey;
      if (mainLags) {
        mainLags = false;
        if (forward && compareBytes(k, mainTarget) < 0) k = mainTarget;
      }
      if (c) kv = counts.stop(forward ? c->SeekTo(k) : c->Seek(k)), ++counts.n.seeks;
      const size_t ext = requests[reqIndices[rangeIdx]]->extResolvePos;
      k = ext % 2 == 1 ? startkey.first((ext + 1) / 2) : startkey;
      if (ih) ihkv = counts.stop(forward ? ih->SeekTo(k) : ih->Seek(k)), ++counts.n.seeks;
    };
    auto next = [&](birch::Cursor& cur) {
      ++counts.n.steps;
      return counts.stop(cur.Next());
    };
    // Moves one cursor on to the first key not less than k, from where it
    // stands: a cursor already there stays, and the others re-seek forward
    // (every key before the current one was walked or skipped).
    auto forward = [&](birch::Cursor& cur, birch::KeyValue& at, ByteView k) {
      if (!at.first || compareBytes(*at.first, k) >= 0) return;
      at = counts.stop(cur.SeekTo(k));
      ++counts.n.seeks;
    };
    ethdb::Bytes past;
    // An account walk jumps over whole storage tries: the keys of one
    // account's storage (in either bucket) start with its 32-byte hash, so
    // one forward seek past that prefix replaces a step per slot.
    auto skipStorage = [&](birch::Cursor& cur, birch::KeyValue& at, size_t longerThan) {
      while (at.first && at.first->size() > longerThan) {
        if (!pastPrefix(at.first->first(32), past)) {
          at = {};
          return;
        }
        forward(cur, at, past);
      }
    };
    auto skipLongCache = [&] {
      if (isAccount && ih) skipStorage(*ih, ihkv, kMaxAccountKeyLen);
    };
    seek(false);
    while (kv.first || ihkv.first) {
      skipLongCache();
      // A cache key not after the main cursor's target is the smaller key
      // (ties go to the cache) wherever the main cursor will stand.
      const bool cacheFirst = mainLags && !trace && ihkv.first &&
                              compareBytes(*ihkv.first, mainTarget) <= 0;
      if (!cacheFirst && c) {
        if (mainLags) {
          mainLags = false;
          forward(*c, kv, mainTarget);
        }
        if (isAccount) {
          skipStorage(*c, kv, 32);
        } else {
          while (kv.first && kv.first->size() == 32) kv = next(*c);
        }
      }
      if (!kv.first && !ihkv.first) break;
      if (trace) {
        std::printf("For loop: %s, %s\n", ihkv.first ? common::Bytes2Hex(*ihkv.first).c_str() : "",
                    kv.first ? common::Bytes2Hex(*kv.first).c_str() : "");
      }
      auto [fromCacheKey, key] =
          cacheFirst ? std::pair{true, ihkv.first} : keyIsBefore(ihkv.first, kv.first);
      if (fixedbytes > 0) {
        for (;;) {
          const int cmp = rangeCompare(*key, startkey, fixedbytes, mask, trace, rangeIdx);
          if (cmp == 0) break;
          if (cmp < 0) {
            seek(true);
            if (trace) {
              std::printf("c.SeekTo(%s) = %s\n", common::Bytes2Hex(startkey).c_str(),
                          kv.first ? common::Bytes2Hex(*kv.first).c_str() : "");
              std::printf("[fromCache = %s], cache.SeekTo(%s) = %s\n", fromCacheKey ? "true" : "false",
                          common::Bytes2Hex(startkey).c_str(),
                          ihkv.first ? common::Bytes2Hex(*ihkv.first).c_str() : "");
              std::printf("[request = %s]\n", requests[reqIndices[rangeIdx]]->String().c_str());
            }
            skipLongCache();
            if (!kv.first && !ihkv.first) return Error();
            std::tie(fromCacheKey, key) = keyIsBefore(ihkv.first, kv.first);
            continue;
          }
          if (++rangeIdx == startkeys.size()) return Error();
          std::tie(fixedbytes, mask) = bytesmask(fixedbits[rangeIdx]);
          startkey = startkeys[rangeIdx];
        }
      }
      nibbles->Resize(2 * key->size());
      for (size_t i = 0; i < key->size(); ++i) {
        (*nibbles)[2 * i] = (*key)[i] >> 4;
        (*nibbles)[2 * i + 1] = (*key)[i] & 0x0f;
      }
      const int idx = static_cast<int>(rangeIdx);
      if (fromCacheKey) {
        const size_t ext = requests[reqIndices[rangeIdx]]->extResolvePos;
        if (nibbles->size() >= ext && rss[rangeIdx]->HashOnly(nibbles->bytes().subspan(ext))) {
          ++counts.n.cachedUsed;
          if (Error err = walk(true, idx, nibbles->bytes(), *ihkv.second))
            return Errorf("waker err: {}", err);
          // Both cursors stand at or before the end of the sub-trie the hash
          // stands for: move them on past it.
          if (!nextSubtreeInto(*ihkv.first, past)) return Error();
          if (c) {
            mainTarget.assign(past.begin(), past.end());
            mainLags = true;
          }
          // Deeper cache entries under a used one are rare (they are left
          // from older unloads): the next entry is most often the one
          // sought, and a step finds it for less than a search.
          ihkv = next(*ih);
          forward(*ih, ihkv, past);
          continue;
        }
        ihkv = next(*ih);
        continue;
      }
      if (Error err = walk(false, idx, nibbles->bytes(), *kv.second)) return err;
      kv = next(*c);
    }
    return Error();
  });
}

Error ResolverStatefulCached::Walker(bool isAccount, uint64_t blockNr, bool cached, int idx,
                                     ByteView nibbles, ByteView v) {
  if (trace && cached) {
    std::printf("Walker Cached: blockNr: %s, %llu, keyIdx: %d key:%s  value:%s, fromCache: %s\n",
                isAccount ? "true" : "false", static_cast<unsigned long long>(blockNr), idx,
                common::Bytes2Hex(nibbles).c_str(), common::Bytes2Hex(v).c_str(),
                cached ? "true" : "false");
  }
  if (idx != keyIdx) {
    if (Error err = switchGroup(idx)) return err;
  }
  if (v.empty()) return Error();
  curr.swap(succ);
  succ.assign(nibbles.begin() + static_cast<std::ptrdiff_t>(currentReq->extResolvePos), nibbles.end());
  if (!cached) succ.push_back(16);
  if (!curr.empty()) {
    if (Error err = emitPending(nullptr)) return err;
  }
  fromCache = cached;
  if (cached) {
    hashData.Hash = common::BytesToHash(v);
    return Error();
  }
  if (!isAccount) {
    value.assign(v.begin(), v.end());
    fieldSet = 0;
    return Error();
  }
  if (Error err = a.DecodeForStorage(v)) return Errorf("fail DecodeForStorage: {}", err);
  return takeAccount();
}

}  // namespace state::trie
