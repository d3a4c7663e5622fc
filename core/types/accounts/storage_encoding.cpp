// The storage encoding of an Account; see account.h for the layout.
#include <cstring>
#include <string>
#include <string_view>

#include "common/errors/panic.h"
#include "core/types/accounts/account.h"
#include "core/types/accounts/big_endian.h"

namespace state::core::types::accounts {
namespace {

// These bits form the record's first byte, one per optional field. Fields follow in ascending bit
// order, each as a length byte and its data, and carry no tag of their own, so writer and reader
// must agree on both values and order. Nonce 1 with incarnation 2 is stored as 05 01 01 01 02.
constexpr uint8_t kNonce = 0x01, kBalance = 0x02, kIncarnation = 0x04, kRoot = 0x08,
                  kCodeHash = 0x10, kStorageSize = 0x20;
// A length is stored in a single byte, so a 256-byte value would be recorded as length 0.
constexpr size_t kMaxFieldLength = 255;

// Rounds the bit count up to whole bytes: 256 has 9 bits and takes 2 bytes. Zero and negative
// balances give 0 and are not stored.
size_t BalanceLength(const BigInt& b) { return b.Sign() > 0 ? (b.BitLen() + 7) / 8 : 0; }

// The first min(len, 8) bytes, big-endian.
uint64_t ReadUint(const uint8_t* p, size_t len) {
  uint64_t v = 0;
  // Stopping at eight bytes keeps the leading ones of an overlong field, whereas the hashing
  // decoder keeps the last eight. An empty field reads as 0.
  for (size_t i = 0; i < len && i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

Error Truncated(std::string_view field, std::span<const uint8_t> rest, size_t len) {
  // The rest of the input goes into the message as it is, not as hex.
  return common::errors::Errorf(
      "malformed CBOR for Account.{}: {}, Length {}", field,
      std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()), len);
}

}  // namespace

// Each condition here must match the one in EncodeForStorage, which writes without comparing the
// total to the buffer's size.
size_t Account::EncodingLengthForStorage() const {
  size_t n = 1;
  if (Nonce != 0) n += 1 + detail::MinimalLength(Nonce);
  if (Balance.Sign() > 0) n += 1 + BalanceLength(Balance);
  if (Incarnation != 0) n += 1 + detail::MinimalLength(Incarnation);
  if (!IsEmptyRoot()) n += 1 + Hash::kLength;
  if (!IsEmptyCodeHash()) n += 1 + Hash::kLength;
  // The flag decides, not the value, so a storage size of zero is still recorded as present.
  if (HasStorageSize) n += 1 + detail::MinimalLength(StorageSize);
  return n;
}

void Account::EncodeForStorage(std::span<uint8_t> buffer) const {
  uint8_t fields = 0;
  // Byte 0 is held back for the field mask, complete only after the last field is written.
  size_t pos = 1;
  auto put_uint = [&](uint8_t bit, uint64_t v) {
    fields |= bit;
    const size_t n = detail::PutMinimal(&buffer[pos + 1], v);
    buffer[pos] = static_cast<uint8_t>(n);
    pos += 1 + n;
  };
  auto put_hash = [&](uint8_t bit, const Hash& h) {
    fields |= bit;
    buffer[pos] = static_cast<uint8_t>(Hash::kLength);
    std::memcpy(&buffer[pos + 1], h.data(), Hash::kLength);
    pos += 1 + Hash::kLength;
  };
  if (Nonce != 0) put_uint(kNonce, Nonce);
  if (Balance.Sign() > 0) {
    const size_t n = BalanceLength(Balance);
    if (n > kMaxFieldLength) {
      // One length byte: a longer balance would be stored wrapped and read back wrong.
      common::errors::Fatalf("EncodeForStorage: balance of {} bytes does not fit the record", n);
    }
    fields |= kBalance;
    buffer[pos] = static_cast<uint8_t>(n);
    Balance.FillBytes(buffer.subspan(pos + 1, n));
    pos += 1 + n;
  }
  if (Incarnation != 0) put_uint(kIncarnation, Incarnation);
  if (!IsEmptyRoot()) put_hash(kRoot, Root);
  if (!IsEmptyCodeHash()) put_hash(kCodeHash, CodeHash);
  if (HasStorageSize) put_uint(kStorageSize, StorageSize);
  buffer[0] = fields;
}

// Reset comes first so that fields absent from the mask don't keep values from an earlier use.
// After an error, the fields already read stay set. Unknown mask bits and bytes after the last
// field are ignored.
Error Account::DecodeForStorage(std::span<const uint8_t> enc) {
  Reset();
  if (enc.empty()) return {};
  const uint8_t fields = enc[0];
  size_t pos = 1;
  // The field's bytes after its length byte, or a truncation error.
  auto field = [&](std::string_view name, std::span<const uint8_t>& out) -> Error {
    if (pos >= enc.size()) return Truncated(name, {}, 0);
    const size_t len = enc[pos];
    // The check above guarantees pos < enc.size(), so this subtraction can't wrap. With 3 bytes,
    // pos 1 and len 2, only 1 byte remains and the field is truncated.
    if (enc.size() - pos - 1 < len) return Truncated(name, enc.subspan(pos + 1), len);
    out = enc.subspan(pos + 1, len);
    pos += 1 + len;
    return {};
  };
  auto hash = [&](std::string_view name, std::string_view lower, Hash& out) -> Error {
    // Checked before field() so that a wrong length is reported as such even when the data is also
    // cut short; it also ensures the copy below has exactly 32 bytes.
    if (pos < enc.size() && enc[pos] != Hash::kLength) {
      return common::errors::Errorf("{} should be 32 bytes long, got {} instead", lower,
                                    int{enc[pos]});
    }
    std::span<const uint8_t> b;
    if (Error err = field(name, b)) return err;
    std::memcpy(out.data(), b.data(), Hash::kLength);
    return {};
  };
  std::span<const uint8_t> b;
  if (fields & kNonce) {
    if (Error err = field("Nonce", b)) return err;
    Nonce = ReadUint(b.data(), b.size());
  }
  if (fields & kBalance) {
    if (Error err = field("Balance", b)) return err;
    Balance = BigInt::FromBytes(b);
  }
  if (fields & kIncarnation) {
    if (Error err = field("Incarnation", b)) return err;
    Incarnation = ReadUint(b.data(), b.size());
  }
  if (fields & kRoot) {
    if (Error err = hash("Root", "root", Root)) return err;
  }
  if (fields & kCodeHash) {
    if (Error err = hash("CodeHash", "codehash", CodeHash)) return err;
  }
  if (fields & kStorageSize) {
    if (Error err = field("StorageSize", b)) return err;
    StorageSize = ReadUint(b.data(), b.size());
    HasStorageSize = true;
  }
  return {};
}

}  // namespace state::core::types::accounts
