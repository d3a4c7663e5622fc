// The fast loop against the plain traced loop: random programs on every
// fork (and on the test table, whose entries the fast loop does not know)
// must end with the same status, output, gas left, refund, logs, storage
// and accounts, after the same sequence of state calls. The same comparison
// must notice a block that charges too little gas and a block that fails at
// its start instead of at the instruction that runs out of gas.
//
// FAST_LOOP_SEED replays a run; FAST_LOOP_PROGRAMS sets the programs per fork
// (default 300).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/u256/convert.h"
#include "core/vm/init.h"
#include "core/vm/interpreter.h"
#include "core/vm/vm_testing.h"
#include "crypto/crypto.h"

namespace state::core::vm {
namespace {

using testing::Addr;
using testing::kOrigin;
using testing::kOther;
using testing::kSelf;
using testing::MemoryState;
using testing::World;

constexpr Address kEmpty = Addr(0xdd);  // never exists

// An unset or empty variable gives the fallback. Text that does not start with a number reads as
// 0.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* e = std::getenv(name);
  return e != nullptr && *e != '\0' ? std::strtoull(e, nullptr, 10) : fallback;
}

// Every state call as a line, passed on to the world.
class Recorder final : public IntraBlockState {
 public:
  // Keeps a reference, so the world must outlive the recorder.
  explicit Recorder(MemoryState& s) : s_(s) {}
  std::vector<std::string> calls;

  void AddBalance(const Address& a, const BigInt& v) override {
    // The line is written before the call is passed on, here and in the other methods, so the list
    // keeps the order in which the machine made its calls.
    note("AddBalance", a, v.String());
    s_.AddBalance(a, v);
  }
  void AddLog(std::shared_ptr<types::Log> log) override {
    // The line holds only the address and the data in hex; whole logs are compared through the
    // world.
    note("AddLog", log->Address, fmt::format("{:02x}", fmt::join(log->Data, "")));
    s_.AddLog(std::move(log));
  }
  void AddPreimage(const Hash& h, std::span<const uint8_t> p) override {
    // Records the size of the preimage, not its bytes.
    note("AddPreimage", Address(), fmt::format("{} {}", h.Hex(), p.size()));
    s_.AddPreimage(h, p);
  }
  void AddRefund(uint64_t gas) override {
    note("AddRefund", Address(), std::to_string(gas));
    s_.AddRefund(gas);
  }
  void CreateAccount(const Address& a, bool c) override {
    note("CreateAccount", a, std::to_string(c));
    s_.CreateAccount(a, c);
  }
  // The comma operator notes the call first and then yields the world's answer.
  bool Empty(const Address& a) override { return note("Empty", a), s_.Empty(a); }
  bool Exist(const Address& a) override { return note("Exist", a), s_.Exist(a); }
  const BigInt& GetBalance(const Address& a) override {
    return note("GetBalance", a), s_.GetBalance(a);
  }
  CodeRef GetCode(const Address& a) override { return note("GetCode", a), s_.GetCode(a); }
  Hash GetCodeHash(const Address& a) override { return note("GetCodeHash", a), s_.GetCodeHash(a); }
  int64_t GetCodeSize(const Address& a) override { return note("GetCodeSize", a), s_.GetCodeSize(a); }
  Hash GetCommittedState(const Address& a, const Hash& k) override {
    return note("GetCommittedState", a, k.Hex()), s_.GetCommittedState(a, k);
  }
  uint64_t GetNonce(const Address& a) override { return note("GetNonce", a), s_.GetNonce(a); }
  uint64_t GetRefund() override { return note("GetRefund", Address()), s_.GetRefund(); }
  Hash GetState(const Address& a, const Hash& k) override {
    return note("GetState", a, k.Hex()), s_.GetState(a, k);
  }
  bool HasSuicided(const Address& a) override { return note("HasSuicided", a), s_.HasSuicided(a); }
  void RevertToSnapshot(int id) override {
    // The snapshot id is part of the line, so reverting to a different snapshot shows up even if
    // the final state is the same.
    note("RevertToSnapshot", Address(), std::to_string(id));
    s_.RevertToSnapshot(id);
  }
  void SetCode(const Address& a, std::span<const uint8_t> c) override {
    note("SetCode", a, std::to_string(c.size()));
    s_.SetCode(a, c);
  }
  void SetNonce(const Address& a, uint64_t n) override {
    note("SetNonce", a, std::to_string(n));
    s_.SetNonce(a, n);
  }
  void SetState(const Address& a, const Hash& k, const Hash& v) override {
    note("SetState", a, k.Hex() + " " + v.Hex());
    s_.SetState(a, k, v);
  }
  void SetStorageSize(const Address& a, const Hash& p, const Hash& k, const Hash& v) override {
    note("SetStorageSize", a, p.Hex() + k.Hex() + v.Hex());
    s_.SetStorageSize(a, p, k, v);
  }
  int Snapshot() override { return note("Snapshot", Address()), s_.Snapshot(); }
  void SubBalance(const Address& a, const BigInt& v) override {
    note("SubBalance", a, v.String());
    s_.SubBalance(a, v);
  }
  void SubRefund(uint64_t gas) override {
    note("SubRefund", Address(), std::to_string(gas));
    s_.SubRefund(gas);
  }
  bool Suicide(const Address& a) override { return note("Suicide", a), s_.Suicide(a); }

 private:
  void note(const char* what, const Address& a, const std::string& more = "") {
    calls.push_back(fmt::format("{} {} {}", what, a.Hex(), more));
  }
  MemoryState& s_;
};

// One chain configuration to run the programs on, with the name used in failure messages.
struct Fork {
  const char* name;
  params::ChainConfig chain;
  bool testTable = false;  // run the test table instead of the fork's set
};

// Each fork adds its blocks to the chain of the one before.
std::vector<Fork> Forks() {
  using Field = std::optional<BigInt> params::ChainConfig::*;
  using C = params::ChainConfig;
  // The order matters: the blocks add up from one step to the next, so a fork moved up the list
  // would also be switched on in the steps after it.
  const std::vector<std::pair<const char*, std::vector<Field>>> steps = {
      {"Frontier", {}},
      {"Homestead", {&C::HomesteadBlock}},
      {"TangerineWhistle", {&C::EIP150Block}},
      {"SpuriousDragon", {&C::EIP155Block, &C::EIP158Block}},
      {"Byzantium", {&C::ByzantiumBlock}},
      {"Constantinople", {&C::ConstantinopleBlock}},
      {"Petersburg", {&C::PetersburgBlock}},
      {"Istanbul", {&C::IstanbulBlock}},
  };
  std::vector<Fork> forks;
  params::ChainConfig c;
  c.ChainID = BigInt(1);
  for (const auto& [name, fields] : steps) {
    // Block 0 makes the fork active from the start, so the block number given to the context does
    // not matter to the rules.
    for (Field f : fields) c.*f = BigInt(0);
    // Stores a copy of c, so later steps do not change the forks already listed.
    forks.push_back({name, c});
  }
  forks.push_back({"Istanbul with the test table", c, true});
  return forks;
}

// Random programs that run a while: small pushes for offsets, sizes and
// keys, jumps to the program's own JUMPDESTs, calls to the accounts of the
// world, and now and then any byte at all.
class ProgramGen {
 public:
  // The generator is shared by reference: successive programs continue one random stream, and a
  // seed therefore fixes them all.
  explicit ProgramGen(std::mt19937_64& rng) : rng_(rng) {}

  // Emits random items into code_, noting in dests_ where JUMPDESTs were written and in fixups_
  // where jump targets are still blank. The targets are filled in last, when all destinations are
  // known, so a jump can go forward as well as back.
  std::vector<uint8_t> Make() {
    code_.clear();
    dests_.clear();
    fixups_.clear();
    // Six values on the stack let the first instructions find operands instead of failing on an
    // empty stack.
    for (int i = 0; i < 6; ++i) push1(small());
    const size_t items = 1 + below(60);
    for (size_t i = 0; i < items; ++i) item();
    if (code_.empty()) code_.push_back(0x00);
    for (size_t at : fixups_) {
      // One jump in five gets a random target, which may lie up to one byte past the end of the
      // code; the others go to a noted JUMPDEST. With no JUMPDEST noted, the target is always
      // random.
      uint64_t to = dests_.empty() || below(5) == 0 ? below(code_.size() + 2) : dests_[below(dests_.size())];
      // Big-endian, as PUSH2 reads it: a target of 300 is stored as 0x01, 0x2c.
      code_[at] = static_cast<uint8_t>(to >> 8);
      code_[at + 1] = static_cast<uint8_t>(to);
    }
    return code_;
  }

 private:
  // Gives 0 to n - 1; n must not be 0.
  uint64_t below(uint64_t n) { return rng_() % n; }
  // Three times in four the value is 0 to 71, so that memory stays within a few words and programs
  // do not spend their gas on growth; otherwise it is any byte.
  uint8_t small() { return static_cast<uint8_t>(below(4) == 0 ? below(256) : below(0x48)); }
  void op(uint8_t b) { code_.push_back(b); }
  void push1(uint8_t v) { code_.insert(code_.end(), {0x60, v}); }
  void pushAddress() {
    // 0xdd is kEmpty, the account that never exists; 0x02 and 0x04 are addresses of precompiled
    // contracts.
    static constexpr uint8_t kTargets[] = {0xbb, 0xcc, 0xdd, 0x02, 0x04};
    push1(kTargets[below(sizeof kTargets)]);
  }

  void item() {
    static constexpr uint8_t kWords[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                         0x0a, 0x0b, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                         0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d};
    static constexpr uint8_t kEnv[] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x38, 0x3a,
                                       0x3b, 0x3d, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45,
                                       0x46, 0x47, 0x58, 0x59, 0x5a, 0x54};
    // Picks the kind of item by percentage: each bound below is the running total, so w < 20 after
    // w < 16 means 4 in 100. Inserting a kind shifts the share of the ones after it.
    const uint64_t w = below(100);
    if (w < 16) {
      push1(small());
    } else if (w < 20) {
      const unsigned n = 1 + static_cast<unsigned>(below(32));
      // PUSH1 is 0x60, so n bytes of data need opcode 0x5f + n: 32 bytes give 0x7f. Exactly n data
      // bytes must follow, or the next item would be read as data.
      op(static_cast<uint8_t>(0x5f + n));
      for (unsigned i = 0; i < n; ++i) op(static_cast<uint8_t>(rng_()));
    } else if (w < 36) {
      op(kWords[below(sizeof kWords)]);
    } else if (w < 44) {
      // Mostly depths 1 to 4, which the stack is likely to hold; deeper DUPs and SWAPs often
      // underflow, which is worth testing too.
      const unsigned n = below(4) == 0 ? static_cast<unsigned>(below(16)) : static_cast<unsigned>(below(4));
      op(static_cast<uint8_t>((below(2) == 0 ? 0x80 : 0x90) + n));
    } else if (w < 47) {
      op(0x50);
    } else if (w < 52) {
      // The offset is taken before the byte is added, so it points at the JUMPDEST itself.
      dests_.push_back(code_.size());
      op(0x5b);
    } else if (w < 57) {
      // A condition of 0, 1 or 2, so one in three is false. Without it, JUMPI tests whatever lies
      // below the target on the stack.
      if (below(2) == 0) push1(static_cast<uint8_t>(below(3)));  // a condition
      op(0x61);
      // Remembers where the two operand bytes of the PUSH2 begin; the zeros are placeholders until
      // Make patches them.
      fixups_.push_back(code_.size());
      op(0);
      op(0);
      op(below(2) == 0 ? 0x56 : 0x57);
    } else if (w < 63) {
      memory();
    } else if (w < 67) {
      // Keys 0 to 3 cover slots with a committed value (1 and 2) and slots without one.
      push1(static_cast<uint8_t>(below(4)));
      if (below(2) == 0) {
        op(0x54);
      } else {
        // SSTORE pops the key just pushed and then takes the value from whatever lies below it.
        op(0x55);
      }
    } else if (w < 73) {
      op(kEnv[below(sizeof kEnv)]);
    } else if (w < 76) {
      static constexpr uint8_t kCopies[] = {0x37, 0x39, 0x3e, 0x3c};
      const uint8_t c = kCopies[below(sizeof kCopies)];
      push1(static_cast<uint8_t>(below(40)));  // length
      push1(static_cast<uint8_t>(below(40)));  // source offset
      push1(small());                          // memory offset
      // EXTCODECOPY expects the address above the three operands the other copies take.
      if (c == 0x3c) pushAddress();
      op(c);
    } else if (w < 78) {
      push1(static_cast<uint8_t>(below(64)));
      push1(small());
      op(0x20);
    } else if (w < 80) {
      push1(static_cast<uint8_t>(below(40)));
      push1(small());
      // LOG0 to LOG4; the topics come from whatever the stack holds below the offset and size.
      op(static_cast<uint8_t>(0xa0 + below(5)));
    } else if (w < 85) {
      call();
    } else if (w < 86) {
      push1(static_cast<uint8_t>(below(3)));   // salt for CREATE2
      push1(static_cast<uint8_t>(below(40)));  // size
      push1(small());                          // offset
      push1(static_cast<uint8_t>(below(2)));   // value
      // CREATE takes three operands and leaves the salt on the stack; CREATE2 uses it as its
      // fourth.
      op(below(2) == 0 ? 0xf0 : 0xf5);
    } else if (w < 89) {
      static constexpr uint8_t kEnds[] = {0x00, 0xf3, 0xfd, 0xff, 0xfe};
      const uint8_t e = kEnds[below(sizeof kEnds)];
      if (e == 0xf3 || e == 0xfd) {
        push1(static_cast<uint8_t>(below(40)));
        push1(small());
      } else if (e == 0xff) {
        pushAddress();
      }
      op(e);
    } else if (w < 95) {
      push1(small());
      op(kWords[below(sizeof kWords)]);
    } else {
      // A random byte can be a PUSH that takes the following items as its data. A JUMPDEST among
      // them is still in dests_, but a jump to it is invalid.
      op(static_cast<uint8_t>(rng_()));
    }
  }

  void memory() {
    switch (below(6)) {
      case 0:
        push1(small());
        op(0x51);
        break;
      case 1:
      case 2:
        push1(small());
        op(below(3) == 0 ? 0x53 : 0x52);
        break;
      case 3:
        // Far offsets: growth that runs out of gas, or overflows.
        op(0x63);
        for (int i = 0; i < 4; ++i) op(static_cast<uint8_t>(rng_()));
        op(below(2) == 0 ? 0x51 : 0x52);
        break;
      default:
        // Reading a word at the current memory size always extends memory: with 64 bytes in use,
        // MLOAD at 64 grows it to 96.
        op(0x59);  // MSIZE as an offset
        op(0x51);
        break;
    }
  }

  // Pushes the operands from last to first, so the gas ends on top of the stack, where the call
  // instructions expect it.
  void call() {
    static constexpr uint8_t kCalls[] = {0xf1, 0xf2, 0xf4, 0xfa};
    const uint8_t c = kCalls[below(sizeof kCalls)];
    push1(static_cast<uint8_t>(below(40)));  // return size
    push1(small());                          // return offset
    push1(static_cast<uint8_t>(below(40)));  // input size
    push1(small());                          // input offset
    // Only CALL and CALLCODE take a value; pushing one for DELEGATECALL or STATICCALL would shift
    // the operands below the address.
    if (c == 0xf1 || c == 0xf2) push1(static_cast<uint8_t>(below(3) == 0 ? 1 : 0));  // value
    pushAddress();
    if (below(3) == 0) {
      op(0x5a);  // all the gas there is
    } else {
      op(0x61);
      // Two random bytes give the callee 0 to 65535 gas.
      op(static_cast<uint8_t>(below(256)));
      op(static_cast<uint8_t>(below(256)));
    }
    op(c);
  }

  std::mt19937_64& rng_;
  std::vector<uint8_t> code_;
  std::vector<uint64_t> dests_;
  std::vector<size_t> fixups_;
};

// The inputs of one comparison. It is passed as const, so both runs start from the same programs,
// input and gas.
struct Case {
  std::vector<uint8_t> self, other, input;
  uint64_t gas;
  bool isStatic;
  uint64_t value;
};

// What a run leaves behind, held by value so that it can be compared after the machine and its
// world are gone.
struct Outcome {
  std::string err;
  std::vector<uint8_t> ret;
  uint64_t gasLeft;
  World world;
  std::vector<std::string> calls;
};

// Runs the case on a new world and a new machine, so nothing carries over from one loop to the
// other. The recorder stands between them and notes the state calls.
Outcome Run(const Fork& fork, const Case& c, bool traced) {
  MemoryState world;
  world.Put(kOrigin, BigInt(1'000'000'000));
  world.Put(kSelf, BigInt(1000), c.self, 1);
  world.Put(kOther, BigInt(0), c.other, 1);
  // Committed values for the net-metered rules.
  for (uint8_t k = 1; k < 3; ++k) {
    const Hash key = common::u256::ToHash(Uint256(k));
    const Hash v = common::u256::ToHash(Uint256(k * 7));
    // Slots 1 and 2 start at 7 and 14. Storage and Committed agree, so a slot counts as unchanged
    // until the program first writes it.
    world.world.Accounts[kSelf].Storage[key] = v;
    world.world.Accounts[kSelf].Committed[key] = v;
  }
  Recorder recorder(world);
  Context ctx = testing::TestContext(300);
  // Derives the hash from the number alone, so BLOCKHASH answers alike in both runs.
  ctx.GetHash = [](uint64_t n) { return crypto::Keccak256Hash(common::u256::ToBytes(Uint256(n))); };
  // Any tracer makes the machine take the traced loop.
  testing::NopTracer tracer;
  Config cfg;
  // The tracer is set in both runs, but it is read only when Debug is on, so this flag alone
  // chooses the loop.
  cfg.Debug = traced;
  cfg.Tracer = &tracer;
  if (fork.testTable) cfg.JumpTable = testing::TestTable();
  auto evm = NewEVM(ctx, recorder, fork.chain, cfg);
  AccountRef origin(kOrigin);
  // A static call carries no value, so c.value is ignored there.
  CallResult r = c.isStatic ? evm->StaticCall(origin, kSelf, c.input, c.gas)
                            : evm->Call(origin, kSelf, c.input, c.gas, Uint256(c.value));
  // The world and the list of calls are moved out, which is possible only because the call has
  // already returned.
  return {r.err.Message(), std::move(r.ret), r.leftOverGas, std::move(world.world),
          std::move(recorder.calls)};
}

// The first difference between the two runs, or "".
std::string Compare(const Outcome& fast, const Outcome& traced) {
  // The checks go from the plainest symptom to the finest, since only the first difference is
  // reported.
  if (fast.err != traced.err) return fmt::format("error {:?} against {:?}", fast.err, traced.err);
  if (fast.gasLeft != traced.gasLeft) {
    return fmt::format("gas left {} against {}", fast.gasLeft, traced.gasLeft);
  }
  if (fast.ret != traced.ret) return "output";
  if (fast.world.Refund != traced.world.Refund) {
    return fmt::format("refund {} against {}", fast.world.Refund, traced.world.Refund);
  }
  // Tested before the whole world so that a difference in the logs gets its own name.
  if (!(fast.world.Logs == traced.world.Logs)) return "logs";
  if (!(fast.world == traced.world)) return "accounts or storage";
  // Catches runs that end alike but got there differently, such as by an extra read or two calls
  // in another order.
  if (fast.calls != traced.calls) {
    for (size_t i = 0; i < std::min(fast.calls.size(), traced.calls.size()); ++i) {
      if (fast.calls[i] != traced.calls[i]) {
        return fmt::format("state call {}: {} against {}", i, fast.calls[i], traced.calls[i]);
      }
    }
    // Reached when one list is the beginning of the other, so that only the lengths differ.
    return fmt::format("{} state calls against {}", fast.calls.size(), traced.calls.size());
  }
  return "";
}

// The order of the random draws is part of what a seed means: adding or moving one changes the
// cases that an old seed replays.
Case MakeCase(std::mt19937_64& rng) {
  ProgramGen gen(rng);
  Case c;
  c.self = gen.Make();
  c.other = gen.Make();
  c.input.resize(rng() % 48);
  for (uint8_t& b : c.input) b = static_cast<uint8_t>(rng());
  // Three ranges of gas: 21 to 420 runs out within a few instructions, 400 to 40399 somewhere
  // along the way, and 100000 to 2099999 leaves room for storage writes and nested calls.
  switch (rng() % 3) {
    case 0: c.gas = 21 + rng() % 400; break;
    case 1: c.gas = 400 + rng() % 40000; break;
    default: c.gas = 100000 + rng() % 2000000; break;
  }
  c.isStatic = rng() % 6 == 0;
  c.value = rng() % 4 == 0 ? 1 : 0;
  return c;
}

// Runs programs on every fork until max_mismatches differences are seen;
// returns the differences found, each naming its fork and program.
std::vector<std::string> Differences(uint64_t seed, uint64_t programs, size_t max_mismatches) {
  std::vector<std::string> found;
  for (const Fork& fork : Forks()) {
    // Seeded anew for each fork, so program i is the same on all of them and a reported number can
    // be replayed.
    std::mt19937_64 rng(seed);
    // The limit counts differences over all forks; once it is reached, the remaining forks run no
    // programs.
    for (uint64_t i = 0; i < programs && found.size() < max_mismatches; ++i) {
      const Case c = MakeCase(rng);
      // The fast run comes first, matching the order of names in Compare's messages.
      const std::string diff = Compare(Run(fork, c, false), Run(fork, c, true));
      if (!diff.empty()) {
        found.push_back(fmt::format("{}, program {} (code {:02x}, gas {}): {}", fork.name, i,
                                    fmt::join(c.self, ""), c.gas, diff));
      }
    }
  }
  return found;
}

class FastLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    crypto::Init();
    Init();
  }
  void SetUp() override {
    // Without the variable each test draws a new seed, which is printed so that a failure can be
    // replayed.
    seed_ = EnvNumber("FAST_LOOP_SEED", std::random_device()());
    programs_ = EnvNumber("FAST_LOOP_PROGRAMS", 300);
    std::printf("seed %llu, %llu programs per fork\n", static_cast<unsigned long long>(seed_),
                static_cast<unsigned long long>(programs_));
  }
  // The fault is a setting outside the fixture; left on, it would make later tests in the process
  // fail.
  void TearDown() override { SetFastLoopFaultForTest(FastLoopFault::kNone); }
  uint64_t seed_ = 0;
  uint64_t programs_ = 0;
};

TEST_F(FastLoop, SameOutcomeAsTheTracedLoop) {
  // Stops after five differences, enough to show a pattern without flooding the log.
  const std::vector<std::string> found = Differences(seed_, programs_, 5);
  for (const std::string& d : found) ADD_FAILURE() << d << " (seed " << seed_ << ")";
}

// Each fault is one the fast loop could plausibly have; the comparison above
// must see it within the same number of programs.
TEST_F(FastLoop, TheComparisonSeesBlockGasFaults) {
  for (FastLoopFault fault : {FastLoopFault::kTerminatorGasLeftOut, FastLoopFault::kInexactFallback}) {
    SetFastLoopFaultForTest(fault);
    // One difference is enough, so the search ends at the first. The fault has to show in the fast
    // run alone, or both outcomes would agree.
    EXPECT_FALSE(Differences(seed_, programs_, 1).empty())
        << "fault " << static_cast<int>(fault) << " went unnoticed (seed " << seed_ << ")";
  }
}

}  // namespace
}  // namespace state::core::vm
