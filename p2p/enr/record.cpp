// Reading, changing and signing records. The wire form is parsed in
// record_codec.cpp.
#include "p2p/enr/record.h"

#include <algorithm>

#include "p2p/enr/items.h"

namespace state::p2p::enr {

// A stored encoding still holds the old number, so the record counts as unsigned until SetSig
// builds a new one.
void Record::SetSeq(uint64_t s) {
  seq_ = s;
  signed_ = false;
}

// A binary search, which relies on the pairs being sorted by key. The view points into the block
// and lasts only as long as some record holds that block.
std::optional<std::span<const uint8_t>> Record::Find(std::string_view key) const {
  if (!block_) return std::nullopt;
  const Block& b = *block_;
  auto it = std::lower_bound(b.pairs.begin(), b.pairs.end(), key,
                             [&](const Pair& p, std::string_view k) { return b.Key(p) < k; });
  if (it == b.pairs.end() || b.Key(*it) != key) return std::nullopt;
  return std::span<const uint8_t>(b.buf).subspan(it->value, it->valueLen);
}

// Builds a new block instead of changing the old one, which copies of the record may share. The
// new block holds only the pairs, in key order; value must already be RLP, as it is copied in
// unchecked.
void Record::SetValue(std::string_view key, std::span<const uint8_t> value) {
  auto next = std::make_shared<Block>();
  const Block* old = block_.get();
  size_t n = old ? old->pairs.size() : 0;
  size_t at = 0;
  if (old) {
    auto it = std::lower_bound(old->pairs.begin(), old->pairs.end(), key,
                               [&](const Pair& p, std::string_view k) { return old->Key(p) < k; });
    at = static_cast<size_t>(it - old->pairs.begin());
  }
  bool replace = at < n && old->Key(old->pairs[at]) == key;
  next->buf.reserve((old ? old->Pairs().size() : 0) + key.size() + value.size() + 9);
  next->pairs.reserve(n + (replace ? 0 : 1));
  // Copies the old pairs [from, to) with their encodings.
  auto copy = [&](size_t from, size_t to) {
    // With no old block, n and at are both 0, so both calls return here before old is used.
    if (from >= to) return;
    size_t begin = old->pairs[from].start;
    size_t end = to < n ? old->pairs[to].start : old->buf.size();
    size_t base = next->buf.size();
    next->buf.insert(next->buf.end(), old->buf.begin() + begin, old->buf.begin() + end);
    for (size_t i = from; i < to; ++i) {
      Pair p = old->pairs[i];
      // Offsets move from the old buffer to the new one: with begin 110 and base 14, a value at
      // 115 lands at 19.
      p.start = p.start - begin + base;
      p.key = p.key - begin + base;
      p.value = p.value - begin + base;
      next->pairs.push_back(p);
    }
  };
  copy(0, at);
  Pair p;
  p.start = next->buf.size();
  p.key = p.start + items::AppendString(next->buf, key);
  p.keyLen = key.size();
  p.value = next->buf.size();
  p.valueLen = value.size();
  next->buf.insert(next->buf.end(), value.begin(), value.end());
  next->pairs.push_back(p);
  copy(replace ? at + 1 : at, n);
  // Only the first change after signing raises the number: signed at 5, two calls to SetValue give
  // 6.
  if (signed_) ++seq_;
  signed_ = false;
  block_ = std::move(next);
}

std::optional<std::span<const uint8_t>> Record::SignatureView() const {
  if (!signed_) return std::nullopt;
  return std::span<const uint8_t>(block_->buf).subspan(block_->sigAt, block_->sigLen);
}

std::optional<std::vector<uint8_t>> Record::Signature() const {
  auto v = SignatureView();
  if (!v) return std::nullopt;
  return std::vector<uint8_t>(v->begin(), v->end());
}

std::string Record::IdentityScheme() const {
  ID id;
  if (Load(id)) return {};
  return std::move(id.value);
}

Error Record::VerifySignature(const enr::IdentityScheme& s) const {
  auto sig = SignatureView();
  return s.Verify(*this, sig ? *sig : std::span<const uint8_t>());
}

Error Record::SetSig(const enr::IdentityScheme* s, std::optional<std::span<const uint8_t>> sig) {
  if (s != nullptr && !sig) {
    common::errors::Fatal("enr: invalid call to SetSig with nil signature but non-nil scheme");
  }
  if (s == nullptr && sig) {
    common::errors::Fatal("enr: invalid call to SetSig with non-nil signature but nil scheme");
  }
  if (s == nullptr) {
    signed_ = false;
    return Error();
  }
  // Verified before anything changes, so a refused signature leaves the record as it was.
  if (Error err = s->Verify(*this, *sig)) return err;

  items::UintItem seq(seq_);
  std::span<const uint8_t> pairs = block_ ? block_->Pairs() : std::span<const uint8_t>();
  size_t sigHead = items::StringHeadSize(*sig);
  size_t payload = sigHead + sig->size() + seq.size() + pairs.size();
  // The limit counts the list header too: a payload of 297 bytes has a 3-byte header and just
  // fits, 298 does not.
  if (rlp::ListSize(payload) > SizeLimit) return errTooBig;

  auto next = std::make_shared<Block>();
  std::vector<uint8_t>& buf = next->buf;
  buf.reserve(rlp::ListSize(payload));
  items::AppendListHead(buf, payload);
  next->sigAt = buf.size() + items::AppendString(buf, *sig);
  next->sigLen = sig->size();
  buf.insert(buf.end(), seq.bytes().begin(), seq.bytes().end());
  next->pairsAt = buf.size();
  buf.insert(buf.end(), pairs.begin(), pairs.end());
  if (block_) {
    next->pairs = block_->pairs;
    size_t from = block_->pairsAt;
    for (Pair& p : next->pairs) {
      p.start = p.start - from + next->pairsAt;
      p.key = p.key - from + next->pairsAt;
      p.value = p.value - from + next->pairsAt;
    }
  }
  // Replaced only now, since pairs, and perhaps sig, point into the old block while the new one is
  // filled.
  block_ = std::move(next);
  signed_ = true;
  return Error();
}

// The signature is left out, so this works on an unsigned record too; each key and each value
// becomes an item of its own, header included.
void Record::AppendElements(std::vector<rlp::RawValue>& list) const {
  items::UintItem seq(seq_);
  list.emplace_back(seq.bytes().begin(), seq.bytes().end());
  if (!block_) return;
  const std::vector<uint8_t>& buf = block_->buf;
  for (const Pair& p : block_->pairs) {
    list.emplace_back(buf.begin() + p.start, buf.begin() + p.value);
    list.emplace_back(buf.begin() + p.value, buf.begin() + p.value + p.valueLen);
  }
}

// Writes the list of number and pairs without the signature. With number 0 and no pairs that is
// 0xC1 0x80.
Error Record::EncodeContent(rlp::Writer& w) const {
  items::UintItem seq(seq_);
  std::span<const uint8_t> pairs = block_ ? block_->Pairs() : std::span<const uint8_t>();
  uint8_t head[9];
  unsigned h = rlp::PutHead(head, 0xC0, 0xF7, seq.size() + pairs.size());
  for (std::span<const uint8_t> piece : {std::span<const uint8_t>(head, h), seq.bytes(), pairs}) {
    if (piece.empty()) continue;
    if (Error err = w.Write(piece).second) return err;
  }
  return Error();
}

Error Record::EncodeRLP(rlp::Writer& w) const {
  if (!signed_) return errEncodeUnsigned;
  // A signed record has its full encoding ready in the block, so the bytes go out as they are.
  return w.Write(block_->buf).second;
}

}  // namespace state::p2p::enr
