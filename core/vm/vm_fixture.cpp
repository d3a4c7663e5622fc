/*
 * Replays one JSON case: the accounts under "pre" go into a map-backed reader, a call runs over an
 * intra-block state through the adapter, and the outcome is compared with the case. The checks go
 * from success or halt to gas, output, logs and accounts, and the first mismatch ends the run with
 * its text. Finalising the transaction writes into a recording writer instead of a database. What
 * it recorded then tells the account checks which slots to look at and which accounts should not
 * have changed.
 */
#include "core/vm/vm_fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/bytes.h"
#include "common/math/big.h"
#include "common/u256/convert.h"
#include "core/state/intra_block_state.h"
#include "core/state/state_testing.h"
#include "core/types/hashing.h"
#include "core/types/log.h"
#include "core/vm/evm.h"
#include "core/vm/state_adapter.h"
#include "crypto/crypto.h"

namespace state::core::vm {
namespace {

using nlohmann::json;

// Text that does not parse throws std::invalid_argument, while a field that is not a string fails
// earlier, in the JSON library.
BigInt Num(const json& v) {
  std::optional<BigInt> n = common::math::ParseBig256(v.get<std::string>());
  if (!n) throw std::invalid_argument("bad number " + v.dump());
  return *n;
}
uint64_t Num64(const json& v) { return Num(v).Uint64(); }
std::vector<uint8_t> Bytes(const json& v) { return common::FromHex(v.get<std::string>()); }
Address Addr(const json& v) { return common::HexToAddress(v.get<std::string>()); }
// Goes through a number, so keys written as 0x1 and 0x01 name the same slot.
Hash Key(const std::string& s) {
  std::optional<BigInt> n = common::math::ParseBig256(s);
  if (!n) throw std::invalid_argument("bad storage key " + s);
  return common::u256::ToHash(common::u256::FromBig(*n));
}

// What the end-of-transaction flush wrote: updated and deleted accounts, and
// the slots written.
class CapturingWriter final : public core::state::StateWriter {
 public:
  std::set<Address> accounts;
  std::set<Address> deleted;
  std::map<Address, std::set<Hash>> slots;
  // Each operation returns an empty Error, which means success, so recording never makes the flush
  // fail.
  Error CreateContract(const Address&) override { return {}; }
  Error DeleteAccount(const common::Context&, const Address& a,
                      const types::accounts::Account&) override {
    deleted.insert(a);
    return {};
  }
  Error UpdateAccountCode(const Hash&, uint64_t, const Hash&, std::span<const uint8_t>) override {
    return {};
  }
  Error UpdateAccountData(const common::Context&, const Address& a, const types::accounts::Account&,
                          const std::shared_ptr<types::accounts::Account>&) override {
    accounts.insert(a);
    return {};
  }
  Error WriteAccountStorage(const common::Context&, const Address& a, uint64_t, const Hash& key,
                            const Hash&, const Hash&) override {
    // Only the key is kept; the value is read back from the state during the checks.
    slots[a].insert(key);
    return {};
  }
};

// Homestead holds from block 0, and the later forks are left at their defaults.
params::ChainConfig HomesteadOnly() {
  params::ChainConfig c;
  c.ChainID = BigInt(1);
  c.HomesteadBlock = BigInt(0);
  return c;
}

}  // namespace

std::string CheckVMTest(const json& t) {
  const json& env = t.at("env");
  const json& exec = t.at("exec");

  core::state::testing::MapReader reader;
  for (const auto& [addr_text, acc] : t.at("pre").items()) {
    const Address addr = common::HexToAddress(addr_text);
    reader.Put(addr, Num(acc.at("balance")), Num64(acc.at("nonce")), Bytes(acc.at("code")));
    for (const auto& [k, v] : acc.at("storage").items()) {
      const BigInt value = Num(v);
      // A zero slot equals an absent one, so it is not stored.
      if (value.Sign() == 0) continue;
      const auto bytes = common::u256::ToBytes(common::u256::FromBig(value));
      // Storage bytes are kept without leading zeros: 0x0100 skips 30 of its 32 bytes and stores
      // 01 00. Zero was skipped above, so at least one byte remains.
      size_t lead = 0;
      while (lead < bytes.size() && bytes[lead] == 0) ++lead;
      reader.PutStorage(addr, 0, Key(k), std::vector<uint8_t>(bytes.begin() + lead, bytes.end()));
    }
  }
  core::state::IntraBlockState ibs(reader);
  IntraBlockStateAdapter adapter(ibs);

  Context ctx;
  // Must be true even for a caller without funds, because the cases run the call without moving
  // its value.
  ctx.CanTransfer = [](IntraBlockState&, const Address&, const BigInt&) { return true; };
  ctx.Transfer = [](IntraBlockState&, const Address&, const Address&, const BigInt&) {};
  // For n = 256 the hash covers the three characters "256", not the bytes of an integer.
  ctx.GetHash = [](uint64_t n) {
    const std::string text = std::to_string(n);
    return crypto::Keccak256Hash(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  ctx.Origin = Addr(exec.at("origin"));
  ctx.GasPrice = Num(exec.at("gasPrice"));
  ctx.Coinbase = Addr(env.at("currentCoinbase"));
  ctx.GasLimit = Num64(env.at("currentGasLimit"));
  ctx.BlockNumber = Num(env.at("currentNumber"));
  ctx.Time = Num(env.at("currentTimestamp"));
  ctx.Difficulty = Num(env.at("currentDifficulty"));

  const params::ChainConfig chain = HomesteadOnly();
  auto evm = NewEVM(ctx, adapter, chain, Config{});
  AccountRef caller(Addr(exec.at("caller")));
  const std::vector<uint8_t> data = Bytes(exec.at("data"));
  const CallResult r = evm->Call(caller, Addr(exec.at("address")), data, Num64(exec.at("gas")),
                                 common::u256::FromBig(Num(exec.at("value"))));

  // Without "post" the case expects a halt, so here an error is the pass, and nothing further is
  // compared.
  if (!t.contains("post")) return r.err ? std::string() : "the call succeeded, want a halt";
  if (r.err) return fmt::format("the call failed: {}", r.err);
  if (r.leftOverGas != Num64(t.at("gas")))
    return fmt::format("gas left {}, want {}", r.leftOverGas, Num64(t.at("gas")));
  if (r.ret != Bytes(t.at("out")))
    return fmt::format("output {}, want {}", common::Bytes2Hex(r.ret),
                       t.at("out").get<std::string>());

  // The state holds logs through pointers, while the expected hash covers the plain list, so they
  // are copied out in order.
  std::vector<types::Log> logs;
  for (const auto& l : ibs.Logs()) logs.push_back(*l);
  const Hash logsHash = types::rlpHash(logs);
  if (logsHash != common::HexToHash(t.at("logs").get<std::string>()))
    return fmt::format("logs hash {:x}, want {}", logsHash, t.at("logs").get<std::string>());

  // The flush has to come before the account checks, since it fills the sets they use.
  CapturingWriter writer;
  if (Error err = ibs.FinalizeTx(common::Context(), writer))
    return fmt::format("flush: {}", err);
  std::set<Address> expected_accounts;
  for (const auto& [addr_text, acc] : t.at("post").items()) {
    const Address addr = common::HexToAddress(addr_text);
    expected_accounts.insert(addr);
    if (writer.deleted.count(addr)) return fmt::format("account {}: deleted", addr_text);
    if (ibs.GetBalance(addr) != Num(acc.at("balance")))
      return fmt::format("account {}: balance {}, want {}", addr_text,
                         ibs.GetBalance(addr).String(), Num(acc.at("balance")).String());
    if (ibs.GetNonce(addr) != Num64(acc.at("nonce")))
      return fmt::format("account {}: nonce {}, want {}", addr_text, ibs.GetNonce(addr),
                         Num64(acc.at("nonce")));
    if (!std::ranges::equal(CodeBytes(adapter.GetCode(addr)), Bytes(acc.at("code"))))
      return fmt::format("account {}: code differs", addr_text);
    std::map<Hash, Hash> want;
    for (const auto& [k, v] : acc.at("storage").items()) {
      const BigInt value = Num(v);
      // Zero expectations can be left out, because a key missing from want is compared with the
      // zero hash.
      if (value.Sign() != 0) want[Key(k)] = common::u256::ToHash(common::u256::FromBig(value));
    }
    // Slots written, slots expected and slots present at the start are all checked, so an
    // unexpected write shows up as well as an old slot that should have been cleared. An account
    // without writes starts from an empty set.
    std::set<Hash> keys = writer.slots[addr];
    for (const auto& [k, v] : want) keys.insert(k);
    // Both lookups fall back to an empty object, so an account that "pre" does not list needs no
    // special case.
    const json pre_storage =
        t.at("pre").value(addr_text, json::object()).value("storage", json::object());
    for (const auto& [k, v] : pre_storage.items()) keys.insert(Key(k));
    for (const Hash& k : keys) {
      auto it = want.find(k);
      const Hash wantValue = it == want.end() ? Hash() : it->second;
      const Hash have = ibs.GetState(addr, k);
      if (have != wantValue)
        return fmt::format("account {}: slot {:x} is {:x}, want {:x}", addr_text, k, have,
                           wantValue);
    }
  }
  // The loop above visits only the accounts the case lists; this one catches an account that was
  // updated without being listed.
  for (const Address& a : writer.accounts)
    if (!expected_accounts.count(a)) return fmt::format("unexpected account {:x}", a);
  return {};
}

}  // namespace state::core::vm
