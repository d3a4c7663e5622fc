/*
 * Checks the validator's start-up scan, its body checks, its gas and root check with the trie
 * dumps, and its receipt check, comparing whole error texts where the wording matters. Dump files
 * go to the working directory, so the tests run inside an InTempDir and look for the files by
 * relative name. FakeChain stands for the local chain, the fake engine refuses uncles on request,
 * and MapDatabase backs an empty state. The fixture stores block 4 as the parent and watches block
 * 5, so a test picks number 5 or 6 to get a watched or an unwatched block.
 */
#include "core/block_validator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "consensus/errors.h"
#include "core/types/derive_sha.h"
#include "params/networks.h"
#include "consensus/fake_engine_testing.h"
#include "ethdb/map_database_testing.h"
#include "log/logger.h"
#include "log/testing.h"
#include "testutil/environment.h"

namespace state::core {
namespace {

namespace fs = std::filesystem;
using common::errors::Error;
using common::math::BigInt;
using types::Block;
using types::Header;

// Runs the test in a fresh temporary working directory.
class InTempDir {
 public:
  void Touch(const std::string& name) { std::ofstream(fs::path(cwd_.Path()) / name) << ""; }

 private:
  testutil::InTempFolder cwd_;
};

// Lookups ignore the number, so a block given to Add is found both by hash and by hash and number,
// and passes as a parent whose state is present. Header lookups answer nullptr.
class FakeChain final : public ValidatorChain {
 public:
  // std::move is just a cast here: b is emptied inside the assignment, after b->Hash() has given
  // the key.
  void Add(std::shared_ptr<Block> b) { blocks_[b->Hash()] = std::move(b); }
  void AddBodyOnly(const common::Hash& h) { bodies_.insert(h); }

  const params::ChainConfig& Config() const override { return params::AllEthashProtocolChanges(); }
  std::shared_ptr<const Header> CurrentHeader() const override { return nullptr; }
  std::shared_ptr<Block> GetBlock(const common::Hash& h, uint64_t) override {
    return GetBlockByHash(h);
  }
  std::shared_ptr<const Header> GetHeader(const common::Hash&, uint64_t) override {
    return nullptr;
  }
  std::shared_ptr<const Header> GetHeaderByHash(const common::Hash&) override { return nullptr; }
  std::shared_ptr<const Header> GetHeaderByNumber(uint64_t) override { return nullptr; }
  std::shared_ptr<Block> GetBlockByHash(const common::Hash& h) override {
    auto it = blocks_.find(h);
    return it == blocks_.end() ? nullptr : it->second;
  }
  bool HasBlock(const common::Hash& h, uint64_t) override {
    return blocks_.count(h) > 0 || bodies_.count(h) > 0;
  }

 private:
  std::map<common::Hash, std::shared_ptr<Block>> blocks_;
  std::set<common::Hash> bodies_;
};

// The uncle, transaction and receipt hashes are those of empty lists, so a block built from this
// header alone agrees with it, and a test breaks one field at a time. Root, GasUsed and Bloom keep
// their defaults.
Header headerAt(uint64_t number, const common::Hash& parent = {}) {
  Header h;
  h.Number = BigInt(number);
  h.Difficulty = BigInt(1);
  h.ParentHash = parent;
  h.UncleHash = types::EmptyUncleHash;
  h.TxHash = types::EmptyRootHash;
  h.ReceiptHash = types::EmptyRootHash;
  return h;
}

TEST(NewBlockValidator, DumpFilesInTheWorkingDirectoryChooseTheWatchedBlocks) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::map<uint64_t, bool> want;
  };
  // In want, true means still to be dumped and false means dumped already. A directory is listed
  // in no fixed order, so "root and right" must give false whichever of the two names comes first.
  const Case cases[] = {
      {"root alone", {"root_100.txt"}, {{100, true}}},
      {"root and right", {"root_100.txt", "right_100.txt"}, {{100, false}}},
      {"right alone", {"right_7.txt"}, {{7, false}}},
      {"other names", {"root_100.txt.bak", "xroot_1.txt", "Root_1.txt"}, {}},
      {"stray middle", {"root_notes.txt", "right_-3.txt", "root_.txt", "root_12.txt"}, {{12, true}}},
  };
  for (const auto& c : cases) {
    InTempDir dir;
    for (const auto& f : c.files) dir.Touch(f);
    // The name has the full dump form and 5 is in no want map, so a scan that went by name alone
    // would fail each case.
    fs::create_directory("root_5.txt");  // a directory is never a dump
    FakeChain chain;
    consensus::testing::FakeEngine engine;
    log::testing::Capture capture;
    log::Root().SetHandler(capture.Handler());
    auto v = NewBlockValidator(params::AllEthashProtocolChanges(), chain, engine);
    // The capture dies at the end of this iteration, so the root logger must let go of its handler
    // first.
    log::Root().SetHandler(log::DiscardHandler());
    EXPECT_EQ(v->Watched(), c.want) << c.name;
    size_t watching = 0, warned = 0;
    for (const auto& r : capture.Records()) {
      if (r.msg == "Block validator will watch") ++watching;
      if (r.lvl == log::LvlWarn) ++warned;
    }
    size_t wantWatching = 0;
    // Adds 1 for a true entry and 0 for a false one: {100, false} expects no "will watch" line,
    // {12, true} expects one.
    for (const auto& [n, w] : c.want) wantWatching += w;
    EXPECT_EQ(watching, wantWatching) << c.name;
    // The three warnings are for the middles "notes", "-3" and the empty one; names of another
    // form are passed over silently.
    EXPECT_EQ(warned, std::string(c.name) == "stray middle" ? 3u : 0u) << c.name;
  }
}

class ValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = types::NewBlockWithHeader(headerAt(4));
    chain_.Add(parent_);
    validator_ = std::make_unique<BlockValidator>(params::AllEthashProtocolChanges(), chain_,
                                                  engine_, std::map<uint64_t, bool>{{5, true}});
  }

  // Members are destroyed in reverse order, so validator_ goes before the chain and engine it
  // refers to, and the temporary directory goes last.
  InTempDir dir_;
  FakeChain chain_;
  consensus::testing::FakeEngine engine_;
  std::shared_ptr<Block> parent_;
  std::unique_ptr<BlockValidator> validator_;
  ethdb::testing::MapDatabase db_;
};

TEST_F(ValidatorTest, BodyChecksRunInOrder) {
  constexpr common::errors::FixedError errUncles{"uncles rejected"};
  // The edit is made before the block is built, so the wrong field is part of the block's own
  // header.
  auto child = [&](auto edit) {
    Header h = headerAt(5, parent_->Hash());
    edit(h);
    return types::NewBlockWithHeader(h);
  };
  auto orphan = child([](Header& h) { h.ParentHash = common::HexToHash("0x99"); });
  auto badUncles = child([](Header& h) { h.UncleHash = common::HexToHash("0x01"); });
  auto badTxs = child([](Header& h) { h.TxHash = common::HexToHash("0x02"); });
  auto good = child([](Header&) {});

  common::Context ctx;
  // The missing parent is found before the uncles are looked at.
  engine_.FailUncles(errUncles);
  EXPECT_EQ(validator_->ValidateBody(ctx, *orphan), Error(consensus::ErrUnknownAncestor));
  // This block has nothing else wrong, so the engine's error must come back unchanged.
  EXPECT_EQ(validator_->ValidateBody(ctx, *good), Error(errUncles));
  engine_.FailUncles({});

  // "have" is computed from the block's body, here an empty uncle list, and "want" is what the
  // header claims.
  EXPECT_EQ(validator_->ValidateBody(ctx, *badUncles).Message(),
            fmt::format("uncle root hash mismatch: have {:x}, want {:x}", types::EmptyUncleHash,
                        common::HexToHash("0x01")));
  EXPECT_EQ(validator_->ValidateBody(ctx, *badTxs).Message(),
            fmt::format("transaction root hash mismatch: have {:x}, want {:x}",
                        types::EmptyRootHash, common::HexToHash("0x02")));
  // The unedited block passes, which shows that the failures above came from the edits and the
  // engine.
  EXPECT_FALSE(validator_->ValidateBody(ctx, *good));
}

TEST_F(ValidatorTest, AParentWithoutStateIsPruned) {
  // The body check finds the parent by hash; the state check by hash and
  // number, which here knows only the parent's body.
  class BodyOnlyChain final : public ValidatorChain {
   public:
    explicit BodyOnlyChain(std::shared_ptr<Block> p, bool body) : p_(std::move(p)), body_(body) {}
    const params::ChainConfig& Config() const override {
      return params::AllEthashProtocolChanges();
    }
    std::shared_ptr<const Header> CurrentHeader() const override { return nullptr; }
    std::shared_ptr<Block> GetBlock(const common::Hash&, uint64_t) override { return nullptr; }
    std::shared_ptr<const Header> GetHeader(const common::Hash&, uint64_t) override {
      return nullptr;
    }
    std::shared_ptr<const Header> GetHeaderByHash(const common::Hash&) override {
      return nullptr;
    }
    std::shared_ptr<const Header> GetHeaderByNumber(uint64_t) override { return nullptr; }
    std::shared_ptr<Block> GetBlockByHash(const common::Hash&) override { return p_; }
    // Tells the two outcomes apart once GetBlock has found nothing: a stored body means the
    // parent's state was pruned, no body means the parent is unknown.
    bool HasBlock(const common::Hash&, uint64_t) override { return body_; }

   private:
    std::shared_ptr<Block> p_;
    bool body_;
  };
  for (bool body : {true, false}) {
    BodyOnlyChain chain(parent_, body);
    BlockValidator v(params::AllEthashProtocolChanges(), chain, engine_, {});
    auto b = types::NewBlockWithHeader(headerAt(5, parent_->Hash()));
    EXPECT_EQ(v.ValidateBody(common::Context(), *b),
              Error(body ? consensus::ErrPrunedAncestor : consensus::ErrUnknownAncestor));
  }
}

TEST_F(ValidatorTest, GasAndRootFailuresAreJoinedAndTheWrongTrieIsDumped) {
  Header h = headerAt(6, parent_->Hash());
  h.GasUsed = 5;
  h.Root = common::HexToHash("0xaa");
  auto b = types::NewBlockWithHeader(h);
  auto tds = state::NewTrieDbState(common::Hash(), db_, 6);
  common::Hash local = common::HexToHash("0xbb");

  // The header says gas 5 and root 0xaa, the call says 6 and 0xbb, so both checks fail and the gas
  // message comes first.
  Error err = validator_->ValidateGasAndRoot(*b, local, 6, *tds);
  EXPECT_EQ(err.Message(),
            fmt::format("invalid gas used (remote: 5 local: 6); invalid merkle root (remote: {:x} "
                        "local: {:x})",
                        h.Root, local));
  EXPECT_TRUE(fs::exists("root_6.txt"));
  EXPECT_GT(fs::file_size("root_6.txt"), 0u);
  // The same tds passes once the root argument equals the header's: the root compared is the one
  // handed in, not one computed from tds.
  EXPECT_FALSE(validator_->ValidateGasAndRoot(*b, h.Root, 5, *tds));
  EXPECT_FALSE(fs::exists("right_6.txt"));  // not watched
}

TEST_F(ValidatorTest, ADumpThatCannotBeWrittenCostsNothingButTheDump) {
  Header h = headerAt(6, parent_->Hash());
  h.Root = common::HexToHash("0xaa");
  auto b = types::NewBlockWithHeader(h);
  auto tds = state::NewTrieDbState(common::Hash(), db_, 6);
  // The link makes the dump's file open normally and fail only when data is written. /dev/full is
  // a Linux device.
  fs::create_symlink("/dev/full", "root_6.txt");  // every write fails: no space
  Error err = validator_->ValidateGasAndRoot(*b, common::HexToHash("0xbb"), 0, *tds);
  // Looks for a part of the message, so the test leaves open whether the failed dump is mentioned
  // too.
  EXPECT_NE(err.Message().find("invalid merkle root"), std::string::npos) << err.Message();
}

TEST_F(ValidatorTest, AWatchedBlockWithTheRightRootIsDumped) {
  Header h = headerAt(5, parent_->Hash());
  auto b = types::NewBlockWithHeader(h);
  auto tds = state::NewTrieDbState(common::Hash(), db_, 5);
  // Root and gas both match the header, and block 5 is watched by the fixture, so success itself
  // triggers the dump.
  EXPECT_FALSE(validator_->ValidateGasAndRoot(*b, h.Root, 0, *tds));
  EXPECT_TRUE(fs::exists("right_5.txt"));
  EXPECT_FALSE(fs::exists("root_5.txt"));
}

TEST_F(ValidatorTest, BloomAndReceiptRootFailuresAreJoinedAfterTheLogLines) {
  auto r = std::make_shared<types::Receipt>();
  auto l = std::make_shared<types::Log>();
  l->Address = common::HexToAddress("0x01");
  l->Data = {'h', 'i'};
  r->Logs.push_back(l);
  types::Receipts receipts;
  receipts.push_back(r);
  // Set after the log was added, since the bloom is made from the logs, and before DeriveSha
  // below, since a receipt's encoding includes its bloom. The list shares r, so it sees the
  // change.
  r->Bloom = types::CreateBloom(receipts);

  auto b = types::NewBlockWithHeader(headerAt(5, parent_->Hash()));  // empty bloom and root
  ::testing::internal::CaptureStdout();
  Error err = validator_->ValidateReceipts(*b, receipts);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The log data is printed as text and then as hex: 'h' is 68 and 'i' is 69.
  EXPECT_EQ(out, "receipts: hi 6869\n");
  std::string msg = err.Message();
  auto sep = msg.find("; ");
  ASSERT_NE(sep, std::string::npos) << msg;
  EXPECT_TRUE(msg.starts_with("invalid bloom (remote: 000")) << msg;
  EXPECT_NE(msg.find("  local: "), std::string::npos) << msg;
  // sep + 2 steps over the two characters of "; " to the second message, which is compared whole.
  EXPECT_EQ(msg.substr(sep + 2),
            fmt::format("invalid receipt root hash (remote: {:x} local: {:x})",
                        types::EmptyRootHash, types::DeriveSha(receipts)));

  // Matching receipts pass and print nothing.
  Header h = headerAt(5, parent_->Hash());
  // With both fields taken from the receipts themselves the checks pass, so the log lines must not
  // be printed.
  h.Bloom = r->Bloom;
  h.ReceiptHash = types::DeriveSha(receipts);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(validator_->ValidateReceipts(*types::NewBlockWithHeader(h), receipts));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace state::core
