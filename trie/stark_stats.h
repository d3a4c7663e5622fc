// Hash-input statistics: how much Keccak-256 work a block witness implies.
//
// StarkStatsBuilder mirrors the hash builder's operations but keeps only the
// length each pending reference takes in its parent (32 for a hash), and
// counts, per input length, the encodings that extensions, branches and
// account leaves would hash. Plain leaves and code only contribute their
// sizes to their parents. The full and the Hash variants behave the same.
//
// The statistics are for people; an operation that finds fewer entries than
// it consumes (a damaged witness) returns an error naming the operation and
// the stack size.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "trie/hashbuilder.h"
#include "trie/witness.h"

namespace state::trie {

class StarkStatsBuilder final : public structInfoReceiver {
 public:
  Error accountLeaf(int length, std::span<const uint8_t> keyHex, uint64_t storageSize,
                    const BigInt& balance, uint64_t nonce, uint64_t incarnation,
                    uint32_t fieldSet) override;
  Error accountLeafHash(int length, std::span<const uint8_t> keyHex, uint64_t storageSize,
                        const BigInt& balance, uint64_t nonce, uint64_t incarnation,
                        uint32_t fieldSet) override {
    return accountLeaf(length, keyHex, storageSize, balance, nonce, incarnation, fieldSet);
  }
  Error branch(uint16_t set) override;
  Error branchHash(uint16_t set) override { return branch(set); }
  Error extension(std::span<const uint8_t> key) override;
  Error extensionHash(std::span<const uint8_t> key) override { return extension(key); }
  Error hash(const common::Hash&) override {
    sizeStack.push_back(32);
    return Error();
  }
  Error leaf(int length, std::span<const uint8_t> keyHex,
             const rlphacks::RlpSerializable& value) override;
  Error leafHash(int length, std::span<const uint8_t> keyHex,
                 const rlphacks::RlpSerializable& value) override {
    return leaf(length, keyHex, value);
  }
  void code(std::span<const uint8_t>) { sizeStack.push_back(32); }
  void emptyRoot() { sizeStack.push_back(32); }

  // "%d\n" with the counter, then "%d %d\n" per input length, ascending.
  // Errors of out are not reported.
  void WriteHistogram(std::ostream& out) const;

  int keccakCounter = 0;
  // Input length -> computations of that length; kept ordered for the
  // histogram.
  std::map<int, int> perInputSize;
  std::vector<int> sizeStack;

 private:
  void count(int inputLength);
};

inline StarkStatsBuilder NewStarkStatsBuilder() { return StarkStatsBuilder(); }

// Replays the witness's operators on a StarkStatsBuilder and writes its
// histogram to out; trace prints the operators' words on standard output.
// Returns a builder error (a damaged witness) with nothing written.
Error StarkStats(const Witness& w, std::ostream& out, bool trace);

}  // namespace state::trie
