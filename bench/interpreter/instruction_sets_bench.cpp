// Loops through the Istanbul instruction set against the same work done
// straight from C++ (_peer): a counting loop (PUSH, SWAP, SUB, DUP, JUMPI,
// JUMPDEST) alone and with MUL, DIV, MULMOD or EXP in its body, a memory
// copy loop against memcpy, SHA3 of 32 bytes against Keccak-256, SLOAD and
// SSTORE against the intra-block state's own calls, and a CALL/RETURN pair
// against EVM::Call of the same callee.
//
// Items are loop iterations. Counters: allocations per iteration (0 is the
// aim) and, for the loops, gas per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/u256/arithmetic.h"
#include "common/u256/convert.h"
#include "common/u256/division.h"
#include "core/state/intra_block_state.h"
#include "core/state/state_testing.h"
#include "core/vm/interpreter.h"
#include "core/vm/state_adapter.h"
#include "core/vm/vm_testing.h"
#include "crypto/keccak/keccak.h"
#include "testutil/alloc_counter.h"

namespace bench {

using namespace state::core::vm;
namespace u256 = state::common::u256;
using state::common::Address;
using state::common::Hash;
using u256::Uint256;
using Code = std::vector<uint8_t>;

constexpr uint32_t kIterations = 1000;

const Uint256 kA(0x9e3779b97f4a7c15, 0xf39cc0605cedc834, 0x1082276bf3a27251, 0xf86c6a11d0c18e95);
const Uint256 kB(0xbf58476d1ce4e5b9, 0x94d049bb133111eb, 0x2545f4914f6cdd1d, 0x0000000000000001);
const Uint256 kM(0x9fb21c651e98df25, 0xc2b2ae3d27d4eb4f, 0x165667b19e3779f9, 0x27d4eb2f165667c5);

Code Push32(const Uint256& v) {
  Code c(33, 0x7f);
  const auto b = u256::ToBytes(v);
  std::memcpy(c.data() + 1, b.data(), 32);
  return c;
}

Code Cat(std::initializer_list<Code> parts) { return testing::Concat(parts); }

// Runs body n times: the counter stays on top, the body leaves the stack as
// it found it.
Code Loop(uint32_t n, const Code& body) {
  Code c;
  for (uint8_t b : {uint8_t{0x63}, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), uint8_t{0x5b}}) {
    c.push_back(b);
  }
  for (uint8_t b : body) c.push_back(b);
  // counter - 1; jump back to 5 while it is not zero.
  for (uint8_t b : {0x60, 0x01, 0x90, 0x03, 0x80, 0x60, 0x05, 0x57, 0x00}) c.push_back(b);
  return c;
}

// A machine over an intra-block state with kSelf holding code.
struct Machine {
  explicit Machine(const Code& code) {
    ibs.CreateAccount(testing::kSelf, false);
    ibs.SetCode(testing::kSelf, code);
    evm = NewEVM(testing::TestContext(), adapter, testing::AllForks(), Config{});
    contract.SetCallCode(testing::kSelf, ibs.GetCodeHash(testing::kSelf), code);
  }
  state::core::state::testing::MapReader reader;
  state::core::state::IntraBlockState ibs{reader};
  IntraBlockStateAdapter adapter{ibs};
  std::unique_ptr<EVM> evm;
  AccountRef origin{testing::kOrigin};
  Contract contract{origin, testing::kSelf, Uint256(), 0};
};

void RunCode(benchmark::State& st, const Code& code, const Code& input = {},
             void (*setup)(Machine&) = nullptr) {
  Machine m(code);
  if (setup != nullptr) setup(m);
  Interpreter& in = m.evm->interpreter();
  constexpr uint64_t kGas = UINT64_MAX / 4;
  m.contract.Gas = kGas;
  in.Run(m.contract, input, false);  // warms the frame arena and the state
  uint64_t gas = 0;
  state::testutil::BeginAllocWindow();
  for (auto _ : st) {
    m.contract.Gas = kGas;
    Interpreter::Result r = in.Run(m.contract, input, false);
    if (r.err) st.SkipWithError("the loop failed");
    gas += kGas - m.contract.Gas;
    benchmark::DoNotOptimize(r);
  }
  const double iters = static_cast<double>(kIterations) * static_cast<double>(st.iterations());
  st.counters["allocs"] = static_cast<double>(state::testutil::EndAllocWindow().allocs) / iters;
  st.counters["gas/s"] = benchmark::Counter(static_cast<double>(gas), benchmark::Counter::kIsRate);
  st.SetItemsProcessed(static_cast<int64_t>(iters));
}

// The operands as the peer sees them: not known to the compiler.
struct Operands {
  Uint256 a = kA, b = kB, m = kM;
  Operands() {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(m);
  }
};

// The peer's counting loop around f.
template <class F>
void PeerLoop(benchmark::State& st, F f) {
  for (auto _ : st) {
    Uint256 c(kIterations);
    do {
      f();
      c = u256::Sub(c, Uint256(1));
      benchmark::DoNotOptimize(c);
    } while (!u256::IsZero(c));
  }
  st.SetItemsProcessed(static_cast<int64_t>(kIterations) * static_cast<int64_t>(st.iterations()));
}

// ---- the counting loop and the arithmetic in it

void BM_CountingLoop(benchmark::State& st) { RunCode(st, Loop(kIterations, {})); }
void BM_CountingLoop_peer(benchmark::State& st) { PeerLoop(st, [] {}); }

Code Binary(uint8_t op) { return Cat({Push32(kB), Push32(kA), {op, 0x50}}); }

void BM_MulLoop(benchmark::State& st) { RunCode(st, Loop(kIterations, Binary(0x02))); }
void BM_MulLoop_peer(benchmark::State& st) {
  Operands o;
  PeerLoop(st, [&] { benchmark::DoNotOptimize(u256::Mul(o.a, o.b)); });
}
void BM_DivLoop(benchmark::State& st) { RunCode(st, Loop(kIterations, Binary(0x04))); }
void BM_DivLoop_peer(benchmark::State& st) {
  Operands o;
  PeerLoop(st, [&] { benchmark::DoNotOptimize(u256::Div(o.a, o.b)); });
}
void BM_MulModLoop(benchmark::State& st) {
  RunCode(st, Loop(kIterations, Cat({Push32(kM), Push32(kB), Push32(kA), {0x09, 0x50}})));
}
void BM_MulModLoop_peer(benchmark::State& st) {
  Operands o;
  PeerLoop(st, [&] { benchmark::DoNotOptimize(u256::MulMod(o.a, o.b, o.m)); });
}
void BM_ExpLoop(benchmark::State& st) { RunCode(st, Loop(kIterations, Binary(0x0a))); }
void BM_ExpLoop_peer(benchmark::State& st) {
  Operands o;
  PeerLoop(st, [&] { benchmark::DoNotOptimize(u256::Exp(o.a, o.b)); });
}

// ---- memory copy: CALLDATACOPY of 1 KiB to memory 0

constexpr size_t kCopy = 1024;
void BM_CopyLoop(benchmark::State& st) {
  const Code body = Cat({Code{0x61, kCopy >> 8, kCopy & 0xff}, Code{0x60, 0x00, 0x60, 0x00, 0x37}});
  RunCode(st, Loop(kIterations, body), Code(kCopy, 0x5a));
}
void BM_CopyLoop_peer(benchmark::State& st) {
  const Code src(kCopy, 0x5a);
  std::vector<uint8_t> dst(kCopy);
  PeerLoop(st, [&] {
    std::memcpy(dst.data(), src.data(), kCopy);
    benchmark::DoNotOptimize(dst.data());
  });
}

// ---- SHA3 of 32 bytes

void BM_Sha3Loop(benchmark::State& st) {
  RunCode(st, Loop(kIterations, Code{0x60, 0x20, 0x60, 0x00, 0x20, 0x50}));
}
void BM_Sha3Loop_peer(benchmark::State& st) {
  const uint8_t data[32] = {};
  PeerLoop(st, [&] {
    benchmark::DoNotOptimize(state::crypto::keccak::Keccak256(std::span<const uint8_t>(data, 32)));
  });
}

// ---- SSTORE then SLOAD of the slot named by the counter

void BM_StorageLoop(benchmark::State& st) {
  // value 7 at key counter; SLOAD key counter; POP.
  RunCode(st, Loop(kIterations, Code{0x60, 0x07, 0x81, 0x55, 0x80, 0x54, 0x50}));
}
void BM_StorageLoop_peer(benchmark::State& st) {
  Machine m({});
  const Hash seven = u256::ToHash(Uint256(7));
  // The same calls as the loop, warmed the same way.
  auto run = [&] {
    for (uint32_t c = kIterations; c != 0; --c) {
      const Hash key = u256::ToHash(Uint256(c));
      m.adapter.GetState(testing::kSelf, key);
      m.adapter.SetState(testing::kSelf, key, seven);
      benchmark::DoNotOptimize(m.adapter.GetState(testing::kSelf, key));
    }
  };
  run();
  for (auto _ : st) run();
  st.SetItemsProcessed(static_cast<int64_t>(kIterations) * static_cast<int64_t>(st.iterations()));
}

// ---- CALL to kOther, which returns 32 bytes

const Code kCallee = {0x60, 0x20, 0x60, 0x00, 0xf3};

void SetCallee(Machine& m) {
  m.ibs.CreateAccount(testing::kOther, false);
  m.ibs.SetCode(testing::kOther, kCallee);
}

void BM_CallLoop(benchmark::State& st) {
  const Code body = Cat({Code{0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00},
                         testing::Push(u256::FromAddress(testing::kOther)),
                         Code{0x61, 0x27, 0x10, 0xf1, 0x50}});
  RunCode(st, Loop(kIterations, body), {}, SetCallee);
}
void BM_CallLoop_peer(benchmark::State& st) {
  Machine m({});
  SetCallee(m);
  AccountRef caller(testing::kSelf);
  m.evm->Call(caller, testing::kOther, {}, 10000, Uint256());
  PeerLoop(st, [&] {
    CallResult r = m.evm->Call(caller, testing::kOther, {}, 10000, Uint256());
    benchmark::DoNotOptimize(r);
  });
}

BENCHMARK(BM_CountingLoop);
BENCHMARK(BM_CountingLoop_peer);
BENCHMARK(BM_MulLoop);
BENCHMARK(BM_MulLoop_peer);
BENCHMARK(BM_DivLoop);
BENCHMARK(BM_DivLoop_peer);
BENCHMARK(BM_MulModLoop);
BENCHMARK(BM_MulModLoop_peer);
BENCHMARK(BM_ExpLoop);
BENCHMARK(BM_ExpLoop_peer);
BENCHMARK(BM_CopyLoop);
BENCHMARK(BM_CopyLoop_peer);
BENCHMARK(BM_Sha3Loop);
BENCHMARK(BM_Sha3Loop_peer);
BENCHMARK(BM_StorageLoop);
BENCHMARK(BM_StorageLoop_peer);
BENCHMARK(BM_CallLoop);
BENCHMARK(BM_CallLoop_peer);

}  // namespace bench
