// Counting writes and exact reads of witness fields.
#include "trie/witness_marshaller.h"

#include "trie/witness_key.h"

namespace state::trie {

// Serialises operator fields to a writer while counting bytes per column, and reads them back. On
// the way out raw fields reach Write through WriteRaw, and CBOR fields through the encoder and its
// sink, so both kinds are counted in one place. The field methods therefore pick their column
// before any byte moves. On the way in, raw reads and the decoder draw on the same reader, so
// fields must be read in the order they were written.
std::string_view ColumnName(StatsColumn c) {
  static constexpr std::string_view kNames[kStatsColumns] = {"structure", "leaf_keys",
                                                             "leaf_values", "codes", "hashes"};
  // The enum value is the index, so the names must stay in the order of StatsColumn.
  return kNames[static_cast<size_t>(c)];
}

OperatorMarshaller::OperatorMarshaller(common::io::Writer& w)
    : sink_{}, encoder_(sink_), w_(&w) {
  // The encoder was built on a sink whose m was still null; nothing may be encoded before this
  // line.
  sink_.m = this;
}

std::pair<size_t, Error> OperatorMarshaller::Write(std::span<const uint8_t> bytes) {
  auto res = w_->Write(bytes);
  total_ += res.first;
  stats_[static_cast<size_t>(currentColumn_)] += res.first;
  return res;
}

Error OperatorMarshaller::WriteOpCode(OperatorKindCode code) {
  return WriteRaw(StatsColumn::kStructure, std::span<const uint8_t>(&code, 1));
}

Error OperatorMarshaller::WriteKey(std::span<const uint8_t> nibbles) {
  currentColumn_ = StatsColumn::kLeafKeys;
  const size_t n = PackedKeySize(nibbles);
  // Holds a packed key of up to 158 nibbles, 1 + 158 / 2 = 80 bytes; a longer one takes the heap
  // path below.
  uint8_t small[80];
  if (n <= sizeof small) {
    PackKey(nibbles, small);
    return encoder_.EncodeBytes(std::span<const uint8_t>(small, n));
  }
  std::vector<uint8_t> packed(n);
  PackKey(nibbles, packed.data());
  return encoder_.EncodeBytes(packed);
}

Error OperatorMarshaller::WriteByteValue(uint8_t b) {
  return WriteRaw(StatsColumn::kLeafValues, std::span<const uint8_t>(&b, 1));
}

Error OperatorMarshaller::WriteUint64Value(uint64_t v) {
  currentColumn_ = StatsColumn::kLeafValues;
  return encoder_.EncodeUint(v);
}

Error OperatorMarshaller::WriteByteArrayValue(std::span<const uint8_t> b) {
  currentColumn_ = StatsColumn::kLeafValues;
  return encoder_.EncodeBytes(b);
}

Error OperatorMarshaller::WriteByteArrayValue(const std::optional<std::vector<uint8_t>>& b) {
  currentColumn_ = StatsColumn::kLeafValues;
  return encoder_.EncodeBytesOrNull(b);
}

Error OperatorMarshaller::WriteCode(std::span<const uint8_t> code) {
  currentColumn_ = StatsColumn::kCodes;
  return encoder_.EncodeBytes(code);
}

Error OperatorMarshaller::WriteHash(const common::Hash& h) {
  return WriteRaw(StatsColumn::kHashes, h.View());
}

// span_ stays null for a reader that is not a SpanReader, and ReadRaw then makes the virtual call.
OperatorUnmarshaller::OperatorUnmarshaller(common::io::Reader& reader)
    : reader_(&reader),
      span_(dynamic_cast<common::io::SpanReader*>(&reader)),
      source_(reader),
      decoder_(source_) {}

std::pair<uint8_t, Error> OperatorUnmarshaller::ReadByte() {
  uint8_t b = 0;
  auto [n, err] = ReadRaw(std::span<uint8_t>(&b, 1));
  if (err) return {0, err};
  if (n == 0) return {0, ErrCouldNotReadByte};
  return {b, Error()};
}

std::pair<common::Hash, Error> OperatorUnmarshaller::ReadHash() {
  common::Hash h;
  std::span<uint8_t> out(h.data(), common::Hash::kLength);
  // A stream may hand the 32 bytes over in pieces: only its end makes them
  // short. Reading on past a short piece changes nothing for in-memory input,
  // which gives everything it has at once.
  size_t got = 0;
  while (got < out.size()) {
    auto [n, err] = ReadRaw(out.subspan(got));
    got += n;
    // Bytes that came with the error are already counted, so an end of input that arrives with the
    // last piece still completes the hash. After 20 bytes and then the end, the loop stops and the
    // message below says 20.
    if (err && (got == 0 || !common::errors::Is(err, common::io::ErrEOF))) {
      return {common::Hash(), err};
    }
    if (err || n == 0) break;
  }
  if (got != out.size()) {
    return {common::Hash(),
            common::errors::Errorf(
                "error while reading hash from input. expected to read {} bytes, read only {}",
                common::Hash::kLength, got)};
  }
  return {h, Error()};
}

std::pair<std::optional<std::vector<uint8_t>>, Error> OperatorUnmarshaller::ReadByteArray() {
  return decoder_.DecodeBytes();
}

std::pair<std::span<const uint8_t>, Error> OperatorUnmarshaller::ReadByteArrayView() {
  auto [present, err] = decoder_.DecodeBytesInto(scratch_);
  (void)present;
  if (err) return {{}, err};
  return {scratch_, Error()};
}

std::pair<std::vector<uint8_t>, Error> OperatorUnmarshaller::ReadKey() {
  auto [present, err] = decoder_.DecodeBytesInto(scratch_);
  if (err) return {{}, err};
  (void)present;  // null unpacks like the empty string: no nibbles
  // The key is unpacked into a vector of its own, so it outlives the next use of scratch_.
  return {keyBytesToNibbles(scratch_), Error()};
}

}  // namespace state::trie
