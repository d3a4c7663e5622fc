// Fuzz target: arbitrary bytes read as a block, a header, a stored body and
// a stored receipt list. Each either decodes or fails with the codec's
// error; an accepted block, header or body re-encodes to the same bytes, and
// a decoded block's size is its length.
#include <cstdlib>
#include <span>
#include <vector>

#include "core/types/block.h"
#include "core/types/derive_sha.h"

using namespace state::core::types;

namespace {

template <class T>
void RoundTrip(std::span<const uint8_t> input, const T& v) {
  auto [enc, err] = state::rlp::EncodeToBytes(v);
  if (err || enc.size() != input.size() || !std::equal(enc.begin(), enc.end(), input.begin())) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);

  Block block;
  if (!state::rlp::DecodeBytes(input, &block)) {
    RoundTrip(input, block);
    if (block.Size().value != static_cast<double>(size)) abort();
    (void)block.Hash();
    (void)DeriveSha(block.Transactions());
    (void)CalcUncleHash(block.Uncles());
    (void)block.SanityCheck();
  }

  Header header;
  if (!state::rlp::DecodeBytes(input, &header)) RoundTrip(input, header);

  Body body;
  if (!state::rlp::DecodeBytes(input, &body)) {
    RoundTrip(input, body);
    body.SendersToTxs();
  }

  std::vector<ReceiptForStorage> receipts;
  if (!state::rlp::DecodeBytes(input, &receipts)) {
    Receipts rs;
    for (auto& r : receipts) rs.push_back(r.receipt());
    (void)DeriveSha(rs);
    (void)CreateBloom(rs);
  }
  return 0;
}
