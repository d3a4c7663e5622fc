// The record's wire form: reading one record from a stream and parsing the
// bytes of a signed record in place.
#include "p2p/enr/items.h"
#include "p2p/enr/record.h"

namespace state::p2p::enr {

namespace items {

// The caller must pass pos < end <= b.size(), because the header byte is read before any check. On
// success the content lies wholly within [pos, end); on failure the item may be half written.
Error ReadItem(std::span<const uint8_t> b, size_t pos, size_t end, Item& it) {
  uint8_t c = b[pos];
  if (c < 0x80) {
    it = Item{rlp::Kind::Byte, pos, 1};
    return Error();
  }
  bool list = c >= 0xC0;
  unsigned base = list ? 0xC0 : 0x80;
  it.kind = list ? rlp::Kind::List : rlp::Kind::String;
  if (c < base + 56) {
    it.content = pos + 1;
    it.size = c - base;
  } else {
    // The header 0xb8 gives n = 0xb8 - 0xb7 = 1, and no header gives more than 8, so the size fits
    // 64 bits. Checking n against end first keeps the reads below inside the enclosing list.
    size_t n = c - (base + 55);
    if (n > end - pos - 1) return rlp::ErrElemTooLarge;
    if (b[pos + 1] == 0) return rlp::ErrCanonSize;
    uint64_t size = 0;
    for (size_t i = 1; i <= n; ++i) size = (size << 8) | b[pos + i];
    if (size < 56) return rlp::ErrCanonSize;
    it.content = pos + 1 + n;
    it.size = size;
  }
  // Comparing with the room left, instead of adding size to content, keeps a size near 2^64 from
  // wrapping past the check.
  if (it.size > end - it.content) return rlp::ErrElemTooLarge;
  return Error();
}

Error CheckString(std::span<const uint8_t> b, const Item& it) {
  if (it.kind == rlp::Kind::List) return rlp::ErrExpectedString;
  // A single byte below 0x80 must stand for itself, so 0x81 0x61 is refused where a bare 0x61 is
  // accepted.
  if (it.kind == rlp::Kind::String && it.size == 1 && b[it.content] < 0x80) {
    return rlp::ErrCanonSize;
  }
  return Error();
}

Error ReadUint(std::span<const uint8_t> b, const Item& it, uint64_t& v) {
  switch (it.kind) {
    case rlp::Kind::Byte:
      if (b[it.content] == 0) return rlp::ErrCanonInt;
      v = b[it.content];
      return Error();
    case rlp::Kind::String: {
      if (it.size > 8) return rlp::ErrUintOverflow;
      // The bytes 00 01 fail here for their leading zero, while 0x81 0x05 fails on the next line
      // for its needless header. A string of size 0 passes both and reads as 0.
      if (it.size >= 2 && b[it.content] == 0) return rlp::ErrCanonInt;
      if (it.size == 1 && b[it.content] < 0x80) return rlp::ErrCanonSize;
      uint64_t x = 0;
      for (size_t i = 0; i < it.size; ++i) x = (x << 8) | b[it.content + i];
      v = x;
      return Error();
    }
    default:
      return rlp::ErrExpectedString;
  }
}

}  // namespace items

Error Record::ParseSigned(Block& blk, uint64_t& seq) {
  std::span<const uint8_t> b = blk.buf;
  items::Item it;
  if (Error err = items::ReadItem(b, 0, b.size(), it)) return err;
  if (it.kind != rlp::Kind::List) return rlp::ErrExpectedList;
  size_t pos = it.content, end = it.end();

  if (pos == end) return rlp::EOL;
  if (Error err = items::ReadItem(b, pos, end, it)) return err;
  if (Error err = items::CheckString(b, it)) return err;
  blk.sigAt = it.content;
  blk.sigLen = it.size;
  pos = it.end();

  if (pos == end) return rlp::EOL;
  if (Error err = items::ReadItem(b, pos, end, it)) return err;
  if (Error err = items::ReadUint(b, it, seq)) return err;
  pos = it.end();

  blk.pairsAt = pos;
  blk.pairs.reserve(8);  // records seldom hold more
  while (pos < end) {
    Pair p;
    p.start = pos;
    if (Error err = items::ReadItem(b, pos, end, it)) return err;
    if (Error err = items::CheckString(b, it)) return err;
    p.key = it.content;
    p.keyLen = it.size;
    pos = it.end();
    if (pos == end) return errIncompletePair;
    if (Error err = items::ReadItem(b, pos, end, it)) return err;
    p.value = pos;
    p.valueLen = it.end() - pos;
    pos = it.end();
    // The previous key alone is enough to compare with, since the keys before it already ascend
    // strictly. The value has been read by now, so a malformed value is reported ahead of a bad
    // key order.
    if (!blk.pairs.empty()) {
      std::string_view prev = blk.Key(blk.pairs.back()), key = blk.Key(p);
      if (key == prev) return errDuplicateKey;
      if (key < prev) return errNotSorted;
    }
    blk.pairs.push_back(p);
  }
  return Error();
}

Error Record::DecodeRLP(rlp::Stream& s) {
  auto [raw, err] = s.Raw();
  if (err) return err;
  if (raw.size() > SizeLimit) return errTooBig;
  // Parsing fills a new block and a local seq, and the members are assigned only once it succeeds,
  // so an early return leaves the record as it was.
  auto blk = std::make_shared<Block>();
  blk->buf = std::move(raw);
  uint64_t seq = 0;
  if (Error perr = ParseSigned(*blk, seq)) return perr;
  seq_ = seq;
  block_ = std::move(blk);
  signed_ = true;
  return Error();
}

}  // namespace state::p2p::enr
