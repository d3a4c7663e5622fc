#include "core/testing/insert_driver.h"

#include <memory>

#include "common/bytes.h"
#include "common/math/bigint.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/genesis.h"
#include "core/rawdb/accessors_chain.h"
#include "core/testing/fixture_genesis.h"
#include "ethdb/birch_database.h"
#include "rlp/decode.h"

namespace state::core::testing {

using common::Hash;
using common::errors::Error;
using common::errors::Errorf;
using common::math::BigInt;

namespace {

std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Numbers of the fixtures: "0x" hex, leading zeros allowed, "0x" alone is 0.
BigInt number(const std::string& s) {
  std::string_view d = s;
  if (d.starts_with("0x") || d.starts_with("0X")) d.remove_prefix(2);
  if (d.empty()) return BigInt(0);
  return BigInt::FromString(d, 16).value_or(BigInt(-1));
}

// A block with nothing but its RLP must be refused, and so must one that
// expects an exception on every network ("expectExceptionALL"), on the
// case's network ("expectException<network>", the older files) or without
// naming one.
bool markedInvalid(const nlohmann::json& block, const std::string& network) {
  if (!block.contains("blockHeader")) return true;
  for (const auto& [key, value] : block.items()) {
    if (!key.starts_with("expectException")) continue;
    const std::string_view on = std::string_view(key).substr(15);
    if (on.empty() || on == "ALL" || on == network) return true;
  }
  return false;
}

Error comparePostState(BlockChain& bc, const nlohmann::json& post) {
  auto [view, err] = bc.State();
  if (err) return err;
  auto& ibs = *view.ibs;
  for (const auto& [addrText, acc] : post.items()) {
    common::Address addr = common::HexToAddress(addrText);
    BigInt wantBalance = number(text(acc, "balance"));
    // The files print a balance's low 256 bits; the state keeps the exact
    // value (a credit past 2^256 - 1 is in the root as it is).
    static const BigInt kWordMask = BigInt(1).Lsh(256) - BigInt(1);
    BigInt balance = ibs.GetBalance(addr) & kWordMask;
    if (balance != wantBalance)
      return Errorf("account {}: balance {}, want {}", addrText, balance.String(),
                    wantBalance.String());
    uint64_t wantNonce = number(text(acc, "nonce")).Uint64();
    if (ibs.GetNonce(addr) != wantNonce)
      return Errorf("account {}: nonce {}, want {}", addrText, ibs.GetNonce(addr), wantNonce);
    auto wantCode = common::FromHex(text(acc, "code"));
    auto code = ibs.GetCode(addr);
    std::vector<uint8_t> got = code ? std::vector<uint8_t>(code->begin(), code->end())
                                    : std::vector<uint8_t>();
    if (got != wantCode) return Errorf("account {}: code differs", addrText);
    if (auto st = acc.find("storage"); st != acc.end()) {
      for (const auto& [k, v] : st->items()) {
        Hash key = common::BytesToHash(number(k).Bytes());
        Hash want = common::BytesToHash(number(v.get<std::string>()).Bytes());
        Hash have = ibs.GetState(addr, key);
        if (have != want)
          return Errorf("account {}: slot {} is {:x}, want {:x}", addrText, k, have, want);
      }
    }
  }
  return {};
}

}  // namespace

Error RunInsertCase(const nlohmann::json& testCase) {
  auto [genesisJSON, gerr] = FixtureGenesisJSON(testCase);
  if (gerr) return Errorf("genesis file: {}", gerr);
  core::Genesis genesis;
  if (Error err = genesis.UnmarshalJSON(genesisJSON)) return Errorf("genesis file: {}", err);
  auto db = ethdb::NewMemDatabase();
  auto [committed, cerr] = genesis.Commit(*db, true);
  if (cerr) return Errorf("genesis commit: {}", cerr);
  Hash wantGenesis = common::HexToHash(text(testCase["genesisBlockHeader"], "hash"));
  if (committed.block->Hash() != wantGenesis)
    return Errorf("genesis hash {:x}, want {:x}", committed.block->Hash(), wantGenesis);

  // "NoProof" skips the seal check; "Ethash" (or no engine named) checks it
  // by the light method.
  std::unique_ptr<consensus::ethash::Ethash> engine;
  if (text(testCase, "sealEngine") == "NoProof")
    engine = consensus::ethash::NewFaker();
  else
    engine = consensus::ethash::New(
        consensus::ethash::Config{"", 1, 0, "", 1, 0, consensus::ethash::ModeNormal, nullptr}, {},
        false);
  struct closer {
    consensus::ethash::Ethash* e;
    ~closer() { e->Close(); }
  } closeEngine{engine.get()};
  auto [bc, err] = NewBlockChain(*db, nullptr, *genesis.Config, *engine, vm::Config{});
  if (err) return Errorf("chain manager: {}", err);
  // Verification threads read the chain manager: they end before it goes.
  struct waitVerifications {
    consensus::ethash::Ethash* e;
    ~waitVerifications() { e->WaitVerifications(); }
  } waitEngine{engine.get()};

  const std::string network = text(testCase, "network");
  size_t i = 0;
  for (const auto& blockJSON : testCase["blocks"]) {
    bool invalid = markedInvalid(blockJSON, network);
    auto bytes = common::FromHex(text(blockJSON, "rlp"));
    auto block = std::make_shared<types::Block>();
    Error derr = rlp::DecodeBytes(bytes, block.get());
    Error ierr = derr;
    if (!derr) ierr = bc->InsertChain(common::Background(), types::Blocks{block}).second;
    // A block of no greater total difficulty than the head's is only
    // stored, not executed, so a fault that only execution finds shows once
    // a later block would make its branch canonical; until then it must
    // stay off the canonical chain.
    if (invalid && !ierr && rawdb::ReadCanonicalHash(bc->ChainDb(), block->NumberU64()) ==
                                block->Hash())
      return Errorf("block {} (#{}) was accepted, the case expects it refused", i,
                    block->NumberU64());
    if (!invalid && ierr) return Errorf("block {} (#{}) refused: {}", i, block->NumberU64(), ierr);
    ++i;
  }
  bc->Stop();

  Hash wantHead = common::HexToHash(text(testCase, "lastblockhash"));
  if (bc->CurrentBlock()->Hash() != wantHead)
    return Errorf("head {:x} (#{}), want {:x}", bc->CurrentBlock()->Hash(),
                  bc->CurrentBlock()->NumberU64(), wantHead);
  if (auto ps = testCase.find("postState"); ps != testCase.end()) return comparePostState(*bc, *ps);
  if (auto ph = testCase.find("postStateHash"); ph != testCase.end()) {
    Hash want = common::HexToHash(ph->get<std::string>());
    if (bc->CurrentBlock()->Root() != want)
      return Errorf("state root {:x}, want {:x}", bc->CurrentBlock()->Root(), want);
  }
  return {};
}

}  // namespace state::core::testing
