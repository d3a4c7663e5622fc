// Fuzz target: arbitrary bytes decode to a transaction or fail with the
// codec's error; an accepted transaction re-encodes to the same bytes, its
// decoded size is its length, and every signer either recovers a sender or
// reports one of its errors.
#include <cstdlib>
#include <span>
#include <vector>

#include "core/types/transaction_signing.h"

using namespace state::core::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  Transaction tx;
  if (state::rlp::DecodeBytes(input, &tx)) return 0;
  auto [enc, err] = state::rlp::EncodeToBytes(tx);
  if (err || enc.size() != size || !std::equal(enc.begin(), enc.end(), input.begin())) abort();
  if (tx.Size().value != static_cast<double>(size)) abort();

  static const FrontierSigner frontier;
  static const HomesteadSigner homestead;
  static const EIP155Signer chain1(1);
  const Signer* signers[] = {&frontier, &homestead, &chain1, nullptr};
  // The chain the transaction claims, when it claims one that fits.
  EIP155Signer own(tx.Protected() ? tx.ChainId() : BigInt());
  signers[3] = &own;
  for (const Signer* s : signers) {
    auto [from, serr] = s->Sender(tx);
    if (serr && from != state::common::Address()) abort();
    auto [msg, merr] = tx.AsMessage(*s);
    (void)msg;
    (void)merr;
  }
  return 0;
}
