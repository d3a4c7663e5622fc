// Composite key constructors; see keys.h for the layouts.
#include "common/dbutils/keys.h"

#include <algorithm>
#include <cstring>

#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"
#include "common/errors/panic.h"

namespace state::common::dbutils {
namespace {

// Builds database keys by sizing a byte vector up front and writing each field at its offset.
// Block numbers in chain keys and complemented incarnations go through one big-endian writer, so
// the bytewise order of such a field is its numeric order. Constructors that need a full hash
// check its length before copying, and the predicates recognise a key by its length or last byte.
void PutBigEndian64(uint8_t* out, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

void RequireHash(ByteView h, const char* what) {
  if (h.size() != kHashLength) {
    errors::Fatalf("{}: expected a {}-byte hash, got {} bytes", what, kHashLength, h.size());
  }
}

// Copies b to out + at. REQUIRES: the key was sized to hold it.
void Put(Bytes& out, size_t at, ByteView b) {
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!b.empty()) std::memcpy(out.data() + at, b.data(), b.size());
}

// An empty suffix gives 8 + 32 = 40 bytes, a one-byte suffix 41. The what argument names the
// public constructor in the fatal message.
Bytes NumberHashKey(uint64_t number, ByteView hash, std::string_view suffix, const char* what) {
  RequireHash(hash, what);
  Bytes k(kBlockNumberLength + kHashLength + suffix.size());
  PutBigEndian64(k.data(), number);
  Put(k, kBlockNumberLength, hash);
  Put(k, kBlockNumberLength + kHashLength, NameBytes(suffix));
  return k;
}

}  // namespace

Bytes EncodeBlockNumber(uint64_t number) {
  Bytes b(kBlockNumberLength);
  PutBigEndian64(b.data(), number);
  return b;
}

void PutInvertedIncarnation(std::span<uint8_t> out, uint64_t incarnation) {
  PutBigEndian64(out.data(), ~incarnation);
}

uint64_t ReadInvertedIncarnation(ByteView in) {
  uint64_t v = 0;
  // Takes just the first 8 bytes, so the view may run on into later key fields.
  for (size_t i = 0; i < kIncarnationLength; ++i) v = (v << 8) | in[i];
  return ~v;
}

Bytes HeaderKey(uint64_t number, BytesArg hash_arg) {
  return NumberHashKey(number, hash_arg.view(), {}, "HeaderKey");
}

Bytes HeaderTDKey(uint64_t number, BytesArg hash_arg) {
  return NumberHashKey(number, hash_arg.view(), HeaderTDSuffix, "HeaderTDKey");
}

Bytes HeaderHashKey(uint64_t number) {
  Bytes k(kBlockNumberLength + HeaderHashSuffix.size());
  PutBigEndian64(k.data(), number);
  Put(k, kBlockNumberLength, NameBytes(HeaderHashSuffix));
  return k;
}

Bytes BlockBodyKey(uint64_t number, BytesArg hash_arg) {
  return NumberHashKey(number, hash_arg.view(), {}, "BlockBodyKey");
}

Bytes BlockReceiptsKey(uint64_t number, BytesArg hash_arg) {
  return NumberHashKey(number, hash_arg.view(), {}, "BlockReceiptsKey");
}

bool IsHeaderHashKey(BytesArg key_arg) {
  const ByteView key = key_arg.view();
  // The length test comes first because back() on an empty view is undefined.
  return key.size() == kBlockNumberLength + 1 && key.back() == HeaderHashSuffix[0];
}

// Length is the sole test, so a 40-byte key from GenerateStoragePrefix passes too.
bool IsHeaderKey(BytesArg key) { return key.view().size() == kBlockNumberLength + kHashLength; }

Bytes GenerateStoragePrefix(BytesArg addr_arg, uint64_t incarnation) {
  const ByteView addr_hash = addr_arg.view();
  RequireHash(addr_hash, "GenerateStoragePrefix");
  Bytes k(kHashLength + kIncarnationLength);
  std::memcpy(k.data(), addr_hash.data(), kHashLength);
  PutInvertedIncarnation(std::span(k).subspan(kHashLength), incarnation);
  return k;
}

Bytes GenerateCompositeStorageKey(BytesArg addr_arg, uint64_t incarnation, BytesArg seckey_arg) {
  const ByteView addr_hash = addr_arg.view();
  const ByteView seckey = seckey_arg.view();
  RequireHash(addr_hash, "GenerateCompositeStorageKey");
  RequireHash(seckey, "GenerateCompositeStorageKey");
  Bytes k(kHashLength + kIncarnationLength + kHashLength);
  std::memcpy(k.data(), addr_hash.data(), kHashLength);
  // The span still has 40 bytes here, of which the call fills the first 8; the slot-key hash
  // follows at offset 40.
  PutInvertedIncarnation(std::span(k).subspan(kHashLength), incarnation);
  std::memcpy(k.data() + kHashLength + kIncarnationLength, seckey.data(), kHashLength);
  return k;
}

Bytes GenerateCompositeStoragePrefix(BytesArg addr_arg, uint64_t incarnation, BytesArg prefix_arg) {
  const ByteView addr_hash = addr_arg.view();
  const ByteView prefix = prefix_arg.view();
  Bytes k(kHashLength + kIncarnationLength + prefix.size(), 0);
  // A 2-byte hash leaves 30 zero bytes before the incarnation and a 40-byte one loses its last 8,
  // so the incarnation stays at offset 32.
  std::copy_n(addr_hash.begin(), std::min(addr_hash.size(), kHashLength), k.begin());
  PutInvertedIncarnation(std::span(k).subspan(kHashLength), incarnation);
  Put(k, kHashLength + kIncarnationLength, prefix);
  return k;
}

Bytes GenerateCompositeTrieKey(BytesArg addr_arg, BytesArg seckey_arg) {
  const ByteView addr_hash = addr_arg.view();
  const ByteView seckey = seckey_arg.view();
  RequireHash(addr_hash, "GenerateCompositeTrieKey");
  RequireHash(seckey, "GenerateCompositeTrieKey");
  Bytes k(2 * kHashLength);
  Put(k, 0, addr_hash);
  Put(k, kHashLength, seckey);
  return k;
}

std::pair<Bytes, Bytes> CompositeKeySuffix(BytesArg key_arg, uint64_t number) {
  const ByteView key = key_arg.view();
  // The encoding is 1 to 7 bytes long, so the key is sized from the result: 32 becomes 40 20 and
  // adds two bytes. A number above kMaxTimestamp stops the process here.
  Bytes ts = EncodeTimestamp(number);
  Bytes k(key.size() + ts.size());
  Put(k, 0, key);
  Put(k, key.size(), ts);
  return {std::move(k), std::move(ts)};
}

std::string_view ChangeSetByIndexBucket(std::string_view history_bucket) {
  if (history_bucket == AccountsHistoryBucket) return AccountChangeSetBucket;
  if (history_bucket == StorageHistoryBucket) return StorageChangeSetBucket;
  // Nothing is returned on this path, so it relies on Fatal ending the process.
  errors::Fatal("wrong bucket");
}

}  // namespace state::common::dbutils
