// The writer and reader that witness operators serialise themselves through.
//
// Opcodes, the account flags byte and the 32 bytes of a hash are raw bytes;
// every other field is one CBOR item. The marshaller counts each byte in the
// column current when it reaches the destination (also when the destination
// fails); the CBOR encoder hands it every item whole, so an item never spills
// into the next field's column. The unmarshaller reads raw bytes straight
// from its reader and CBOR items through a decoder that consumes exactly one
// item and never reads ahead, so the two interleave.
//
// Thread-compatible: one marshaller or unmarshaller per witness, one thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/cbor/codec.h"
#include "common/errors/error.h"
#include "common/io/io.h"
#include "common/types.h"
#include "trie/witness_stats.h"

namespace state::trie {

using common::errors::Error;
using OperatorKindCode = uint8_t;

class OperatorMarshaller final : public common::io::Writer {
 public:
  // Writes to w, which must outlive the marshaller.
  explicit OperatorMarshaller(common::io::Writer& w);
  OperatorMarshaller(const OperatorMarshaller&) = delete;
  OperatorMarshaller& operator=(const OperatorMarshaller&) = delete;

  // Passes bytes to the destination and counts what it reports written in
  // the current column and the total; returns the destination's result.
  std::pair<size_t, Error> Write(std::span<const uint8_t> bytes) override;

  // Column "structure", one raw byte.
  Error WriteOpCode(OperatorKindCode code);
  // Column "leaf_keys", the packed key as a CBOR byte string.
  Error WriteKey(std::span<const uint8_t> nibbles);
  // Column "leaf_values": one raw byte; a CBOR unsigned integer; a CBOR byte
  // string (null when absent).
  Error WriteByteValue(uint8_t b);
  Error WriteUint64Value(uint64_t v);
  Error WriteByteArrayValue(std::span<const uint8_t> b);
  Error WriteByteArrayValue(const std::optional<std::vector<uint8_t>>& b);
  // Column "codes", a CBOR byte string.
  Error WriteCode(std::span<const uint8_t> code);
  // Column "hashes", the 32 bytes raw.
  Error WriteHash(const common::Hash& h);

  // Sets the column the next bytes count in.
  OperatorMarshaller& WithColumn(StatsColumn c) {
    currentColumn_ = c;
    return *this;
  }
  // The CBOR encoder writing into this marshaller.
  common::cbor::Encoder& Encoder() { return encoder_; }
  BlockWitnessStats GetStats() const { return BlockWitnessStats(total_, stats_); }

 private:
  struct CountingSink final : common::cbor::Sink {
    OperatorMarshaller* m;
    Error Write(std::span<const uint8_t> bytes) override { return m->Write(bytes).second; }
  };
  Error WriteRaw(StatsColumn c, std::span<const uint8_t> bytes) {
    currentColumn_ = c;
    return Write(bytes).second;
  }

  StatsColumn currentColumn_ = StatsColumn::kStructure;
  CountingSink sink_;
  common::cbor::Encoder encoder_;
  common::io::Writer* w_;
  std::array<uint64_t, kStatsColumns> stats_{};
  uint64_t total_ = 0;
};

inline constexpr common::errors::FixedError ErrCouldNotReadByte{
    "could not read a byte from a reader"};

class OperatorUnmarshaller {
 public:
  // Reads from reader, which must outlive the unmarshaller.
  explicit OperatorUnmarshaller(common::io::Reader& reader);
  OperatorUnmarshaller(const OperatorUnmarshaller&) = delete;
  OperatorUnmarshaller& operator=(const OperatorUnmarshaller&) = delete;

  // One read of one byte: the reader's error unchanged, or
  // ErrCouldNotReadByte when it gave nothing and no error.
  std::pair<uint8_t, Error> ReadByte();
  // 32 bytes: the reader's error unchanged when it fails at once, else
  // "error while reading hash from input. expected to read 32 bytes, read
  // only N" when the input ends (or a read returns nothing) before all 32.
  std::pair<common::Hash, Error> ReadHash();
  // One CBOR byte string; null gives nullopt.
  std::pair<std::optional<std::vector<uint8_t>>, Error> ReadByteArray();
  // The same into a buffer of the unmarshaller, valid until its next read
  // (null gives the empty view): for fields kept in another form.
  std::pair<std::span<const uint8_t>, Error> ReadByteArrayView();
  // One CBOR byte string, unpacked as a key (null gives no nibbles).
  std::pair<std::vector<uint8_t>, Error> ReadKey();
  std::pair<uint32_t, Error> ReadUint32() { return decoder_.DecodeUint32(); }
  std::pair<uint64_t, Error> ReadUInt64() { return decoder_.DecodeUint(); }

  common::io::Reader& Reader() { return *reader_; }

 private:
  // One read of the raw input; in-memory input without a virtual call.
  std::pair<size_t, Error> ReadRaw(std::span<uint8_t> out) {
    return span_ ? span_->Read(out) : reader_->Read(out);
  }

  common::io::Reader* reader_;
  common::io::SpanReader* span_;
  common::cbor::ExactSource source_;
  common::cbor::Decoder decoder_;
  std::vector<uint8_t> scratch_;  // packed keys and balances, reused
};

}  // namespace state::trie
