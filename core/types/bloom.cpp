/*
 * Sets and looks up the bits of items in the log bloom. Adding and testing both take their indexes
 * from bloomIndexes, so a lookup asks for exactly the bits that adding had set. The integer forms,
 * bloom9 and logsBloom, share bloomBits with them and give the same bits as a number. The Keccak
 * state is passed in so that one can serve many items; each use resets it first.
 */
#include "core/types/bloom.h"

#include "common/errors/panic.h"
#include "common/hexutil/hexutil.h"
#include "core/types/receipt.h"

namespace state::core::types {

namespace {

void checkLength(size_t n) {
  if (n > BloomByteLength) {
    common::errors::Fatalf("bloom bytes too big {} {}", BloomByteLength, n);
  }
}

// Bit 0 is the lowest bit of the last byte; bit 2047 is 0x80 in byte 255 - 255 = 0. Needs k <
// 2048, or the unsigned index wraps around.
void setBit(Bloom& b, unsigned k) { b[255 - k / 8] |= static_cast<uint8_t>(1u << (k % 8)); }

void addItem(Bloom& b, std::span<const uint8_t> item, crypto::keccak::Sponge& state) {
  for (unsigned k : bloomIndexes(item, state)) setBit(b, k);
}

// False is certain, true is not: the three bits may have been set by other items.
bool hasItem(const Bloom& b, std::span<const uint8_t> item) {
  crypto::keccak::Sponge state = crypto::keccak::NewKeccak256();
  for (unsigned k : bloomIndexes(item, state)) {
    if (!b.Bit(k)) return false;
  }
  return true;
}

}  // namespace

void Bloom::SetBytes(std::span<const uint8_t> b) {
  checkLength(b.size());
  FixedBytes::SetBytes(b);
}

void Bloom::Add(const BigInt& d) { AddBytes(d.Bytes()); }

void Bloom::AddBytes(std::span<const uint8_t> b) {
  crypto::keccak::Sponge state = crypto::keccak::NewKeccak256();
  addItem(*this, b, state);
}

bool Bloom::Test(const BigInt& test) const { return BloomLookup(*this, test); }

bool Bloom::TestBytes(std::span<const uint8_t> b) const { return hasItem(*this, b); }

std::string Bloom::MarshalText() const { return common::hexutil::Encode(View()); }

Error Bloom::UnmarshalText(std::string_view input) {
  return common::hexutil::UnmarshalFixedText("Bloom", input, std::span(data(), kLength));
}

Bloom BytesToBloom(std::span<const uint8_t> b) {
  Bloom bloom;
  bloom.SetBytes(b);
  return bloom;
}

std::array<unsigned, 3> bloomBits(std::span<const uint8_t, 6> out) {
  std::array<unsigned, 3> idx;
  for (size_t i = 0; i < 3; ++i) {
    // The mask is a remainder because 2048 is a power of two: 0x0800 gives 0, 0xffff gives 2047.
    idx[i] = ((unsigned{out[2 * i]} << 8) | out[2 * i + 1]) & (BloomBitLength - 1);
  }
  return idx;
}

std::array<unsigned, 3> bloomIndexes(std::span<const uint8_t> b, crypto::keccak::Sponge& state) {
  uint8_t out[6];
  // Without the reset, the previous item's input would still be in the state and change this hash.
  state.Reset();
  state.Write(b);
  state.Read(out);
  return bloomBits(out);
}

BigInt bloom9(std::span<const uint8_t> b, std::span<uint8_t, 6> buf,
              crypto::keccak::Sponge& state) {
  state.Reset();
  state.Write(b);
  state.Read(buf);
  BigInt r;
  // Equal indexes merge in the OR, so fewer than three bits may be set.
  for (unsigned k : bloomBits(buf)) r = r | BigInt(1).Lsh(k);
  return r;
}

BigInt Bloom9(std::span<const uint8_t> b) {
  uint8_t buf[6];
  crypto::keccak::Sponge state = crypto::keccak::NewKeccak256();
  return bloom9(b, buf, state);
}

BigInt logsBloom(const std::vector<std::shared_ptr<Log>>& logs, std::span<uint8_t, 6> buf,
                 crypto::keccak::Sponge& state) {
  BigInt r;
  for (const auto& log : logs) {
    r = r | bloom9(log->Address.View(), buf, state);
    for (const auto& topic : log->Topics) r = r | bloom9(topic.View(), buf, state);
  }
  return r;
}

// The bits go straight into the bloom's bytes: the same bits as the OR of
// logsBloom over the receipts, without an integer per item.
Bloom CreateBloom(std::span<const std::shared_ptr<Receipt>> receipts) {
  Bloom bloom;
  crypto::keccak::Sponge state = crypto::keccak::NewKeccak256();
  // Receipts and logs are dereferenced without a check, so no pointer may be null.
  for (const auto& r : receipts) {
    for (const auto& log : r->Logs) {
      addItem(bloom, log->Address.View(), state);
      for (const auto& topic : log->Topics) addItem(bloom, topic.View(), state);
    }
  }
  return bloom;
}

bool BloomLookup(const Bloom& bin, const BigInt& item) { return hasItem(bin, item.Bytes()); }

}  // namespace state::core::types
