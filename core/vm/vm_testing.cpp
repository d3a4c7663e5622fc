/*
 * Supplies what the machine's tests run on: an in-memory state, a tracer that turns events into
 * lines of text, a small instruction table and builders for bytecode. The state keeps its
 * accounts, logs and refund in one world value, so a snapshot is a copy of it and a revert puts
 * the copy back. The table mixes the machine's own operations with a few local ones, whose call
 * operation depends on its gas function having run first. TestMachine joins state, tracer and
 * table into one machine, while RunCode runs a single call with a default Config.
 */
#include "core/vm/vm_testing.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/errors/panic.h"
#include "common/u256/convert.h"
#include "common/u256/format.h"
#include "core/types/accounts/account.h"
#include "core/vm/contract.h"
#include "core/vm/errors.h"
#include "core/vm/gas_table.h"
#include "core/vm/instructions.h"
#include "core/vm/interpreter.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"
#include "crypto/crypto.h"

namespace state::core::vm::testing {

namespace u256 = common::u256;

// ---- MemoryState

TestAccount& MemoryState::obtain(const Address& addr) {
  auto [it, inserted] = world.Accounts.try_emplace(addr);
  // Only a new account gets the empty-code hash. Empty compares against it, so with a zero hash a
  // fresh account would not count as empty.
  if (inserted) it->second.CodeHash = types::accounts::emptyCodeHash;
  return it->second;
}

// Sets balance, nonce and code but leaves the storage of an existing account alone. The returned
// reference points into world, so it must not be kept across RevertToSnapshot.
TestAccount& MemoryState::Put(const Address& addr, const BigInt& balance,
                              std::vector<uint8_t> code, uint64_t nonce) {
  TestAccount& a = obtain(addr);
  a.Balance = balance;
  a.Nonce = nonce;
  SetCode(addr, code);
  return a;
}

// Creates a missing account even when the amount is 0.
void MemoryState::AddBalance(const Address& addr, const BigInt& amount) {
  TestAccount& a = obtain(addr);
  a.Balance = a.Balance + amount;
}

void MemoryState::SubBalance(const Address& addr, const BigInt& amount) {
  TestAccount& a = obtain(addr);
  a.Balance = a.Balance - amount;
}

// Stored by value, so later changes to the caller's log reach neither world nor its snapshots.
void MemoryState::AddLog(std::shared_ptr<types::Log> log) { world.Logs.push_back(*log); }

void MemoryState::AddPreimage(const Hash& hash, std::span<const uint8_t> preimage) {
  // The first preimage for a hash stays; a repeat is ignored.
  world.Preimages.try_emplace(hash, preimage.begin(), preimage.end());
}

// Replaces the whole account, so nonce, storage and the suicide mark start afresh. For a contract
// creation, balance and code are first copied from the old account, so funds sent to the address
// earlier survive.
void MemoryState::CreateAccount(const Address& addr, bool contract_creation) {
  TestAccount fresh;
  fresh.CodeHash = types::accounts::emptyCodeHash;
  auto it = world.Accounts.find(addr);
  if (contract_creation && it != world.Accounts.end()) {
    fresh.Balance = it->second.Balance;
    fresh.Code = it->second.Code;
    fresh.CodeHash = it->second.CodeHash;
  }
  world.Accounts[addr] = std::move(fresh);
}

// A missing account counts as empty. Storage plays no part in the answer.
bool MemoryState::Empty(const Address& addr) {
  auto it = world.Accounts.find(addr);
  if (it == world.Accounts.end()) return true;
  const TestAccount& a = it->second;
  return a.Nonce == 0 && a.Balance == BigInt(0) && a.CodeHash == types::accounts::emptyCodeHash;
}

const BigInt& MemoryState::GetBalance(const Address& addr) {
  auto it = world.Accounts.find(addr);
  // A missing account still needs something to refer to, which zero_ provides.
  return it == world.Accounts.end() ? zero_ : it->second.Balance;
}

CodeRef MemoryState::GetCode(const Address& addr) {
  auto it = world.Accounts.find(addr);
  // Null means no account, while an account without code gives a pointer to an empty vector. The
  // copy below lets a frame keep its code when the account changes or is reverted.
  if (it == world.Accounts.end()) return nullptr;
  return std::make_shared<const std::vector<uint8_t>>(it->second.Code);
}

Hash MemoryState::GetCodeHash(const Address& addr) {
  auto it = world.Accounts.find(addr);
  return it == world.Accounts.end() ? Hash() : it->second.CodeHash;
}

int64_t MemoryState::GetCodeSize(const Address& addr) {
  return static_cast<int64_t>(CodeBytes(GetCode(addr)).size());
}

// Reads Committed, which SetState does not touch, so a write in the current run does not show
// here.
Hash MemoryState::GetCommittedState(const Address& addr, const Hash& key) {
  auto it = world.Accounts.find(addr);
  if (it == world.Accounts.end()) return Hash();
  auto s = it->second.Committed.find(key);
  return s == it->second.Committed.end() ? Hash() : s->second;
}

uint64_t MemoryState::GetNonce(const Address& addr) {
  auto it = world.Accounts.find(addr);
  return it == world.Accounts.end() ? 0 : it->second.Nonce;
}

Hash MemoryState::GetState(const Address& addr, const Hash& key) {
  auto it = world.Accounts.find(addr);
  if (it == world.Accounts.end()) return Hash();
  auto s = it->second.Storage.find(key);
  return s == it->second.Storage.end() ? Hash() : s->second;
}

bool MemoryState::HasSuicided(const Address& addr) {
  auto it = world.Accounts.find(addr);
  return it != world.Accounts.end() && it->second.Suicided;
}

int MemoryState::Snapshot() {
  revisions_.push_back({nextId_, world});
  // The counter is not wound back by a revert, so the id of a dropped snapshot never matches a
  // later one.
  return nextId_++;
}

// Drops the named revision and those after it, so an id works once. With snapshots 4, 5 and 6,
// reverting to 5 leaves only 4, and asking for 5 or 6 again is fatal.
void MemoryState::RevertToSnapshot(int id) {
  auto it = std::find_if(revisions_.begin(), revisions_.end(),
                         [id](const Revision& r) { return r.id == id; });
  if (it == revisions_.end()) common::errors::Fatalf("revision id {} cannot be reverted", id);
  // Moving is enough because the entry is erased on the next line.
  world = std::move(it->world);
  revisions_.erase(it, revisions_.end());
}

void MemoryState::SetCode(const Address& addr, std::span<const uint8_t> code) {
  TestAccount& a = obtain(addr);
  a.Code.assign(code.begin(), code.end());
  // Code and hash must change together. Empty code hashes to the empty-code hash, so Put without
  // code can still leave an empty account.
  a.CodeHash = crypto::Keccak256Hash(code);
}

void MemoryState::SetNonce(const Address& addr, uint64_t nonce) { obtain(addr).Nonce = nonce; }

void MemoryState::SetState(const Address& addr, const Hash& key, const Hash& value) {
  obtain(addr).Storage[key] = value;
}

void MemoryState::SubRefund(uint64_t gas) {
  // Checked before subtracting, because the unsigned counter would otherwise wrap to a huge
  // refund.
  if (gas > world.Refund) common::errors::Fatal("Refund counter below zero");
  world.Refund -= gas;
}

// Marks the account and clears its balance, while code and storage stay readable. A missing
// account gives false and is not created.
bool MemoryState::Suicide(const Address& addr) {
  auto it = world.Accounts.find(addr);
  if (it == world.Accounts.end()) return false;
  it->second.Suicided = true;
  it->second.Balance = 0;
  return true;
}

// ---- RecordingTracer

Error RecordingTracer::CaptureAccountRead(const Address& a) {
  events.push_back(fmt::format("read {:x}", a));
  return {};
}
Error RecordingTracer::CaptureAccountWrite(const Address& a) {
  // The adapter's test searches for this exact text, so a change of wording breaks it.
  events.push_back(fmt::format("write {:x}", a));
  return {};
}
Error RecordingTracer::CaptureCreate(const Address& creator, const Address& creation) {
  events.push_back(fmt::format("create {:x} {:x}", creator, creation));
  return {};
}
// The duration is left out of the line, as it would differ between runs. Output bytes 1 and 255
// print as 01ff.
Error RecordingTracer::CaptureEnd(int depth, std::span<const uint8_t> output, uint64_t gas_used,
                                  std::chrono::nanoseconds, const Error& err) {
  events.push_back(
      fmt::format("end depth={} out={:02x} used={} err={}", depth, fmt::join(output, ""), gas_used, err));
  return {};
}
Error RecordingTracer::CaptureStart(int depth, const Address& from, const Address& to, bool create,
                                    std::span<const uint8_t> input, uint64_t gas,
                                    const Uint256& value) {
  events.push_back(fmt::format("start depth={} from={:x} to={:x} create={} in={:02x} gas={} value={}",
                               depth, from, to, create ? 1 : 0, fmt::join(input, ""), gas, value));
  return {};
}
Error RecordingTracer::CaptureState(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                                    const Memory&, const Stack& stack, const Contract& contract, int depth,
                                    const Error& err) {
  stackMax = std::max(stackMax, stack.len());
  depthMax = std::max(depthMax, depth);
  // The hook is optional and runs before this step's line is added.
  if (onState) onState(env, contract);
  events.push_back(fmt::format("state pc={} op=0x{:02x} gas={} cost={} depth={} err={}", pc, op, gas,
                               cost, depth, err));
  return {};
}
Error RecordingTracer::CaptureFault(EVM&, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                                    const Memory&, const Stack&, const Contract&, int depth,
                                    const Error& err) {
  events.push_back(fmt::format("fault pc={} op=0x{:02x} gas={} cost={} depth={} err={}", pc, op, gas,
                               cost, depth, err));
  return {};
}

// ---- Test-only bodies

namespace {

// Gives the local bodies the signature the table stores, and lets each ignore parameters without a
// warning.
#define TEST_BODY(name)                                                                    \
  ExecResult name([[maybe_unused]] uint64_t& pc, [[maybe_unused]] EVMInterpreter& interp, \
                  [[maybe_unused]] Contract& contract, [[maybe_unused]] Memory& memory,    \
                  [[maybe_unused]] Stack& stack)

// Pushes a whole word chosen by the byte after the opcode: operand 5 pushes PushWords()[5]. The
// array has 256 entries, so each byte value is a valid index.
TEST_BODY(opPushWord) {
  stack.push(PushWords()[contract.GetByte(pc + 1)]);
  pc += 1;
  return {};
}

TEST_BODY(opSstore) {
  // The key is on top and the value below it: code that pushes 2 and then 1 stores 2 under key 1.
  const Uint256 key = stack.pop();
  const Uint256 val = stack.pop();
  interp.evm().state().SetState(contract.Address(), u256::ToHash(key), u256::ToHash(val));
  return {};
}

TEST_BODY(opCall) {
  stack.pop();  // the gas asked for; the gas function put the granted gas aside
  const Address addr = u256::ToAddress(stack.pop());
  const Uint256 value = stack.pop();
  const Uint256 in_off = stack.pop();
  const Uint256 in_size = stack.pop();
  const Uint256 out_off = stack.pop();
  const Uint256 out_size = stack.pop();
  EVM& evm = interp.evm();
  const std::span<const uint8_t> input =
      memory.GetPtr(static_cast<int64_t>(in_off[0]), static_cast<int64_t>(in_size[0]));
  CallResult r = evm.Call(contract, addr, input, evm.callGasTemp, value);
  // Copies no more than the output area holds: 32 returned bytes with an area of 4 write 4, and 4
  // returned bytes with an area of 32 write only those 4.
  const size_t n = std::min<uint64_t>(r.ret.size(), out_size[0]);
  memory.Set(out_off[0], n, r.ret);
  // gasCall charged the full grant, so the unused part comes back: a grant of 1000 with 300 left
  // costs the caller 700.
  contract.Gas += r.leftOverGas;
  stack.push(Uint256(r.err ? 0 : 1));
  // Moved into the interpreter so that the output outlives the local result.
  interp.scratch = std::move(r.ret);
  return {interp.scratch, Error()};
}

#undef TEST_BODY

GasResult gasMemory(EVM&, Contract&, Stack&, Memory& mem, uint64_t size) {
  return memoryGasCost(mem, size);
}

GasResult gasFailing(EVM&, Contract&, Stack&, Memory&, uint64_t) {
  return {0, common::errors::New("the gas function's own error")};
}

// Charges memory first, then grants the smaller of the gas left and the gas asked for. With 1000
// gas and a memory cost of 3, asking for 5000 grants 997 and asking for 200 grants 200. The grant
// is part of the returned cost and is also saved for opCall.
GasResult gasCall(EVM& evm, Contract& contract, Stack& stack, Memory& mem, uint64_t size) {
  GasResult g = memoryGasCost(mem, size);
  if (g.err) return g;
  // Clamped to 0 because the unsigned subtraction would wrap when memory alone costs more than the
  // contract has.
  const uint64_t avail = contract.Gas > g.gas ? contract.Gas - g.gas : 0;
  const Uint256& asked = stack.Back(0);
  // A set high word means a request beyond 64 bits, so everything available is granted.
  evm.callGasTemp = (asked[1] | asked[2] | asked[3]) != 0 ? avail : std::min(avail, asked[0]);
  g.gas += evm.callGasTemp;
  return g;
}


// Fills in what each table entry needs; flags such as halts, jumps and writes are set by MakeTable
// afterwards.
operation Op(executionFunc f, uint64_t gas, uint32_t pop, uint32_t push) {
  operation o;
  o.execute = f;
  o.constantGas = gas;
  o.minStack = pop;
  o.maxStack = maxStackFor(pop, push);
  o.valid = true;
  return o;
}

JumpTable MakeTable() {
  JumpTable t{};
  t[0x00] = Op(opStop, 0, 0, 0);
  t[0x00].halts = true;
  struct Binary {
    OpCode op;
    executionFunc f;
    uint64_t gas;
  };
  // These operations share one shape, two items popped and one pushed, so only body and gas vary.
  for (const Binary& b : std::initializer_list<Binary>{
           {0x01, opAdd, 3},  {0x02, opMul, 5},  {0x03, opSub, 3},        {0x04, opDiv, 5},
           {0x05, opSdiv, 5}, {0x06, opMod, 5},  {0x07, opSmod, 5},       {0x0a, opExp, 10},
           {0x0b, opSignExtend, 5}, {0x10, opLt, 3}, {0x11, opGt, 3},     {0x12, opSlt, 3},
           {0x13, opSgt, 3},  {0x14, opEq, 3},   {0x16, opAnd, 3},        {0x17, opOr, 3},
           {0x18, opXor, 3},  {0x1a, opByte, 3}, {0x1b, opSHL, 3},        {0x1c, opSHR, 3},
           {0x1d, opSAR, 3}}) {
    t[b.op] = Op(b.f, b.gas, 2, 1);
  }
  t[0x08] = Op(opAddmod, 8, 3, 1);
  t[0x09] = Op(opMulmod, 8, 3, 1);
  t[0x15] = Op(opIszero, 3, 1, 1);
  t[0x19] = Op(opNot, 3, 1, 1);
  t[kFailingGasOp] = Op(opStop, 1, 0, 0);
  t[kFailingGasOp].dynamicGas = gasFailing;
  t[kPushWordOp] = Op(opPushWord, 3, 0, 1);
  t[0x50] = Op(opPop, 2, 1, 0);
  t[0x52] = Op(opMstore, 3, 2, 0);
  t[0x52].dynamicGas = gasMemory;
  t[0x52].memorySize = memoryMStore;
  t[0x55] = Op(opSstore, 5000, 2, 0);
  t[0x55].writes = true;
  t[0x56] = Op(opJump, 8, 1, 0);
  t[0x56].jumps = true;
  t[0x57] = Op(opJumpi, 10, 2, 0);
  t[0x57].jumps = true;
  t[0x5b] = Op(opJumpdest, 1, 0, 0);
  t[0x60] = Op(opPush1, 3, 0, 1);
  // Fills 0x61 to 0x7f: I = 0 gives the two-byte push at 0x61, and I = 30 the 32-byte push at
  // 0x7f. The size is a template argument, so a run-time loop could not supply it.
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((t[0x61 + I] = Op(makePush<I + 2>, 3, 0, 1)), ...);
  }(std::make_index_sequence<31>());
  t[0xf1] = Op(opCall, 40, 7, 1);
  t[0xf1].dynamicGas = gasCall;
  t[0xf1].memorySize = memoryCall;
  t[0xf1].returns = true;
  t[0xf3] = Op(opReturn, 0, 2, 0);
  t[0xf3].dynamicGas = gasMemory;
  t[0xf3].memorySize = memoryReturn;
  t[0xf3].halts = true;
  // Copies the finished return entry with its gas and memory functions, so it must follow the
  // lines above; the flags then turn halting into reverting.
  t[0xfd] = t[0xf3];
  t[0xfd].halts = false;
  t[0xfd].reverts = true;
  t[0xfd].returns = true;
  return t;
}

params::ChainConfig MakeAllForks() {
  params::ChainConfig c;
  c.ChainID = BigInt(1);
  for (auto* f : {&c.HomesteadBlock, &c.EIP150Block, &c.EIP155Block, &c.EIP158Block,
                  &c.ByzantiumBlock, &c.ConstantinopleBlock, &c.PetersburgBlock, &c.IstanbulBlock}) {
    *f = BigInt(0);
  }
  return c;
}

}  // namespace

// One mutable table shared by the whole process, so words set by one test stay until another
// overwrites them.
std::array<Uint256, 256>& PushWords() {
  static std::array<Uint256, 256> words{};
  return words;
}

const JumpTable& TestTable() {
  // Built on first use and never freed, so the reference stays valid until the process ends.
  static const JumpTable* table = new JumpTable(MakeTable());
  return *table;
}

const params::ChainConfig& AllForks() {
  static const params::ChainConfig* c = new params::ChainConfig(MakeAllForks());
  return *c;
}

const params::ChainConfig& NoForks() {
  static const params::ChainConfig* c = new params::ChainConfig();
  return *c;
}

Context TestContext(uint64_t block_number) {
  Context ctx;
  ctx.CanTransfer = [](IntraBlockState& s, const Address& a, const BigInt& amount) {
    // An exact balance is enough: an account holding 5 may send 5.
    return !(s.GetBalance(a) < amount);
  };
  ctx.Transfer = [](IntraBlockState& s, const Address& from, const Address& to,
                    const BigInt& amount) {
    s.SubBalance(from, amount);
    s.AddBalance(to, amount);
  };
  ctx.GetHash = [](uint64_t) { return Hash(); };
  ctx.BlockNumber = BigInt(block_number);
  return ctx;
}

TestMachine::TestMachine(const params::ChainConfig& chain, bool debug, bool no_recursion,
                         uint64_t block_number) {
  Config cfg;
  cfg.Debug = debug;
  // Points at this object's own member, so the TestMachine must stay in place while its machine is
  // in use.
  cfg.Tracer = &tracer;
  cfg.NoRecursion = no_recursion;
  cfg.JumpTable = TestTable();
  evm = NewEVM(TestContext(block_number), state, chain, cfg);
}

CallResult RunCode(MemoryState& state, const params::ChainConfig& chain,
                   const std::vector<uint8_t>& code, uint64_t gas, Context ctx,
                   const std::vector<uint8_t>& input, const Uint256& value) {
  if (!state.Exist(kOrigin)) state.Put(kOrigin, BigInt(1'000'000'000'000'000'000));
  // Swaps in the new code but keeps balance, nonce and storage, so successive runs on one state
  // build on each other.
  state.Put(kSelf, state.GetBalance(kSelf), code, state.GetNonce(kSelf));
  auto evm = NewEVM(ctx, state, chain, Config{});
  AccountRef origin(kOrigin);
  return evm->Call(origin, kSelf, input, gas, value);
}

// Stores the top stack item at memory offset 0 and returns those 32 bytes, so the code before it
// must leave at least one item.
std::vector<uint8_t> ReturnTop() { return {0x60, 0x00, 0x52, 0x60, 0x20, 0x60, 0x00, 0xf3}; }

std::vector<uint8_t> Push(const Uint256& v) {
  // Picks the shortest push: 0x1234 takes two bytes and gives 61 12 34. Zero still needs one byte
  // and gives 60 00; without the minimum the opcode would fall below PUSH1.
  const unsigned n = std::max(1u, u256::ByteLen(v));
  const auto bytes = u256::ToBytes(v);
  std::vector<uint8_t> out;
  out.reserve(n + 1);
  out.push_back(static_cast<uint8_t>(PUSH1 + n - 1));
  for (size_t i = 32 - n; i < 32; ++i) out.push_back(bytes[i]);
  return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The size goes first so that the offset 0 ends on top, where the return expects it. Memory is not
// written, so ReturnCode(3) used as init code installs three zero bytes.
std::vector<uint8_t> ReturnCode(uint64_t size, uint8_t op) {
  return Concat({Push(Uint256(size)), Push(Uint256(0)), {op}});
}

}  // namespace state::core::vm::testing
