/*
 * Builds the engine's five fixed values on the heap at start-up and hands out references into that
 * single object. Init has to run before an accessor is called, because the accessors dereference
 * the pointer without checking it.
 */
#include "consensus/clique/clique.h"

#include "common/hexutil/hexutil.h"
#include "core/types/block.h"

namespace state::consensus::clique {

namespace {

// Made once and never destroyed: readers may run until exit.
struct Values {
  std::vector<uint8_t> nonceAuthVote;
  std::vector<uint8_t> nonceDropVote;
  common::Hash uncleHash;
  common::math::BigInt diffInTurn;
  common::math::BigInt diffNoTurn;
};
const Values* values = nullptr;

}  // namespace

const std::vector<uint8_t>& nonceAuthVote() { return values->nonceAuthVote; }
const std::vector<uint8_t>& nonceDropVote() { return values->nonceDropVote; }
const common::Hash& uncleHash() { return values->uncleHash; }
const common::math::BigInt& diffInTurn() { return values->diffInTurn; }
const common::math::BigInt& diffNoTurn() { return values->diffNoTurn; }

void Init() {
  // A repeated call keeps the existing object, so references already handed out stay valid.
  if (values != nullptr) return;
  values = new Values{
      common::hexutil::MustDecode("0xffffffffffffffff"),
      common::hexutil::MustDecode("0x0000000000000000"),
      core::types::CalcUncleHash({}),
      common::math::BigInt(2),
      common::math::BigInt(1),
  };
}

}  // namespace state::consensus::clique
