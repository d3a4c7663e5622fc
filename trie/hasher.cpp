#include "trie/hasher.h"

#include <cstdio>
#include <cstring>

#include "common/pool/bounded_queue.h"

#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/rlphacks/bytes.h"
#include "trie/rlphacks/prefix.h"

namespace state::trie {

namespace {

constexpr size_t kNoEncoding = SIZE_MAX;

// Used by any thread until exit, so never destroyed; idle hashers stay
// reachable from it.
// 128 idle hashers at most; taking and giving back never wait.
using HasherQueue = common::pool::BoundedQueue<hasher*, 128>;
HasherQueue& Pool() {
  static HasherQueue* pool = new HasherQueue();
  return *pool;
}

// Length of the compact form of a hex key.
size_t CompactLen(std::span<const uint8_t> hex) {
  size_t n = hex.size();
  if (n > 0 && hex[n - 1] == kTerminator) --n;
  return n / 2 + 1;
}

// Writes the compact form of hex at out (CompactLen(hex) bytes).
void CompactInto(std::span<const uint8_t> hex, uint8_t* out) {
  size_t n = hex.size();
  uint8_t flags = 0;
  if (n > 0 && hex[n - 1] == kTerminator) {
    flags = 0x20;
    --n;
  }
  size_t i = 0;
  if (n % 2 == 1) {
    out[0] = static_cast<uint8_t>(flags | 0x10 | hex[0]);
    i = 1;
  } else {
    out[0] = flags;
  }
  uint8_t* o = out + 1;
  for (; i < n; i += 2) *o++ = static_cast<uint8_t>(hex[i] << 4 | hex[i + 1]);
}

// Starts loading the key and the value of a short node that is about to be
// encoded (both are allocations of their own); nothing for a node that
// answers from its cache.
void PrefetchBelow(node* n) {
  auto* s = As<shortNode>(n);
  if (s == nullptr || s->ref.len > 0) return;
  __builtin_prefetch(s->Key.data());
  __builtin_prefetch(s->Val.get());
}

nodeRef* CachedRef(node* n) {
  switch (n->kind()) {
    case Kind::Full:
      return &static_cast<fullNode*>(n)->ref;
    case Kind::Duo:
      return &static_cast<duoNode*>(n)->ref;
    case Kind::Short:
      return &static_cast<shortNode*>(n)->ref;
    default:
      return nullptr;
  }
}

}  // namespace

void hasherReturner::operator()(hasher* h) const {
  if (h == nullptr) return;
  h->callback = nullptr;
  if (Pool().TryPush(h)) return;
  std::fputs("Allowing hasher to be garbage collected, pool is full\n", stdout);
  delete h;
}

HasherPtr newHasher(bool valueNodesRlpEncoded) {
  hasher* h = nullptr;
  if (!Pool().TryPop(h)) h = new hasher();
  h->valueNodesRlpEncoded = valueNodesRlpEncoded;
  return HasherPtr(h);
}

void returnHasherToPool(HasherPtr h) { h.reset(); }

void initHasherPool() { Pool(); }

size_t hasherPoolIdle() {
  // Take everything out and put it back: the queue keeps no count of its own.
  std::vector<hasher*> idle;
  for (hasher* h = nullptr; Pool().TryPop(h);) idle.push_back(h);
  for (hasher* h : idle) {
    if (!Pool().TryPush(h)) delete h;
  }
  return idle.size();
}

void hasher::grow(size_t end) {
  size_t size = buffers.size() * 2;
  while (size < end) size *= 2;
  buffers.resize(size);
}

std::pair<size_t, Error> hasher::hash(node* n, bool force, std::span<uint8_t> storeTo) {
  return hashInternal(n, force, storeTo, 0);
}

std::pair<size_t, Error> hasher::hashInternal(node* n, bool force, std::span<uint8_t> storeTo,
                                              size_t bufOffset) {
  if (n == nullptr) return {0, Error()};
  size_t len = refAt(n, force, bufOffset);
  std::memcpy(storeTo.data(), buffers.data() + bufOffset, len);
  return {len, Error()};
}

std::pair<std::span<const uint8_t>, Error> hasher::hashChildren(node* n, size_t bufOffset) {
  if (n->kind() == Kind::Hash) return {{}, ErrHashChildrenOfHashNode};
  auto [start, len] = encodeAt(n, bufOffset);
  if (start == kNoEncoding) return {{}, Error()};
  return {{buffers.data() + start, len}, Error()};
}

size_t hasher::nodeRef(std::span<const uint8_t> encoding, bool force, uint8_t* storeTo) {
  if (encoding.data() == nullptr) {
    std::memset(storeTo, 0, common::kHashLength);
    return common::kHashLength;
  }
  if (encoding.size() < common::kHashLength && !force) {
    std::memmove(storeTo, encoding.data(), encoding.size());
    return encoding.size();
  }
  sha.Reset();
  sha.Write(encoding);
  sha.Read({storeTo, common::kHashLength});
  return common::kHashLength;
}

size_t hasher::refAt(node* n, bool force, size_t off) {
  ensure(off + common::kHashLength);
  if (n->kind() == Kind::Hash) {
    std::memcpy(buffers.data() + off, static_cast<hashNode*>(n)->hash.data(), common::kHashLength);
    return common::kHashLength;
  }
  trie::nodeRef* cache = CachedRef(n);
  if (cache != nullptr && cache->len > 0) {
    if (force && cache->len < common::kHashLength) {
      // A root must be a hash even when it was last named as an embedded child.
      return nodeRef(cache->bytes(), true, buffers.data() + off);
    }
    std::memcpy(buffers.data() + off, cache->data.data(), cache->len);
    return cache->len;
  }
  auto [start, encLen] = encodeAt(n, off);
  std::span<const uint8_t> enc;
  if (start != kNoEncoding) enc = {buffers.data() + start, encLen};
  size_t len = nodeRef(enc, force, buffers.data() + off);
  const uint8_t* ref = buffers.data() + off;
  if (cache != nullptr) {
    std::memcpy(cache->data.data(), ref, len);
    cache->len = static_cast<uint8_t>(len);
  } else if (auto* a = As<accountNode>(n)) {
    a->rootCorrect = true;
  }
  if (callback && len == common::kHashLength && n->kind() != Kind::Code &&
      n->kind() != Kind::Account && n->kind() != Kind::Value) {
    Hash h;
    std::memcpy(h.data(), ref, common::kHashLength);
    callback(h, n);
  }
  return len;
}

std::pair<size_t, size_t> hasher::encodeAt(node* n, size_t off) {
  constexpr size_t kPayload = rlpPrefixLength;
  switch (n->kind()) {
    case Kind::Short: {
      auto* s = static_cast<shortNode*>(n);
      __builtin_prefetch(s->Val.get());
      size_t clen = CompactLen(s->Key);
      ensure(off + kPayload + 4 + clen);
      uint8_t* area = buffers.data() + off;
      size_t pos = kPayload;
      // A compact key of one byte is below 0x80 and stands for itself.
      if (clen > 1) pos = rlphacks::generateByteArrayLen(area, pos, clen);
      CompactInto(s->Key, area + pos);
      pos += clen;
      node* val = s->Val.get();
      if (auto* v = As<valueNode>(val)) {
        pos += valueNodeToBuffer(v->value, off, pos);
      } else if (auto* a = As<accountNode>(val)) {
        if (a->storage) {
          refAt(a->storage.get(), true, off + pos);
          std::memcpy(a->Root.data(), buffers.data() + off + pos, common::kHashLength);
        } else {
          a->Root = EmptyRoot;
        }
        pos += accountNodeToBuffer(*a, off, pos);
      } else {
        pos += hashChild(val, off, pos);
      }
      return writeRlpPrefix(off, pos);
    }
    case Kind::Duo:
    case Kind::Full: {
      // A duoNode is written as the fullNode with the same two children.
      node* slots[17] = {};
      if (auto* d = As<duoNode>(n)) {
        auto [i1, i2] = d->childrenIdx();
        slots[i1] = d->child1.get();
        slots[i2] = d->child2.get();
      } else {
        auto* f = static_cast<fullNode*>(n);
        for (size_t i = 0; i < 17; ++i) slots[i] = f->Children[i].get();
      }
      // Most children answer from their cache, but each one is a separate
      // allocation: fetch them all at once instead of one miss after another.
      for (node* c : slots) {
        if (c == nullptr) continue;
        // The kind and the cached reference: the first 34 bytes, which may
        // straddle two cache lines.
        const char* p = reinterpret_cast<const char*>(c);
        __builtin_prefetch(p);
        __builtin_prefetch(p + 33);
      }
      size_t pos = kPayload;
      for (size_t i = 0; i < 16; ++i) {
        // The next child is in cache by now; what it points to is not.
        if (i + 1 < 16) PrefetchBelow(slots[i + 1]);
        pos += hashChild(slots[i], off, pos);
      }
      if (auto* a = As<accountNode>(slots[16])) {
        pos += accountNodeToBuffer(*a, off, pos);
      } else if (auto* v = As<valueNode>(slots[16])) {
        pos += valueNodeToBuffer(v->value, off, pos);
      } else {
        pos += hashChild(nullptr, off, pos);
      }
      return writeRlpPrefix(off, pos);
    }
    case Kind::Account: {
      auto* a = static_cast<accountNode*>(n);
      size_t len = a->EncodingLengthForHashing();
      ensure(off + kPayload + len);
      a->EncodeForHashing({buffers.data() + off + kPayload, len});
      return {off + kPayload, len};
    }
    case Kind::Value: {
      size_t len = valueNodeToBuffer(static_cast<valueNode*>(n)->value, off, kPayload);
      return {off + kPayload, len};
    }
    default:
      return {kNoEncoding, 0};
  }
}

size_t hasher::hashChild(node* child, size_t bufOffset, size_t pos) {
  if (child == nullptr) {
    ensure(bufOffset + pos + 1);
    buffers[bufOffset + pos] = 0x80;
    return 1;
  }
  size_t at = bufOffset + pos;
  size_t len = refAt(child, false, at + 1);
  if (len == common::kHashLength) {
    buffers[at] = 0xA0;
    return len + 1;
  }
  std::memmove(buffers.data() + at, buffers.data() + at + 1, len);
  return len;
}

size_t hasher::valueNodeToBuffer(std::span<const uint8_t> value, size_t bufOffset, size_t pos) {
  size_t len = valueNodesRlpEncoded ? rlphacks::RlpEncodedBytes::Len(value)
                                    : rlphacks::RlpSerializableBytes::Len(value);
  ensure(bufOffset + pos + len);
  bw.Setup({buffers.data() + bufOffset, buffers.size() - bufOffset}, pos);
  if (valueNodesRlpEncoded) {
    (void)rlphacks::RlpEncodedBytes(value).ToDoubleRLP(bw, prefixBuf);
  } else {
    (void)rlphacks::RlpSerializableBytes(value).ToDoubleRLP(bw, prefixBuf);
  }
  return len;
}

size_t hasher::accountNodeToBuffer(const accountNode& a, size_t bufOffset, size_t pos) {
  size_t len = a.EncodingLengthForHashing();
  ensure(bufOffset + pos + 4 + len);
  uint8_t* area = buffers.data() + bufOffset;
  size_t at = rlphacks::generateByteArrayLen(area, pos, len);
  a.EncodeForHashing({area + at, len});
  return at - pos + len;
}

std::pair<size_t, size_t> hasher::writeRlpPrefix(size_t bufOffset, size_t pos) {
  size_t payload = pos - rlpPrefixLength;
  size_t plen = rlphacks::ByteArrayPrefixLen(payload);
  size_t start = bufOffset + rlpPrefixLength - plen;
  rlphacks::GenerateStructLen(buffers.data() + start, payload);
  return {start, plen + payload};
}

}  // namespace state::trie
