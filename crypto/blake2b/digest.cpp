/*
 * Builds a streaming, optionally keyed hash on top of hashBlocks. newDigest fixes the lengths,
 * Reset loads the start state, Write compresses blocks as they fill and Sum finishes on copies. h_
 * holds the chained words, c_ the count of bytes compressed, and block_ with offset_ the bytes
 * still waiting. The last block has to wait because the final compression takes the all-ones flag,
 * and Write cannot know whether more input follows.
 */
#include <cstring>

#include "crypto/blake2b/blake2b.h"

namespace state::crypto::blake2b {

namespace {

constexpr char kMagic[] = "b2b";
constexpr size_t kMagicLen = 3;

void PutBE(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

uint64_t GetBE(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::pair<std::unique_ptr<digest>, Error> newDigest(int hashSize, std::span<const uint8_t> key) {
  if (hashSize < 1 || hashSize > static_cast<int>(Size)) return {nullptr, ErrInvalidHashSize};
  if (key.size() > Size) return {nullptr, ErrInvalidKeySize};
  std::unique_ptr<digest> d(new digest());
  d->size_ = static_cast<size_t>(hashSize);
  d->keyLen_ = key.size();
  if (!key.empty()) std::memcpy(d->key_, key.data(), key.size());
  // Reset reads size_, keyLen_ and key_, so it must run after they are set.
  d->Reset();
  return {std::move(d), Error()};
}

void digest::Reset() {
  h_ = iv;
  // Both lengths enter the first word, so a short digest is not a prefix of a longer one. A
  // 20-byte digest with a 3-byte key mixes in 0x01010314.
  h_[0] ^= 0x01010000 | static_cast<uint64_t>(keyLen_) << 8 | size_;
  c_ = {0, 0};
  offset_ = 0;
  if (keyLen_ > 0) {
    // The zero-padded key is the first message block.
    std::memcpy(block_, key_, blake2b::BlockSize);
    offset_ = blake2b::BlockSize;
  }
}

size_t digest::Write(std::span<const uint8_t> p) {
  const size_t n = p.size();
  if (offset_ > 0) {
    const size_t room = blake2b::BlockSize - offset_;
    // Input that exactly fills the block stays buffered. With offset_ at 128 room is 0, and the
    // next byte sends the old block out.
    if (p.size() <= room) {
      if (!p.empty()) std::memcpy(block_ + offset_, p.data(), p.size());
      offset_ += p.size();
      return n;
    }
    std::memcpy(block_ + offset_, p.data(), room);
    hashBlocks(h_, c_, 0, block_);
    offset_ = 0;
    p = p.subspan(room);
  }
  if (p.size() > blake2b::BlockSize) {
    // Whole blocks straight from the input, holding back the last one (full
    // or not) so that it can still become the final block.
    size_t whole = p.size() & ~(blake2b::BlockSize - 1);
    // From an empty buffer, 300 bytes compress 256 and keep 44, while 384 compress 256 and keep
    // 128.
    if (whole == p.size()) whole -= blake2b::BlockSize;
    hashBlocks(h_, c_, 0, p.first(whole));
    p = p.subspan(whole);
  }
  if (!p.empty()) std::memcpy(block_, p.data(), p.size());
  offset_ = p.size();
  return n;
}

std::vector<uint8_t> digest::Sum(std::vector<uint8_t> b) const {
  uint8_t last[blake2b::BlockSize] = {};
  std::memcpy(last, block_, offset_);
  // hashBlocks adds a whole block to the counter; the last block carries only
  // offset_ bytes of message.
  std::array<uint64_t, 2> c = c_;
  const uint64_t missing = blake2b::BlockSize - offset_;
  // Borrow from the high word; the addition in hashBlocks carries it back. An empty unkeyed
  // message makes c {2^64 - 128, 2^64 - 1}, which returns to {0, 0}.
  if (c[0] < missing) --c[1];
  c[0] -= missing;
  std::array<uint64_t, 8> h = h_;
  hashBlocks(h, c, ~uint64_t{0}, last);
  uint8_t out[blake2b::Size];
  for (size_t i = 0; i < h.size(); ++i) {
    for (size_t j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(h[i] >> (8 * j));
  }
  b.insert(b.end(), out, out + size_);
  return b;
}

// The layout is 3 magic bytes, 64 of h_, 16 of c_, the size at byte 83, 128 of block_ and the
// offset at byte 212.
std::pair<std::vector<uint8_t>, Error> digest::MarshalBinary() const {
  if (keyLen_ != 0) return {{}, ErrCannotMarshalMACs};
  std::vector<uint8_t> b(marshaledSize);
  uint8_t* p = b.data();
  std::memcpy(p, kMagic, kMagicLen);
  p += kMagicLen;
  for (uint64_t w : h_) {
    PutBE(p, w);
    p += 8;
  }
  for (uint64_t w : c_) {
    PutBE(p, w);
    p += 8;
  }
  *p++ = static_cast<uint8_t>(size_);
  std::memcpy(p, block_, blake2b::BlockSize);
  p += blake2b::BlockSize;
  *p = static_cast<uint8_t>(offset_);
  return {std::move(b), Error()};
}

Error digest::UnmarshalBinary(std::span<const uint8_t> b) {
  if (b.size() < kMagicLen || std::memcmp(b.data(), kMagic, kMagicLen) != 0) {
    return ErrInvalidStateIdentifier;
  }
  if (b.size() != marshaledSize) return ErrInvalidStateSize;
  const uint8_t* p = b.data() + kMagicLen;
  const uint8_t* fields = p + 8 * (h_.size() + c_.size());
  const size_t size = fields[0];
  const size_t offset = fields[1 + blake2b::BlockSize];
  // These checks come before the first member is written, so rejected input leaves the digest as
  // it was. An offset of 128 is valid, since a full block may be waiting.
  if (size < 1 || size > blake2b::Size || offset > blake2b::BlockSize) return ErrInvalidStateFields;
  for (auto& w : h_) {
    w = GetBE(p);
    p += 8;
  }
  for (auto& w : c_) {
    w = GetBE(p);
    p += 8;
  }
  size_ = size;
  std::memcpy(block_, fields + 1, blake2b::BlockSize);
  offset_ = offset;
  return Error();
}

}  // namespace state::crypto::blake2b
