// Straight-line programs of one word instruction through the interpreter
// loop with the Istanbul set, against the same word operations on the same
// values in a plain C++ loop (_peer). Operands are 256 random odd words,
// pushed with PUSH32, so the program and the peer read the same values.
//
// Two shapes: the cheap operations accumulate (PUSH32 w; OP), two
// dispatches per operation; the division family and EXP would collapse to
// their trivial cases that way, so they take fresh operands and drop the
// result (PUSH32 b; PUSH32 a; OP; POP, MULMOD with a third push), four or
// five dispatches per operation. Counters: insns per operation, and
// allocations per operation (0 is the aim).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "common/u256/arithmetic.h"
#include "common/u256/bitwise.h"
#include "common/u256/convert.h"
#include "common/u256/division.h"
#include "core/vm/interpreter.h"
#include "core/vm/vm_testing.h"
#include "testutil/alloc_counter.h"

namespace bench {

using namespace state::core::vm;
namespace u256 = state::common::u256;
using u256::Uint256;

constexpr OpCode kPush32 = 0x7f;
constexpr OpCode kPop = 0x50;

const std::array<Uint256, 256>& Words() {
  static const std::array<Uint256, 256> words = [] {
    std::mt19937_64 rng(7);
    std::array<Uint256, 256> w;
    for (Uint256& x : w) x = Uint256(rng() | 1, rng(), rng(), rng());
    return w;
  }();
  return words;
}

using WordOp = Uint256 (*)(const Uint256&, const Uint256&, const Uint256&);

Uint256 Add(const Uint256& a, const Uint256& b, const Uint256&) { return u256::Add(a, b); }
Uint256 Sub(const Uint256& a, const Uint256& b, const Uint256&) { return u256::Sub(a, b); }
Uint256 Mul(const Uint256& a, const Uint256& b, const Uint256&) { return u256::Mul(a, b); }
Uint256 Lt(const Uint256& a, const Uint256& b, const Uint256&) { return Uint256(u256::Lt(a, b) ? 1 : 0); }
Uint256 And(const Uint256& a, const Uint256& b, const Uint256&) { return u256::And(a, b); }
Uint256 Shl(const Uint256& a, const Uint256& b, const Uint256&) { return u256::Shl(a, b); }
Uint256 Div(const Uint256& a, const Uint256& b, const Uint256&) { return u256::Div(a, b); }
Uint256 SDiv(const Uint256& a, const Uint256& b, const Uint256&) { return u256::SDiv(a, b); }
Uint256 MulMod(const Uint256& a, const Uint256& b, const Uint256& c) { return u256::MulMod(a, b, c); }
Uint256 Exp(const Uint256& a, const Uint256& b, const Uint256&) { return u256::Exp(a, b); }

struct BenchOp {
  const char* name;
  OpCode op;
  int arity;  // 0: accumulate; 2 or 3: fresh operands
};

// The word index of operand j of operation i (a distinct word per use).
uint8_t Index(size_t i, int j) { return static_cast<uint8_t>(i * 3 + static_cast<size_t>(j) + 1); }

// PUSH32 of word i.
void PushWord(std::vector<uint8_t>& code, uint8_t i) {
  code.push_back(kPush32);
  const auto bytes = u256::ToBytes(Words()[i]);
  code.insert(code.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> Program(const BenchOp& op, size_t n) {
  std::vector<uint8_t> code;
  if (op.arity == 0) PushWord(code, 0);
  for (size_t i = 0; i < n; ++i) {
    if (op.arity == 0) {
      PushWord(code, Index(i, 0));
      code.push_back(op.op);
      continue;
    }
    for (int j = op.arity; j-- > 0;) PushWord(code, Index(i, j));
    code.insert(code.end(), {op.op, kPop});
  }
  return code;
}

double Dispatches(const BenchOp& op) { return op.arity == 0 ? 2 : op.arity + 2; }

void BM_Ours(benchmark::State& st, const BenchOp& op) {
  const size_t n = static_cast<size_t>(st.range(0));
  testing::MemoryState world;
  auto evm = NewEVM(testing::TestContext(), world, testing::AllForks(), Config{});
  AccountRef origin(state::common::Address{});
  Contract c(origin, state::common::Address{}, Uint256(), 0);
  c.SetCallCode(state::common::Address{}, state::common::Hash(), Program(op, n));
  Interpreter& in = evm->interpreter();
  c.Gas = UINT64_MAX / 2;
  in.Run(c, {}, false);  // warms the frame arena
  state::testutil::BeginAllocWindow();
  for (auto _ : st) {
    c.Gas = UINT64_MAX / 2;
    Interpreter::Result r = in.Run(c, {}, false);
    benchmark::DoNotOptimize(r);
  }
  const auto allocs = state::testutil::EndAllocWindow().allocs;
  const double ops = static_cast<double>(n) * static_cast<double>(st.iterations());
  st.SetItemsProcessed(static_cast<int64_t>(ops));
  st.counters["insns"] = Dispatches(op);
  st.counters["allocs"] = static_cast<double>(allocs) / ops;
}

// The peer calls its operation directly (a template argument), so the loop
// is the straight sequence of word operations.
template <WordOp F>
void BM_Peer(benchmark::State& st, const BenchOp& op) {
  const size_t n = static_cast<size_t>(st.range(0));
  const auto& w = Words();
  for (auto _ : st) {
    if (op.arity == 0) {
      Uint256 acc = w[0];
      for (size_t i = 0; i < n; ++i) {
        acc = F(w[Index(i, 0)], acc, acc);
        benchmark::DoNotOptimize(acc);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        Uint256 r = F(w[Index(i, 0)], w[Index(i, 1)], w[Index(i, 2)]);
        benchmark::DoNotOptimize(r);
      }
    }
  }
  st.SetItemsProcessed(static_cast<int64_t>(n) * static_cast<int64_t>(st.iterations()));
}

template <WordOp F>
void Register(const BenchOp& op) {
  benchmark::RegisterBenchmark((std::string("BM_") + op.name).c_str(), BM_Ours, op)->Arg(1000);
  benchmark::RegisterBenchmark((std::string("BM_") + op.name + "_peer").c_str(), BM_Peer<F>, op)
      ->Arg(1000);
}

const bool kRegistered = [] {
  Register<Add>({"ADD", 0x01, 0});
  Register<Sub>({"SUB", 0x03, 0});
  Register<Mul>({"MUL", 0x02, 0});
  Register<Lt>({"LT", 0x10, 0});
  Register<And>({"AND", 0x16, 0});
  Register<Shl>({"SHL", 0x1b, 0});
  Register<Div>({"DIV", 0x04, 2});
  Register<SDiv>({"SDIV", 0x05, 2});
  Register<MulMod>({"MULMOD", 0x09, 3});
  Register<Exp>({"EXP", 0x0a, 2});
  return true;
}();

}  // namespace bench
