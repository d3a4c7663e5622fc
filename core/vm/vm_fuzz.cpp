// Random code with random gas through a call on a small state, under one of
// the seven forks' instruction sets (or the test table), once through the
// traced loop and once through the fast loop. Every run ends in a result or
// a machine error; the gas left never exceeds the gas given, a frame's gas
// never rises between its steps, the stack never holds more than 1024 items,
// and both loops end with the same result, gas and state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/u256/convert.h"
#include "core/vm/contracts_testing.h"
#include "core/vm/stack.h"
#include "core/vm/vm_testing.h"

namespace {

using namespace state::core::vm;
using state::common::Address;
using testing::kOrigin;
using testing::kOther;
using testing::kSelf;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Gas by frame depth, checked at every step.
class GasWatch final : public testing::NopTracer {
 public:
  Error CaptureFault(EVM&, uint64_t, OpCode, uint64_t, uint64_t, const Memory&, const Stack& s,
                     const Contract&, int, const Error&) override {
    Check(s.len() <= Stack::kLimit);
    return {};
  }
  Error CaptureState(EVM&, uint64_t, OpCode, uint64_t gas, uint64_t, const Memory&, const Stack& s,
                     const Contract&, int depth, const Error&) override {
    Check(s.len() <= Stack::kLimit);
    const size_t d = static_cast<size_t>(depth);
    if (last_.size() > d) last_.resize(d);
    if (last_.size() == d) {
      Check(gas <= last_[d - 1]);
      last_[d - 1] = gas;
    } else {
      Check(last_.size() + 1 == d);
      last_.push_back(gas);
    }
    return {};
  }

 private:
  std::vector<uint64_t> last_;
};


// The chain whose newest fork is the n-th of the seven (0: Frontier).
const state::params::ChainConfig& ForkChain(int n) {
  static const auto* chains = [] {
    auto* out = new std::vector<state::params::ChainConfig>();
    for (int i = 0; i < 7; ++i) {
      state::params::ChainConfig c;
      c.ChainID = state::common::math::BigInt(1);
      const state::common::math::BigInt zero(0);
      if (i >= 1) c.HomesteadBlock = zero;
      if (i >= 2) c.EIP150Block = zero;
      if (i >= 3) c.EIP155Block = c.EIP158Block = zero;
      if (i >= 4) c.ByzantiumBlock = zero;
      if (i >= 5) c.ConstantinopleBlock = c.PetersburgBlock = zero;
      if (i >= 6) c.IstanbulBlock = zero;
      out->push_back(c);
    }
    return out;
  }();
  return (*chains)[static_cast<size_t>(n)];
}

struct Outcome {
  std::string err;
  std::vector<uint8_t> ret;
  uint64_t gasLeft;
  testing::World world;
  bool operator==(const Outcome&) const = default;
};

Outcome Run(const std::vector<uint8_t>& code, uint64_t gas, int fork, bool traced,
            bool read_only) {
  GasWatch watch;
  testing::MemoryState st;
  st.Put(kOrigin, BigInt(1000));
  st.Put(kSelf, BigInt(50), code);
  st.Put(kOther, BigInt(0), code);  // calls to 0xcc re-enter the same code
  Config cfg;
  cfg.Debug = traced;
  cfg.Tracer = &watch;
  if (fork == 7) cfg.JumpTable = testing::TestTable();
  auto evm = NewEVM(testing::TestContext(), st, fork == 7 ? testing::AllForks() : ForkChain(fork),
                    cfg);
  AccountRef origin(kOrigin);
  CallResult r = read_only ? evm->StaticCall(origin, kSelf, code, gas)
                           : evm->Call(origin, kSelf, code, gas, Uint256(1));
  Check(r.leftOverGas <= gas);
  Check(evm->depth == 0);
  return {r.err.Message(), std::move(r.ret), r.leftOverGas, std::move(st.world)};
}

}  // namespace

// Calls may reach the precompiled contracts, which need their start-up.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  state::core::vm::InitForTest();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool read_only = (data[0] & 2) != 0;
  // Up to about a million gas: enough to reach the depth limit, small enough
  // that a jump loop ends quickly.
  const uint64_t gas = (uint64_t{data[1]} << 8 | data[2]) * 16;
  const std::vector<uint8_t> code(data + 3, data + size);
  // Seven forks' own sets and the test table.
  const int fork = (data[0] >> 2) % 8;
  Check(Run(code, gas, fork, true, read_only) == Run(code, gas, fork, false, read_only));
  return 0;
}
