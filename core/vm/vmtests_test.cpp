// The virtual-machine conformance files: every file under VMTests/, run as a
// call from exec.caller to exec.address over an intra-block state holding
// "pre", under Homestead rules without EIP-150. Value transfers move nothing
// and BLOCKHASH of n is the Keccak-256 of n's decimal text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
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
#include "testutil/fixtures.h"

namespace state::core::vm {
namespace {

using nlohmann::json;

BigInt Num(const json& v) {
  std::optional<BigInt> n = common::math::ParseBig256(v.get<std::string>());
  if (!n) ADD_FAILURE() << "bad number " << v;
  return n.value_or(BigInt(0));
}
uint64_t Num64(const json& v) { return Num(v).Uint64(); }
std::vector<uint8_t> Bytes(const json& v) { return common::FromHex(v.get<std::string>()); }
Address Addr(const json& v) { return common::HexToAddress(v.get<std::string>()); }
Hash Key(const std::string& s) {
  return common::u256::ToHash(common::u256::FromBig(*common::math::ParseBig256(s)));
}

// What the end-of-transaction flush wrote: updated and deleted accounts, and
// the slots written.
class CapturingWriter final : public core::state::StateWriter {
 public:
  std::set<Address> accounts;
  std::set<Address> deleted;
  std::map<Address, std::set<Hash>> slots;
  Error CreateContract(const Address&) override { return {}; }
  Error DeleteAccount(const common::Context&, const Address& a, const types::accounts::Account&) override {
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
    slots[a].insert(key);
    return {};
  }
};

params::ChainConfig HomesteadOnly() {
  params::ChainConfig c;
  c.ChainID = BigInt(1);
  c.HomesteadBlock = BigInt(0);
  return c;
}

void RunOne(const std::string& where, const json& t) {
  SCOPED_TRACE(where);
  const json& env = t.at("env");
  const json& exec = t.at("exec");

  core::state::testing::MapReader reader;
  for (const auto& [addr_text, acc] : t.at("pre").items()) {
    const Address addr = common::HexToAddress(addr_text);
    reader.Put(addr, Num(acc.at("balance")), Num64(acc.at("nonce")), Bytes(acc.at("code")));
    for (const auto& [k, v] : acc.at("storage").items()) {
      const BigInt value = Num(v);
      if (value.Sign() == 0) continue;
      const auto bytes = common::u256::ToBytes(common::u256::FromBig(value));
      size_t lead = 0;
      while (lead < bytes.size() && bytes[lead] == 0) ++lead;
      reader.PutStorage(addr, 0, Key(k), std::vector<uint8_t>(bytes.begin() + lead, bytes.end()));
    }
  }
  core::state::IntraBlockState ibs(reader);
  IntraBlockStateAdapter adapter(ibs);

  Context ctx;
  ctx.CanTransfer = [](IntraBlockState&, const Address&, const BigInt&) { return true; };
  ctx.Transfer = [](IntraBlockState&, const Address&, const Address&, const BigInt&) {};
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

  if (!t.contains("post")) {
    EXPECT_TRUE(r.err) << "the call succeeded";
    return;
  }
  ASSERT_FALSE(r.err) << fmt::format("{}", r.err);
  EXPECT_EQ(r.leftOverGas, Num64(t.at("gas")));
  EXPECT_EQ(r.ret, Bytes(t.at("out")));

  std::vector<types::Log> logs;
  for (const auto& l : ibs.Logs()) logs.push_back(*l);
  EXPECT_EQ(types::rlpHash(logs), common::HexToHash(t.at("logs").get<std::string>()));

  CapturingWriter writer;
  ASSERT_FALSE(ibs.FinalizeTx(common::Context(), writer));
  std::set<Address> expected_accounts;
  for (const auto& [addr_text, acc] : t.at("post").items()) {
    const Address addr = common::HexToAddress(addr_text);
    expected_accounts.insert(addr);
    SCOPED_TRACE(addr_text);
    EXPECT_FALSE(writer.deleted.count(addr)) << "deleted";
    EXPECT_EQ(ibs.GetBalance(addr), Num(acc.at("balance")));
    EXPECT_EQ(ibs.GetNonce(addr), Num64(acc.at("nonce")));
    const std::vector<uint8_t> code = Bytes(acc.at("code"));
    EXPECT_EQ(adapter.GetCode(addr), code);
    std::map<Hash, Hash> want;
    for (const auto& [k, v] : acc.at("storage").items()) {
      const BigInt value = Num(v);
      if (value.Sign() != 0) want[Key(k)] = common::u256::ToHash(common::u256::FromBig(value));
    }
    std::set<Hash> keys = writer.slots[addr];
    for (const auto& [k, v] : want) keys.insert(k);
    const json pre_storage =
        t.at("pre").value(addr_text, json::object()).value("storage", json::object());
    for (const auto& [k, v] : pre_storage.items()) keys.insert(Key(k));
    for (const Hash& k : keys) {
      auto it = want.find(k);
      EXPECT_EQ(ibs.GetState(addr, k), it == want.end() ? Hash() : it->second) << "slot " << fmt::format("{:x}", k);
    }
  }
  for (const Address& a : writer.accounts) {
    EXPECT_TRUE(expected_accounts.count(a)) << "unexpected account " << fmt::format("{:x}", a);
  }
}

TEST(VMTests, EveryFile) {
  const auto files = testutil::FixtureFiles("VMTests");
  int passed = 0, total = 0;
  // Every failing test is named; counting the recorded failures per test
  // gives the figure.
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (const auto& path : files) {
    const json doc = json::parse(testutil::ReadFile(path));
    for (const auto& [name, t] : doc.items()) {
      ++total;
      const int parts = result->total_part_count();
      RunOne(path.parent_path().filename().string() + "/" + path.filename().string() + " " + name, t);
      if (result->total_part_count() == parts) ++passed;
    }
  }
  RecordProperty("passed", passed);
  std::printf("VMTests: %d of %d tests passed\n", passed, total);
}

}  // namespace
}  // namespace state::core::vm
