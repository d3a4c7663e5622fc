/*
 * Checks that the genesis file and export file made from a fixture case still describe the same
 * chain. The family tests send each case through CheckCase, which rebuilds the genesis from the
 * JSON, decodes the export block by block and compares hashes with those the case states. The
 * other tests use small inline cases or one fixture file to pin the alloc form, the choice of
 * canonical blocks and the writing to disk.
 */
#include "core/testing/fixture_genesis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/hexutil/hexutil.h"
#include "core/genesis.h"
#include "rlp/rlp.h"
#include "testutil/fixtures.h"

namespace state::core::testing {
namespace {

using nlohmann::json;

std::string Hex(std::span<const uint8_t> b) { return common::hexutil::Encode(b); }

// Brings a fixture's hex into the form Hex gives, so that strings can be compared: "AB" and "0XAB"
// both become "0xab". Lower-casing comes first, or a "0X" prefix would not be recognised and a
// second one would be added.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.rfind("0x", 0) != 0) s = "0x" + s;
  return s;
}

// Checks one case; returns the number of blocks of its export file.
void CheckCase(const json& c, size_t& blocks) {
  // The ASSERT macros return from the enclosing function and need it to be void, so the count goes
  // out through a reference. A failed one ends this case only; CheckFamily goes on with the next.
  auto [text, err] = FixtureGenesisJSON(c);
  ASSERT_FALSE(err) << err.Message();
  Genesis g;
  Error rerr = g.UnmarshalJSON(text);
  ASSERT_FALSE(rerr) << rerr.Message();
  auto [b, berr] = g.ToBlock(nullptr, false);
  ASSERT_FALSE(berr) << berr.Message();
  const std::string wantHash = Lower(c["genesisBlockHeader"]["hash"].get<std::string>());
  EXPECT_EQ(Hex(b.block->Hash().View()), wantHash);
  // The block hash covers only the header, so the whole encoding is compared too.
  auto [enc, eerr] = rlp::EncodeToBytes(*b.block);
  ASSERT_FALSE(eerr);
  EXPECT_EQ(Hex(enc), Lower(c["genesisRLP"].get<std::string>()));

  auto [file, xerr] = FixtureExport(c);
  ASSERT_FALSE(xerr) << xerr.Message();
  rlp::BytesReader src(file);
  rlp::Stream s(src, 0);
  std::vector<std::shared_ptr<types::Block>> read;
  // The export is blocks back to back with no outer list or count, so only the decoder's
  // end-of-input error ends the loop. Any other error fails the case.
  for (;;) {
    auto blk = std::make_shared<types::Block>();
    Error derr = s.Decode(blk.get());
    if (common::errors::Is(derr, rlp::ErrEOF)) break;
    ASSERT_FALSE(derr) << derr.Message() << " after " << read.size() << " blocks";
    read.push_back(std::move(blk));
  }
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(Hex(read[0]->Hash().View()), wantHash);
  // Position, number and parent hash must agree from block 1 on. With both ends tied to the case's
  // genesis and last hash, a skipped, repeated or side block cannot pass.
  for (size_t i = 1; i < read.size(); ++i) {
    EXPECT_EQ(read[i]->NumberU64(), i);
    EXPECT_EQ(read[i]->ParentHash(), read[i - 1]->Hash()) << "block " << i;
  }
  EXPECT_EQ(Hex(read.back()->Hash().View()), Lower(c["lastblockhash"].get<std::string>()));
  blocks += read.size() - 1;
}

void CheckFamily(const std::string& family) {
  size_t cases = 0, blocks = 0;
  for (const auto& path : testutil::FixtureFiles(family)) {
    const json doc = json::parse(testutil::ReadFile(path));
    for (const auto& [name, c] : doc.items()) {
      SCOPED_TRACE(path.string() + " " + name);
      CheckCase(c, blocks);
      ++cases;
    }
  }
  // A family without any cases would otherwise pass with nothing checked.
  EXPECT_GT(cases, 0u);
  std::cout << family << ": " << cases << " cases, " << blocks << " canonical blocks\n";
}

TEST(FixtureGenesis, BlockchainTests) { CheckFamily("BlockchainTests"); }

TEST(FixtureGenesis, LegacyBlockchainTests) {
  CheckFamily("LegacyTests/Constantinople/BlockchainTests");
}

TEST(FixtureGenesis, AllocForm) {
  const json c = json::parse(R"({
    "network": "Byzantium",
    "genesisBlockHeader": {"nonce": "0x0000000000000000", "timestamp": "0x00",
      "extraData": "0x", "gasLimit": "0x0f4240", "difficulty": "0x020000",
      "mixHash": "0x0000000000000000000000000000000000000000000000000000000000000000",
      "coinbase": "0x8888f1f195afa192cfee860698584c030f4c9db1", "number": "0x00",
      "gasUsed": "0x00",
      "parentHash": "0x0000000000000000000000000000000000000000000000000000000000000000"},
    "pre": {
      "0x095e7baea6a6c7c4c2dfeb977efac326af552d87": {"balance": "0x0a", "code": "0x6001",
        "nonce": "0x01", "storage": {"0x01": "0x02", "0x02": "0x00", "0x00": "0x0a"}},
      "0xa94f5374fce5edbc8e2a8697c15331677e6ebf0b": {"balance": "0x00", "code": "0x",
        "nonce": "0x00", "storage": {}}
    }})");
  auto [text, err] = FixtureGenesisJSON(c);
  ASSERT_FALSE(err) << err.Message();
  const json g = json::parse(text);
  EXPECT_EQ(g["config"]["chainId"], 1);
  EXPECT_EQ(g["config"]["byzantiumBlock"], 0);
  EXPECT_FALSE(g["config"].contains("constantinopleBlock"));
  const json& a = g["alloc"]["095e7baea6a6c7c4c2dfeb977efac326af552d87"];
  EXPECT_EQ(a["code"], "0x6001");
  // Three slots go in and two come out: slot 2 holds zero and goes, while slot 0 stays, since the
  // value decides and not the key.
  EXPECT_EQ(a["storage"].size(), 2u) << "the zero value is dropped";
  EXPECT_EQ(a["storage"]["0x" + std::string(63, '0') + "1"], "0x" + std::string(63, '0') + "2");
  EXPECT_EQ(a["storage"]["0x" + std::string(64, '0')], "0x" + std::string(63, '0') + "a");
  const json& e = g["alloc"]["a94f5374fce5edbc8e2a8697c15331677e6ebf0b"];
  EXPECT_FALSE(e.contains("code"));
  EXPECT_FALSE(e.contains("storage"));
  EXPECT_EQ(e["balance"], "0x00") << "an empty account is kept";

  json bad = c;
  bad["network"] = "Olympic";
  EXPECT_TRUE(FixtureGenesisJSON(bad).second);
  // Starts again from the good case, so that the missing "pre" is the only fault and the bad
  // network name cannot cause the error.
  bad = c;
  bad.erase("pre");
  EXPECT_TRUE(FixtureGenesisJSON(bad).second);
}

TEST(FixtureGenesis, ExportLeavesOutSideBranchesAndRejectedBlocks) {
  // Blocks by hash: 1 <- 2a <- 3a is canonical, 2b is a side branch, and a
  // block without a header is one the chain must reject.
  const json c = json::parse(R"({
    "genesisRLP": "0xc100", "genesisBlockHeader": {"hash": "0x00"},
    "lastblockhash": "0x3a",
    "blocks": [
      {"rlp": "0xc101", "blockHeader": {"hash": "0x01", "parentHash": "0x00"}},
      {"rlp": "0xc12b", "blockHeader": {"hash": "0x2b", "parentHash": "0x01"}},
      {"rlp": "0xc1ff"},
      {"rlp": "0xc12a", "blockHeader": {"hash": "0x2A", "parentHash": "0x01"}},
      {"rlp": "0xc13a", "blockHeader": {"hash": "0x3a", "parentHash": "0x2a"}}
    ]})");
  auto [file, err] = FixtureExport(c);
  ASSERT_FALSE(err) << err.Message();
  // The walk from the head meets 3a, 2a and 1, yet the file lists them oldest first after the
  // genesis. Reaching 2a also needs hashes matched without regard to case, as the block spells it
  // "0x2A" and its child "0x2a".
  EXPECT_EQ(Hex(file), "0xc100c101c12ac13a");

  json broken = c;
  // No block of the case has this hash, so the walk back has nowhere to start and must report an
  // error.
  broken["lastblockhash"] = "0x4a";
  EXPECT_TRUE(FixtureExport(broken).second);
}

TEST(FixtureGenesis, WritesBothFiles) {
  const auto files = testutil::FixtureFiles("BlockchainTests/ValidBlocks/bcStateTests");
  ASSERT_FALSE(files.empty());
  const json doc = json::parse(testutil::ReadFile(files.front()));
  const json& c = doc.begin().value();
  const auto dir =
      std::filesystem::temp_directory_path() / ("fixture_genesis_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_FALSE(WriteFixtureFiles(c, (dir / "genesis.json").string(), (dir / "chain.rlp").string()));
  Genesis g;
  ASSERT_FALSE(g.UnmarshalJSON(testutil::ReadFile(dir / "genesis.json")));
  EXPECT_EQ(Hex(g.ToBlock(nullptr, false).first.block->Hash().View()),
            Lower(c["genesisBlockHeader"]["hash"].get<std::string>()));
  const std::string exported = testutil::ReadFile(dir / "chain.rlp");
  EXPECT_EQ(std::vector<uint8_t>(exported.begin(), exported.end()), FixtureExport(c).first);
  // The directory "missing" does not exist, so the genesis file cannot be created and the error
  // must reach the caller.
  EXPECT_TRUE(WriteFixtureFiles(c, (dir / "missing" / "g.json").string(), (dir / "x").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace state::core::testing
