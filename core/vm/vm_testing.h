// Test support for the machine: an in-memory state behind the machine's state
// interface, a tracer that records what it is told, and an instruction table
// of this package's bodies plus test-only ones (pushes, a memory store,
// return and revert of memory, a storage write, jumps and a call), so frames
// can run before the full instruction sets exist. Never linked into the tool.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/math/bigint.h"
#include "common/types.h"
#include "core/vm/evm.h"
#include "core/vm/jump_table.h"
#include "core/vm/state.h"
#include "core/vm/tracer.h"

namespace state::core::vm::testing {

struct TestAccount {
  BigInt Balance;
  uint64_t Nonce = 0;
  std::vector<uint8_t> Code;
  Hash CodeHash;  // emptyCodeHash for a fresh account
  std::map<Hash, Hash> Storage;
  std::map<Hash, Hash> Committed;
  bool Suicided = false;
  friend bool operator==(const TestAccount&, const TestAccount&) = default;
};

// The whole state as plain values, so tests compare states with ==.
struct World {
  std::map<Address, TestAccount> Accounts;
  uint64_t Refund = 0;
  std::vector<types::Log> Logs;
  std::map<Hash, std::vector<uint8_t>> Preimages;
  friend bool operator==(const World&, const World&) = default;
};

// Snapshots copy the whole world; reverting restores the copy and drops
// every newer snapshot. Fatal stops as the intra-block state has them.
class MemoryState final : public IntraBlockState {
 public:
  World world;

  // Sets up an account with code (its hash computed) and balance.
  TestAccount& Put(const Address& addr, const BigInt& balance, std::vector<uint8_t> code = {},
                   uint64_t nonce = 0);

  void AddBalance(const Address& addr, const BigInt& amount) override;
  void AddLog(std::shared_ptr<types::Log> log) override;
  void AddPreimage(const Hash& hash, std::span<const uint8_t> preimage) override;
  void AddRefund(uint64_t gas) override { world.Refund += gas; }
  void CreateAccount(const Address& addr, bool contract_creation) override;
  bool Empty(const Address& addr) override;
  bool Exist(const Address& addr) override { return world.Accounts.count(addr) != 0; }
  const BigInt& GetBalance(const Address& addr) override;
  // A copy of the account's code.
  CodeRef GetCode(const Address& addr) override;
  Hash GetCodeHash(const Address& addr) override;
  int64_t GetCodeSize(const Address& addr) override;
  Hash GetCommittedState(const Address& addr, const Hash& key) override;
  uint64_t GetNonce(const Address& addr) override;
  uint64_t GetRefund() override { return world.Refund; }
  Hash GetState(const Address& addr, const Hash& key) override;
  bool HasSuicided(const Address& addr) override;
  void RevertToSnapshot(int id) override;
  void SetCode(const Address& addr, std::span<const uint8_t> code) override;
  void SetNonce(const Address& addr, uint64_t nonce) override;
  void SetState(const Address& addr, const Hash& key, const Hash& value) override;
  // Counted only: the storage-size bookkeeping is the state's own.
  void SetStorageSize(const Address&, const Hash&, const Hash&, const Hash&) override {
    ++storageSizeCalls;
  }
  int storageSizeCalls = 0;
  int Snapshot() override;
  void SubBalance(const Address& addr, const BigInt& amount) override;
  void SubRefund(uint64_t gas) override;
  bool Suicide(const Address& addr) override;

 private:
  TestAccount& obtain(const Address& addr);
  struct Revision {
    int id;
    World world;
  };
  std::vector<Revision> revisions_;
  int nextId_ = 0;
  BigInt zero_;
};

// A tracer that ignores every call; a test derives from it to watch a few.
class NopTracer : public Tracer {
 public:
  Error CaptureAccountRead(const Address&) override { return {}; }
  Error CaptureAccountWrite(const Address&) override { return {}; }
  Error CaptureCreate(const Address&, const Address&) override { return {}; }
  Error CaptureEnd(int, std::span<const uint8_t>, uint64_t, std::chrono::nanoseconds,
                   const Error&) override {
    return {};
  }
  Error CaptureFault(EVM&, uint64_t, OpCode, uint64_t, uint64_t, const Memory&, const Stack&,
                     const Contract&, int, const Error&) override {
    return {};
  }
  Error CaptureStart(int, const Address&, const Address&, bool, std::span<const uint8_t>,
                     uint64_t, const Uint256&) override {
    return {};
  }
  Error CaptureState(EVM&, uint64_t, OpCode, uint64_t, uint64_t, const Memory&, const Stack&,
                     const Contract&, int, const Error&) override {
    return {};
  }
};

// One line per call, in order: "start depth=1 from=.. to=.. create=0 gas=..
// value=..", "end depth=.. used=.. err=..", "create ..", "state pc=.. op=..
// gas=.. cost=.. depth=.. err=..", "fault ...". Each state line also checks
// the stack height (stackMax keeps the largest seen).
class RecordingTracer final : public Tracer {
 public:
  std::vector<std::string> events;
  size_t stackMax = 0;
  int depthMax = 0;
  // Called on every CaptureState, when set.
  std::function<void(EVM&, const Contract&)> onState;

  Error CaptureAccountRead(const Address& a) override;
  Error CaptureAccountWrite(const Address& a) override;
  Error CaptureCreate(const Address& creator, const Address& creation) override;
  Error CaptureEnd(int depth, std::span<const uint8_t> output, uint64_t gas_used,
                   std::chrono::nanoseconds duration, const Error& err) override;
  Error CaptureFault(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                     const Memory& memory, const Stack& stack, const Contract& contract, int depth,
                     const Error& err) override;
  Error CaptureStart(int depth, const Address& from, const Address& to, bool create,
                     std::span<const uint8_t> input, uint64_t gas, const Uint256& value) override;
  Error CaptureState(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                     const Memory& memory, const Stack& stack, const Contract& contract, int depth,
                     const Error& err) override;
};

// Opcodes of the test table that have no counterpart among the real
// instructions.
inline constexpr OpCode kFailingGasOp = 0x0c;  // dynamic gas that always fails
inline constexpr OpCode kPushWordOp = 0x0d;    // one immediate byte i: pushes PushWords()[i]

// The 256 words kPushWordOp pushes (zero until a test sets them).
std::array<Uint256, 256>& PushWords();

// The table: STOP, every arithmetic, comparison and bitwise body at its
// opcode and price, and test-only bodies at the usual opcodes: POP 0x50,
// MSTORE 0x52 (3 gas plus 3 per new word, "gas uint64 overflow" past
// 0x1FFFFFFFE0 bytes), SSTORE 0x55 (writes; 5000 gas), JUMP 0x56, JUMPI
// 0x57, JUMPDEST 0x5b, PUSH1..PUSH32, CALL 0xf1 (gas, address, value, in
// offset, in size, out offset, out size; pushes 1 on success), RETURN 0xf3,
// REVERT 0xfd (offset, size), and the two test opcodes above.
const JumpTable& TestTable();

// A chain with every fork through Istanbul at block 0 (and chain id 1).
const params::ChainConfig& AllForks();
// A chain with no fork scheduled: Frontier everywhere.
const params::ChainConfig& NoForks();

// A context whose transfer functions move balances on the state.
Context TestContext(uint64_t block_number = 0);

// A machine over an in-memory state with the test table, tracing into
// tracer when debug is set.
struct TestMachine {
  explicit TestMachine(const params::ChainConfig& chain = AllForks(), bool debug = false,
                       bool no_recursion = false, uint64_t block_number = 0);
  MemoryState state;
  RecordingTracer tracer;
  std::unique_ptr<EVM> evm;
};

// The address whose last byte is last (the others zero).
constexpr Address Addr(uint8_t last) {
  std::array<uint8_t, common::kAddressLength> b{};
  b.back() = last;
  return Address(b);
}
// The parties tests use: a transaction's sender, the called account, another.
inline constexpr Address kOrigin = Addr(0xaa);
inline constexpr Address kSelf = Addr(0xbb);
inline constexpr Address kOther = Addr(0xcc);

// Calls kSelf holding code from kOrigin (balance 10^18) over state, with
// the fork's own instruction set (no table supplied).
CallResult RunCode(MemoryState& state, const params::ChainConfig& chain,
                   const std::vector<uint8_t>& code, uint64_t gas = 1'000'000,
                   Context ctx = TestContext(), const std::vector<uint8_t>& input = {},
                   const Uint256& value = Uint256());

// Code builders.
std::vector<uint8_t> Push(const Uint256& v);  // the shortest PUSHn
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);
// Returns size bytes of memory from offset 0 (after storing v at 0 when given).
std::vector<uint8_t> ReturnCode(uint64_t size, uint8_t op = 0xf3);
// Stores the top item at memory 0 and returns those 32 bytes.
std::vector<uint8_t> ReturnTop();

}  // namespace state::core::vm::testing
