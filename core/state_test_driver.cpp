/*
 * Turns a JSON state-test entry into a signed transaction, applies it over the accounts the test
 * lists, and reports the resulting root and logs hash. RunFile parses a file, walks its tests,
 * forks and entries, calls RunPost for each and compares the hashes. RunPost keeps two outcomes
 * apart: a rejected transaction still produces a root to compare, while a set-up error ends the
 * run early. Field errors gather in a Reader, which is checked before the state is built and again
 * before signing.
 */
#include "core/state_test_driver.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/bytes.h"
#include "common/context.h"
#include "common/math/big.h"
#include "common/u256/convert.h"
#include "core/block_testing.h"
#include "core/evm.h"
#include "core/gaspool.h"
#include "core/state/intermediate_hashes.h"
#include "core/state/intra_block_state.h"
#include "core/state/trie_db_state.h"
#include "core/state/trie_state_writer.h"
#include "core/state_processor.h"
#include "core/types/hashing.h"
#include "core/types/transaction_signing.h"
#include "core/vm/init.h"
#include "crypto/blake2b/blake2b.h"
#include "crypto/bn256/constants.h"
#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "crypto/secp256k1/secp256k1.h"
#include "params/fixture_networks.h"
#include "params/init.h"
#include "trie/init.h"

namespace state::core::statetest {

namespace {

using common::Address;
using common::Hash;
using common::errors::Error;
using common::errors::Errorf;
using common::math::BigInt;
using nlohmann::json;

// Fields read from the fixture; a bad one sets err and reads as zero.
struct Reader {
  // Has to be checked before the values are used, since a zero read from a bad field looks like a
  // real zero.
  Error err;

  BigInt Num(const json& v, const char* what) {
    if (!v.is_string()) return fail(what), BigInt(0);
    // The fixtures write some zeros as a bare "0x".
    const std::string text = v.get<std::string>();
    if (text == "0x" || text == "0X") return BigInt(0);
    std::optional<BigInt> n = common::math::ParseBig256(text);
    if (!n) return fail(what), BigInt(0);
    return *n;
  }
  // Refuses a number that does not fit instead of cutting it: 2^64 is an error, not 0. If Num has
  // already failed, its zero passes the test and the first error stands.
  uint64_t Num64(const json& v, const char* what) {
    BigInt n = Num(v, what);
    if (!n.IsUint64()) return fail(what), 0;
    return n.Uint64();
  }
  std::vector<uint8_t> Bytes(const json& v, const char* what) {
    if (!v.is_string()) return fail(what), std::vector<uint8_t>();
    return common::FromHex(v.get<std::string>());
  }
  Address Addr(const json& v) { return common::HexToAddress(v.get<std::string>()); }
  // Goes through a number, so short forms are padded on the left: "0x01" becomes 31 zero bytes
  // followed by 1.
  Hash Word(const json& v, const char* what) {
    return common::u256::ToHash(common::u256::FromBig(Num(v, what)));
  }
  // Keeps the first error, so the message names the first bad field and not a later one.
  void fail(const char* what) {
    if (!err) err = Errorf("malformed {}", what);
  }
};

}  // namespace

void StartPackages() {
  // Concurrent callers wait until the first has finished, and later calls do nothing, so tests and
  // RunPost can both call this freely.
  static std::once_flag once;
  std::call_once(once, [] {
    common::math::Init();
    crypto::secp256k1::Init();
    crypto::Init();
    crypto::blake2b::Init();
    crypto::bn256::Init();
    trie::Init();
    params::Init();
    core::state::Init();
    vm::Init();
  });
}

// Builds header and pre-state, signs the indexed transaction, applies it, then hashes logs and
// state. Each set-up failure returns at once with setupErr filled and the hashes not computed.
PostOutcome RunPost(const json& test, const params::ChainConfig& config, const Indexes& idx,
                    const vm::Config& cfg) {
  StartPackages();
  PostOutcome out;
  Reader rd;
  const json& env = test.at("env");
  types::Header header;
  header.Coinbase = rd.Addr(env.at("currentCoinbase"));
  header.Difficulty = rd.Num(env.at("currentDifficulty"), "currentDifficulty");
  header.GasLimit = rd.Num64(env.at("currentGasLimit"), "currentGasLimit");
  header.Number = rd.Num(env.at("currentNumber"), "currentNumber");
  header.Time = rd.Num64(env.at("currentTimestamp"), "currentTimestamp");
  if (env.contains("previousHash")) header.ParentHash = common::HexToHash(env.at("previousHash").get<std::string>());

  std::vector<testing::GenesisAccount> accounts;
  for (const auto& [addrText, acc] : test.at("pre").items()) {
    testing::GenesisAccount& a = accounts.emplace_back();
    a.address = common::HexToAddress(addrText);
    a.balance = rd.Num(acc.at("balance"), "balance");
    a.nonce = rd.Num64(acc.at("nonce"), "nonce");
    a.code = rd.Bytes(acc.at("code"), "code");
    for (const auto& [k, v] : acc.at("storage").items()) {
      // The key arrives as a plain string; wrapping it in json lets it take the same checked path
      // as the value.
      a.storage.emplace_back(rd.Word(json(k), "storage key"), rd.Word(v, "storage value"));
    }
  }
  // Stop before building a state from fields that were replaced by zeros, whose root would
  // mislead.
  if (rd.err) return out.setupErr = rd.err, out;
  auto [pre, perr] = testing::NewTrieState(accounts);
  if (perr) return out.setupErr = perr, out;
  // A reference into pre, which therefore has to live until the last root is read.
  core::state::TrieDbState& tds = *pre.tds;
  core::state::TrieStateWriter writer(tds);
  const common::Context ctx = config.WithEIPsFlags(common::Background(), header.Number);

  const json& t = test.at("transaction");
  types::txdata d;
  d.AccountNonce = rd.Num64(t.at("nonce"), "nonce");
  d.Price = rd.Num(t.at("gasPrice"), "gasPrice");
  const json& data = t.at("data");
  const json& gas = t.at("gasLimit");
  const json& value = t.at("value");
  // Checked by hand because operator[] on a const json array does no bounds check. With two gas
  // limits, for example, index 2 is refused here.
  if (idx.data >= data.size() || idx.gas >= gas.size() || idx.value >= value.size()) {
    out.setupErr = Errorf("indexes {}/{}/{} out of range", idx.data, idx.gas, idx.value);
    return out;
  }
  d.Payload = rd.Bytes(data[idx.data], "data");
  d.GasLimit = rd.Num64(gas[idx.gas], "gasLimit");
  d.Amount = rd.Num(value[idx.value], "value");
  // An empty "to" leaves the recipient unset, which makes the transaction a contract creation.
  if (const std::string to = t.at("to").get<std::string>(); !to.empty()) {
    d.Recipient = common::HexToAddress(to);
  }
  auto [key, kerr] = crypto::ToECDSA(rd.Bytes(t.at("secretKey"), "secretKey"));
  // The field error is preferred: a malformed key reads as empty bytes, and the key error that
  // follows would hide the cause.
  if (rd.err || kerr) return out.setupErr = rd.err ? rd.err : kerr, out;
  auto signer = types::MakeSigner(config, header.Number);
  auto [tx, serr] = types::SignTx(types::Transaction(std::move(d)), *signer, key);
  if (serr) return out.setupErr = serr, out;

  tds.StartNewBuffer();
  core::state::IntraBlockState ibs(tds);
  ibs.Prepare(tx->Hash(), Hash(), 0);
  // The fixtures' chain holds no headers: BLOCKHASH sees only the parent
  // hash of the environment, every older number reads as zero.
  testing::EngineOnlyChain chain(nullptr);
  // The pool is the whole block's limit, so a transaction that asks for more gas than that is
  // rejected.
  GasPool gp(header.GasLimit);
  uint64_t usedGas = 0;
  // Needed because a transaction can be rejected after buyGas has already charged the sender, for
  // instance when its gas does not cover the intrinsic cost.
  const int snapshot = ibs.Snapshot();
  auto [receipt, aerr] = ApplyTransaction(config, &chain, header.Coinbase, gp, ibs, writer, header,
                                          *tx, &usedGas, cfg);
  // No early return after a rejection: the fixtures expect a root here too, so the reverted state
  // is finalised and hashed like any other.
  if (aerr) {
    out.applyErr = aerr;
    ibs.RevertToSnapshot(snapshot);
    if (Error err = ibs.FinalizeTx(ctx, writer)) return out.setupErr = err, out;
  }
  std::vector<types::Log> logs;
  for (const auto& l : ibs.Logs()) logs.push_back(*l);
  // Without logs this is the hash of an empty list, not a zero hash.
  out.logsHash = types::rlpHash(logs);
  auto [roots, uerr] = tds.UpdateStateTrie();
  if (uerr) return out.setupErr = uerr, out;
  // Valid only after UpdateStateTrie has folded the buffered writes into the trie.
  out.root = tds.LastRoot();
  return out;
}

std::vector<Checked> RunFile(const std::string& where, const std::string& text,
                             const std::vector<std::string>& forks) {
  std::vector<Checked> out;
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    // Reported as a failed entry, so a broken file cannot look like a file without tests.
    out.push_back({where, fmt::format("unreadable: {}", e.what())});
    return out;
  }
  for (const auto& [name, test] : doc.items()) {
    for (const auto& [fork, entries] : test.at("post").items()) {
      if (!forks.empty() && std::find(forks.begin(), forks.end(), fork) == forks.end()) continue;
      auto [config, cerr] = params::FixtureNetwork(fork);
      for (size_t i = 0; i < entries.size(); ++i) {
        Checked c{fmt::format("{} {} {} #{}", where, name, fork, i), ""};
        // An unknown fork fails each of its entries instead of being skipped, and config is not
        // dereferenced in that case.
        if (cerr) {
          c.failure = cerr.Message();
          out.push_back(std::move(c));
          continue;
        }
        const json& e = entries[i];
        const json& ix = e.at("indexes");
        Indexes idx{ix.at("data").get<size_t>(), ix.at("gas").get<size_t>(),
                    ix.at("value").get<size_t>()};
        PostOutcome got = RunPost(test, *config, idx);
        const Hash wantRoot = common::HexToHash(e.at("hash").get<std::string>());
        const Hash wantLogs = common::HexToHash(e.at("logs").get<std::string>());
        // The set-up error comes first because the hashes mean nothing after one. At most one
        // difference is reported, the root before the logs.
        if (got.setupErr) {
          c.failure = fmt::format("set-up: {}", got.setupErr);
        } else if (got.root != wantRoot) {
          c.failure = fmt::format("root {:x}, want {:x} (transaction: {})", got.root, wantRoot,
                                  got.applyErr ? got.applyErr.Message() : "applied");
        } else if (got.logsHash != wantLogs) {
          c.failure = fmt::format("logs hash {:x}, want {:x}", got.logsHash, wantLogs);
        }
        out.push_back(std::move(c));
      }
    }
  }
  return out;
}

}  // namespace state::core::statetest
