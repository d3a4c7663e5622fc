// Test support around the sample chain: its files in the checkout and its
// blocks as RLP, for the tests that run the tool on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/state/sample/sample.h"
#include "rlp/encode.h"

namespace state::cmd::state::sample {

inline const std::string kSampleGenesis = STATE_SOURCE_DIR "/cmd/state/sample/genesis.json";
inline const std::string kSampleExport = STATE_SOURCE_DIR "/cmd/state/sample/export.rlp.gz";

// The sample chain, made once.
inline const Sample& TheSample() {
  static Sample* s = new Sample(MakeSample());
  return *s;
}

// The sample's blocks, the genesis first, each as its RLP.
inline const std::vector<std::vector<uint8_t>>& SampleBlocks() {
  static auto* blocks = [] {
    auto* out = new std::vector<std::vector<uint8_t>>();
    out->push_back(rlp::EncodeToBytes(*TheSample().maker->Genesis()).first);
    for (const auto& b : TheSample().blocks) out->push_back(rlp::EncodeToBytes(*b).first);
    return out;
  }();
  return *blocks;
}

// Blocks from..to (0 is the genesis) as the bytes of an export file, the
// last one short by cut bytes.
inline std::string ExportBytes(size_t from, size_t to, size_t cut = 0) {
  std::string out;
  for (size_t i = from; i <= to; ++i) {
    const std::vector<uint8_t>& b = SampleBlocks()[i];
    out.append(b.begin(), b.end() - static_cast<std::ptrdiff_t>(i == to ? cut : 0));
  }
  return out;
}

}  // namespace state::cmd::state::sample
