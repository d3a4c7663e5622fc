#include "trie/rlphacks/bytes.h"

namespace state::trie::rlphacks {

size_t RlpSerializableBytes::Len(std::span<const uint8_t> b) {
  if (WrittenBare(b)) return b.size();
  size_t inner = ByteArrayPrefixLen(b.size());
  // The outer prefix covers the inner one too: 55 bytes need a 1-byte inner prefix, and that
  // 56-byte payload needs 2 more, 58 in total.
  return ByteArrayPrefixLen(inner + b.size()) + inner + b.size();
}

size_t RlpEncodedBytes::Len(std::span<const uint8_t> b) {
  if (WrittenBare(b)) return b.size();
  return ByteArrayPrefixLen(b.size()) + b.size();
}

Error RlpSerializableBytes::ToDoubleRLP(rlp::Writer& w, uint8_t* prefix) const {
  return encodeBytesAsRlpToWriter(b_, w, generateByteArrayLenDouble, prefix);
}

Error RlpEncodedBytes::ToDoubleRLP(rlp::Writer& w, uint8_t* prefix) const {
  return encodeBytesAsRlpToWriter(b_, w, generateByteArrayLen, prefix);
}

Error encodeBytesAsRlpToWriter(std::span<const uint8_t> source, rlp::Writer& w, PrefixGenerator gen,
                               uint8_t* prefix) {
  if (!WrittenBare(source)) {
    size_t n = gen(prefix, 0, source.size());
    if (auto [_, err] = w.Write({prefix, n}); err) return err;
  }
  if (source.empty()) return Error();
  return w.Write(source).second;
}

std::pair<size_t, Error> EncodeByteArrayAsRlp(std::span<const uint8_t> raw, rlp::Writer& w,
                                              uint8_t* prefix) {
  size_t n = 0;
  // An empty string takes this branch, and the size test keeps raw[0] from being read.
  if (raw.size() != 1 || raw[0] >= 0x80) {
    n = generateByteArrayLen(prefix, 0, raw.size());
    if (auto [written, err] = w.Write({prefix, n}); err) return {written, err};
  }
  if (raw.empty()) return {n, Error()};
  auto [written, err] = w.Write(raw);
  return {n + written, err};
}

}  // namespace state::trie::rlphacks
