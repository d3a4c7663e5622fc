// The block fixtures: every block of the blockchain test families decodes,
// re-encodes byte for byte and hashes as the fixture says; its transactions
// and uncles give the header's roots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/hexutil/hexutil.h"
#include "core/types/block.h"
#include "core/types/derive_sha.h"
#include "params/networks.h"
#include "testutil/fixtures.h"

namespace state::core::types {
namespace {

using nlohmann::json;

// Older fixtures write an empty byte string as "".
std::vector<uint8_t> Bytes(const json& v) {
  if (v.get<std::string>().empty()) return {};
  auto [b, err] = common::hexutil::Decode(v.get<std::string>());
  // A bad string is recorded as a failure without ending the run. gtest's fatal ASSERT macros need
  // a function that returns void, so the helpers that return a value use EXPECT.
  EXPECT_FALSE(err) << v;
  return b;
}

BigInt Big(const json& v) {
  std::string s = v.get<std::string>();
  // Both spellings of nothing, "0x" and "", mean zero and are taken out before parsing. A string
  // that the parser rejects is reported and then also read as zero, so the comparisons that follow
  // still run.
  if (s == "0x" || s.empty()) return BigInt();
  auto b = BigInt::FromString(s, 0);
  EXPECT_TRUE(b.has_value()) << s;
  return b.value_or(BigInt());
}

uint64_t U64(const json& v) { return Big(v).Uint64(); }
common::Hash H(const json& v) { return common::HexToHash(v.get<std::string>()); }

// Every mismatch between a decoded header and its fixture object.
void ExpectHeader(const Header& h, const json& j, const std::string& where) {
  EXPECT_EQ(h.ParentHash, H(j["parentHash"])) << where;
  EXPECT_EQ(h.UncleHash, H(j["uncleHash"])) << where;
  EXPECT_EQ(h.Coinbase, common::HexToAddress(j["coinbase"].get<std::string>())) << where;
  EXPECT_EQ(h.Root, H(j["stateRoot"])) << where;
  EXPECT_EQ(h.TxHash, H(j["transactionsTrie"])) << where;
  EXPECT_EQ(h.ReceiptHash, H(j["receiptTrie"])) << where;
  EXPECT_EQ(h.Bloom.Bytes(), Bytes(j["bloom"])) << where;
  // Difficulty and Number are optionals. An absent one is unequal to every value, so these two
  // lines also require that the decoder filled them in.
  EXPECT_EQ(h.Difficulty, Big(j["difficulty"])) << where;
  EXPECT_EQ(h.Number, Big(j["number"])) << where;
  EXPECT_EQ(h.GasLimit, U64(j["gasLimit"])) << where;
  EXPECT_EQ(h.GasUsed, U64(j["gasUsed"])) << where;
  EXPECT_EQ(h.Time, U64(j["timestamp"])) << where;
  EXPECT_EQ(h.Extra, Bytes(j["extraData"])) << where;
  EXPECT_EQ(h.MixDigest, H(j["mixHash"])) << where;
  EXPECT_EQ(h.Nonce.Bytes(), Bytes(j["nonce"])) << where;
  // The hash is taken over the header's encoding, so it also covers the order of the fields and
  // how they are written, which the comparisons above can't show.
  EXPECT_EQ(h.Hash(), H(j["hash"])) << where;
}

void ExpectTransaction(const Transaction& tx, const json& j, const std::string& where) {
  const txdata& d = tx.Inner();
  EXPECT_EQ(d.AccountNonce, U64(j["nonce"])) << where;
  EXPECT_EQ(d.Price, Big(j["gasPrice"])) << where;
  EXPECT_EQ(d.GasLimit, U64(j["gasLimit"])) << where;
  std::string to = j["to"].get<std::string>();
  // A contract creation has no recipient, written as "" or "0x" in the fixtures. It must decode to
  // an absent address, not to the zero address.
  if (to.empty() || to == "0x") {
    EXPECT_FALSE(d.Recipient.has_value()) << where;
  } else {
    EXPECT_EQ(d.Recipient, common::HexToAddress(to)) << where;
  }
  EXPECT_EQ(d.Amount, Big(j["value"])) << where;
  EXPECT_EQ(d.Payload, Bytes(j["data"])) << where;
  EXPECT_EQ(d.V, Big(j["v"])) << where;
  EXPECT_EQ(d.R, Big(j["r"])) << where;
  EXPECT_EQ(d.S, Big(j["s"])) << where;
}

// Counts for one family, added up over all its files. A block that decodes although its fixture
// has no "blockHeader" is in neither described nor refused, so those two need not add up to
// blocks.
struct Tally {
  size_t files = 0, blocks = 0, described = 0, refused = 0, mismatches = 0;
};

// Takes one block through hex, decoding, re-encoding and the root checks. A failed ASSERT returns
// from this function only, so the caller goes on with the next block.
void SweepBlock(const json& b, const std::string& where, Tally& tally) {
  ++tally.blocks;
  auto [raw, herr] = common::hexutil::Decode(b["rlp"].get<std::string>());
  const bool described = b.contains("blockHeader");
  if (herr) {
    // Only a block the fixture itself calls broken may carry unreadable hex.
    EXPECT_FALSE(described) << where << ": " << fmt::format("{}", herr);
    ++tally.refused;
    return;
  }
  Block block;
  Error err = rlp::DecodeBytes(raw, &block);
  if (described) {
    ASSERT_FALSE(err) << where << ": " << fmt::format("{}", err);
    ++tally.described;
  } else if (err) {
    // A refusal is the codec's error, which names what it refused.
    EXPECT_FALSE(fmt::format("{}", err).empty()) << where;
    ++tally.refused;
    return;
  }
  auto [enc, eerr] = rlp::EncodeToBytes(block);
  ASSERT_FALSE(eerr) << where;
  // RLP has one valid encoding for each value. A difference here means that the decoder took
  // another form or dropped something.
  EXPECT_EQ(enc, raw) << where;
  EXPECT_EQ(block.Size().value, static_cast<double>(raw.size())) << where;

  for (const auto& [key, verdict] : b.items()) {
    // rfind with position 0 can match only at the start, so this is a prefix test: a key with more
    // text after "expectException" counts too.
    if (key.rfind("expectException", 0) != 0) continue;
    // Such a block decodes well, since the fault lies between header and body. The root is
    // computed again from the body and must differ from the one in the header. Other verdicts are
    // not looked at here.
    if (verdict == "InvalidTransactionsRoot") {
      EXPECT_NE(DeriveSha(block.Transactions()), block.TxHash()) << where;
      ++tally.mismatches;
    } else if (verdict == "InvalidUnclesHash") {
      EXPECT_NE(CalcUncleHash(block.Uncles()), block.UncleHash()) << where;
      ++tally.mismatches;
    }
  }
  if (!described) return;
  const json& jh = b["blockHeader"];
  ExpectHeader(block.HeaderRef(), jh, where);
  EXPECT_EQ(block.Hash(), H(jh["hash"])) << where;
  EXPECT_EQ(DeriveSha(block.Transactions()), H(jh["transactionsTrie"])) << where;
  EXPECT_EQ(CalcUncleHash(block.Uncles()), H(jh["uncleHash"])) << where;
  const json& txs = b["transactions"];
  // Must be fatal: the loop below indexes the block's list by the fixture's count and would read
  // past the end of a shorter one.
  ASSERT_EQ(block.Transactions().size(), txs.size()) << where;
  for (size_t i = 0; i < txs.size(); ++i) {
    ExpectTransaction(*block.Transactions()[i], txs[i], where + " tx " + std::to_string(i));
  }
  // The key may be missing. The uncles are then covered only by the uncle hash compared above.
  if (b.contains("uncleHeaders")) {
    const json& uncles = b["uncleHeaders"];
    ASSERT_EQ(block.Uncles().size(), uncles.size()) << where;
    for (size_t i = 0; i < uncles.size(); ++i) {
      ExpectHeader(block.Uncles()[i], uncles[i], where + " uncle " + std::to_string(i));
    }
  }
}

void SweepFamily(const std::string& family) {
  Tally tally;
  for (const auto& path : testutil::FixtureFiles(family)) {
    ++tally.files;
    json doc = json::parse(testutil::ReadFile(path));
    for (const auto& [name, test] : doc.items()) {
      const std::string at = path.string() + " " + name;
      Block genesis;
      Error gerr = rlp::DecodeBytes(Bytes(test["genesisRLP"]), &genesis);
      // Unlike an ASSERT in SweepBlock, this one leaves SweepFamily and so skips the rest of the
      // family, the final check included.
      ASSERT_FALSE(gerr) << at << " genesis: " << fmt::format("{}", gerr);
      EXPECT_EQ(genesis.Hash(), H(test["genesisBlockHeader"]["hash"])) << at << " genesis";
      const json& blocks = test["blocks"];
      for (size_t i = 0; i < blocks.size(); ++i) {
        SweepBlock(blocks[i], at + " block " + std::to_string(i), tally);
      }
    }
  }
  // Without this, a family that yields no files or no described blocks would pass with nothing
  // compared.
  EXPECT_GT(tally.described, 0u);
  std::cout << family << ": " << tally.files << " files, " << tally.blocks << " blocks, "
            << tally.described << " described, " << tally.refused << " refused, "
            << tally.mismatches << " root mismatches shown\n";
}

TEST(BlockFixtures, BlockchainTests) { SweepFamily("BlockchainTests"); }

TEST(BlockFixtures, ConstantinopleBlockchainTests) {
  SweepFamily("LegacyTests/Constantinople/BlockchainTests");
}

TEST(BlockFixtures, MainnetGenesis) {
  auto path = testutil::FixturesRoot() / "BasicTests" / "genesishashestest.json";
  json doc = json::parse(testutil::ReadFile(path));
  Block genesis;
  // The file's hex gets its "0x" here. The temporary vector from Bytes lives until the end of the
  // full expression, so its bytes stay valid while the decoder reads them.
  ASSERT_FALSE(rlp::DecodeBytes(Bytes("0x" + doc["genesis_rlp_hex"].get<std::string>()), &genesis));
  common::Hash want = common::HexToHash(doc["genesis_hash"].get<std::string>());
  EXPECT_EQ(genesis.Hash(), want);
  // The fixture's hash is held against the decoded block and against the built-in network value,
  // which ties all three together.
  EXPECT_EQ(want, params::MainnetGenesisHash());
  EXPECT_EQ(genesis.NumberU64(), 0u);
}

}  // namespace
}  // namespace state::core::types
