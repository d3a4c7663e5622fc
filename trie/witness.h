// Block witnesses: the part of the state trie a block touched, written as a
// program for a stack machine (a version byte, then operators).
//
// The serialised form is external (witness databases, statistics files), so
// it is fixed byte for byte: docs/witness-format.md gives its grammar, the
// operators and their stack effects, and a worked example; see
// witness_operators.h for the operators and witness_key.h for the key packing. Several witnesses in one record are
// separated by OpNewTrie (0xBB): witness, 0xBB, ..., witness, no 0xBB after
// the last. NewWitnessFromReader called repeatedly on one reader returns them
// in order.
//
// Both directions stream through the given writer and reader; nothing holds a
// copy of the whole serialised witness. Thread-compatible.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/io/io.h"
#include "trie/witness_marshaller.h"
#include "trie/witness_operators.h"
#include "trie/witness_stats.h"

namespace state::trie {

inline constexpr uint8_t WitnessVersion = 1;

struct WitnessHeader {
  uint8_t Version = WitnessVersion;

  // The version byte, in the column "structure".
  Error WriteTo(OperatorMarshaller& m) const;
  // One read of one byte: the reader's error unchanged (ErrEOF on empty
  // input), ErrCouldNotReadByte when it gave nothing, and "unexpected witness
  // version: expected 1, got N" for another version.
  Error LoadFrom(common::io::Reader& input);
  bool operator==(const WitnessHeader&) const = default;
};

struct Witness {
  WitnessHeader Header;
  std::vector<WitnessOperator> Operators;

  // Writes the header and every operator to out and returns the byte counts.
  // The first error of out ends the writing and is returned with no
  // statistics; out then holds a truncated witness.
  std::pair<BlockWitnessStats, Error> WriteTo(common::io::Writer& out) const;

  // One line of text on out for every difference from w2, in operator order
  // (see witness_diff.cpp for the lines); equal witnesses write nothing.
  // Errors of out are ignored.
  void WriteDiff(const Witness& w2, std::ostream& out) const;

  bool operator==(const Witness&) const = default;
};

// Writes ws one after another with OpNewTrie between two, the stream that
// repeated NewWitnessFromReader calls take apart; the first error of out is
// returned.
Error WriteWitnesses(std::span<const Witness> ws, common::io::Writer& out);

// Reads one witness: the header, then operators until the end of input (not
// an error) or OpNewTrie (consumed, so input stands at the next witness's
// version byte). Errors: the header's, "unexpected opcode while reading
// witness: %x" for a byte that is no opcode, the reader's and the decoder's
// errors unchanged (an end of input inside an operator's fields is one). With
// trace set, prints "read op <type> -> <fields>" per operator and
// "end of read ***** " at the end on standard output.
std::pair<Witness, Error> NewWitnessFromReader(common::io::Reader& input, bool trace);

}  // namespace state::trie
