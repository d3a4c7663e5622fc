/*
 * Tests the accessors against an in-memory database, from both sides: through the paired read and
 * write functions, and through raw gets and puts with literal bucket names, which pin the stored
 * layout. Log output is captured to check that damaged values leave exactly one record and plain
 * misses leave none. Wrapped databases bring in cancellation between puts and failing operations.
 * The death tests at the end run each failing write or delete in a child process, because Crit
 * ends the process it runs in.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/preimage_metrics.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "ethdb/birch_database.h"
#include "ethdb/failing_database_testing.h"
#include "log/log.h"
#include "log/testing.h"
#include "metrics/enable.h"

namespace state::core::rawdb {
namespace {

namespace dbutils = common::dbutils;
using common::errors::Error;
using ethdb::AsBytes;
using ethdb::Bytes;
using types::Header;

// The text matters: the death tests look for it, in quotes, after err= in the log line.
inline constexpr common::errors::FixedError kBroken{"disk on fire"};

// Only the number varies, so equal numbers give equal hashes and different numbers give different
// ones. Tests rely on this to rebuild a header instead of keeping it.
Header MakeHeader(uint64_t number) {
  Header h;
  h.Number = BigInt(number);
  h.Difficulty = BigInt(131072);
  h.GasLimit = 5000;
  h.Extra = {1, 2, 3};
  return h;
}

// The nonce sets the transactions apart and thereby their hashes. R and S are made from the nonce,
// not by signing, so tests that care about a sender cache one by hand. With create set, the
// recipient stays unset, which marks a contract creation.
std::shared_ptr<types::Transaction> Tx(uint64_t nonce, bool create = false) {
  types::txdata d;
  d.AccountNonce = nonce;
  d.GasLimit = 21000;
  if (!create) d.Recipient = common::Address(std::array<uint8_t, 20>{0x35});
  d.V = 27;
  d.R = BigInt(nonce + 1);
  d.S = BigInt(nonce + 2);
  return std::make_shared<types::Transaction>(std::move(d));
}

// Goes around the accessors to show the stored bytes. The error is dropped, so a missing key and
// an empty value look alike; a test that must tell them apart calls Get itself.
Bytes Raw(ethdb::Database& db, std::string_view bucket, const Bytes& key) {
  return db.Get(AsBytes(bucket), key).first;
}

// Captures the records logged while it lives.
class Records {
 public:
  // The root logger is shared by the whole process, and the destructor installs the discarding
  // handler rather than the previous one. Two of these must therefore not overlap: the end of one
  // would silence the other.
  Records() { log::Root().SetHandler(capture_.Handler()); }
  ~Records() { log::Root().SetHandler(log::DiscardHandler()); }
  std::vector<log::Record> Get() { return capture_.Records(); }
  // The messages of the records, with the keys of each.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& r : capture_.Records()) {
      std::string line = r.msg;
      // The context alternates keys and values, so steps of two visit the keys alone: a message
      // with hash and err becomes "message hash err". Leaving the values out keeps the expected
      // lines short. Keys must be strings, or std::get throws.
      for (size_t i = 0; i < r.ctx.size(); i += 2)
        line += " " + std::get<std::string>(r.ctx[i].storage());
      out.push_back(line);
    }
    return out;
  }

 private:
  log::testing::Capture capture_;
};

class Accessors : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts with an empty
  // database.
  std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewMemDatabase();
};

TEST_F(Accessors, CanonicalHashesAndHeadMarkers) {
  EXPECT_EQ(ReadCanonicalHash(*db, 5), common::Hash());
  const common::Hash h = common::HexToHash("0xabcdef");
  WriteCanonicalHash(*db, h, 5);
  EXPECT_EQ(ReadCanonicalHash(*db, 5), h);
  // Reading with a literal "h" catches a changed bucket name, which a write and read through the
  // same constant would not notice.
  EXPECT_EQ(Raw(*db, "h", dbutils::HeaderHashKey(5)), h.Bytes());
  DeleteCanonicalHash(*db, 5);
  EXPECT_EQ(ReadCanonicalHash(*db, 5), common::Hash());

  // Other lengths are right-aligned.
  ASSERT_FALSE(db->Put(AsBytes("h"), dbutils::HeaderHashKey(6), Bytes{1, 2, 3}));
  EXPECT_EQ(ReadCanonicalHash(*db, 6), common::HexToHash("0x010203"));

  // The bucket name is also used as the key in the raw check below.
  struct Marker {
    std::string bucket;
    std::function<void(const common::Hash&)> write;
    std::function<common::Hash()> read;
  } markers[] = {
      {"LastHeader", [&](auto& x) { WriteHeadHeaderHash(*db, x); },
       [&] { return ReadHeadHeaderHash(*db); }},
      {"LastBlock", [&](auto& x) { WriteHeadBlockHash(*db, x); },
       [&] { return ReadHeadBlockHash(*db); }},
      {"LastFast", [&](auto& x) { WriteHeadFastBlockHash(*db, x); },
       [&] { return ReadHeadFastBlockHash(*db); }},
  };
  // Each marker is read before it is written, after the earlier ones have been set. A marker that
  // shared its place with an earlier one would already return h instead of the zero hash.
  for (auto& m : markers) {
    EXPECT_EQ(m.read(), common::Hash()) << m.bucket;
    m.write(h);
    EXPECT_EQ(m.read(), h) << m.bucket;
    EXPECT_EQ(Raw(*db, m.bucket, Bytes(m.bucket.begin(), m.bucket.end())), h.Bytes()) << m.bucket;
  }
}

// Lengths 7 and 9 sit on either side of the accepted 8. The accepted value has two non-zero bytes,
// 1 and 2, so a wrong byte order would not give 1 * 256 + 2 = 258.
TEST_F(Accessors, HeaderNumberNeedsEightBytes) {
  const common::Hash h = common::HexToHash("0x77");
  struct Case {
    Bytes stored;
    std::optional<uint64_t> want;
  } cases[] = {
      {Bytes(7, 1), std::nullopt},
      {Bytes(9, 1), std::nullopt},
      {{}, std::nullopt},
      {{0, 0, 0, 0, 0, 0, 1, 2}, 258},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(db->Put(AsBytes("H"), h.View(), c.stored));
    EXPECT_EQ(ReadHeaderNumber(*db, h), c.want) << c.stored.size();
  }
  // The last case left a valid number under this key, so the delete has something to remove.
  DeleteHeaderNumber(*db, h);
  EXPECT_FALSE(ReadHeaderNumber(*db, h));
}

TEST_F(Accessors, HeadersWrittenReadAndDeleted) {
  Header h = MakeHeader(1);
  const common::Hash hash = h.Hash();
  auto [ctx, cancel] = common::WithCancel(common::Background());
  // Cancelled before the call, so WriteHeader must stop at its first check and leave neither the
  // mapping nor the header.
  cancel();
  WriteHeader(ctx, *db, h);
  EXPECT_FALSE(HasHeader(*db, hash, 1));
  EXPECT_FALSE(ReadHeaderNumber(*db, hash));

  WriteHeader(common::Background(), *db, h);
  EXPECT_EQ(Raw(*db, "H", hash.Bytes()), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(HasHeader(*db, hash, 1));
  auto back = ReadHeader(*db, hash, 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Hash(), hash);
  EXPECT_EQ(ReadHeaderRLP(*db, hash, 1), rlp::EncodeToBytes(h).first);
  // The right hash with the wrong number finds nothing, because the number is part of the key.
  EXPECT_FALSE(ReadHeader(*db, hash, 2));

  // These two records are stored only to show that DeleteHeader leaves them in place, although the
  // total difficulty shares the header's bucket and most of its key.
  WriteCanonicalHash(*db, hash, 1);
  WriteTd(*db, hash, 1, BigInt(99));
  DeleteHeader(*db, hash, 1);
  EXPECT_FALSE(HasHeader(*db, hash, 1));
  EXPECT_FALSE(ReadHeaderNumber(*db, hash));
  EXPECT_EQ(ReadCanonicalHash(*db, 1), hash);
  EXPECT_EQ(ReadTd(*db, hash, 1), BigInt(99));
}

// A view that cancels a context on its first put, as a shutdown arriving
// between the two puts of a header would.
class CancelOnFirstPut final : public ethdb::Putter {
 public:
  CancelOnFirstPut(ethdb::Putter& inner, common::CancelFunc cancel)
      : inner_(inner), cancel_(std::move(cancel)) {}
  // Forwards first and cancels second, so the value has reached the inner database by the time the
  // context is cancelled. Every put cancels, but only the first makes a difference.
  Error Put(ethdb::ByteView bucket, ethdb::ByteView key, ethdb::ByteView value) override {
    Error err = inner_.Put(bucket, key, value);
    cancel_();
    return err;
  }

 private:
  // Held by reference, so the wrapped database must outlive this view.
  ethdb::Putter& inner_;
  common::CancelFunc cancel_;
};

TEST_F(Accessors, HeaderCancelledBetweenItsPutsKeepsTheNumberMapping) {
  Header h = MakeHeader(3);
  auto [ctx, cancel] = common::WithCancel(common::Background());
  CancelOnFirstPut view(*db, cancel);
  // The first check passes, the mapping is put and the context is cancelled by that put; the
  // second check then returns before the header is stored.
  WriteHeader(ctx, view, h);
  EXPECT_EQ(ReadHeaderNumber(*db, h.Hash()), 3u);
  EXPECT_FALSE(HasHeader(*db, h.Hash(), 3));
}

TEST_F(Accessors, BodiesKeepTheirSenders) {
  types::Body body;
  body.Transactions = {Tx(1), Tx(2)};
  const common::Address from = common::HexToAddress("0x00000000000000000000000000000000000000a1");
  // Only the second transaction gets a sender, so one round trip covers both a known and an
  // unknown one.
  body.Transactions[1]->CacheSender(from);
  body.Uncles = {MakeHeader(9)};
  const common::Hash hash = common::HexToHash("0xb0d1");

  auto [ctx, cancel] = common::WithCancel(common::Background());
  cancel();
  WriteBody(ctx, *db, hash, 4, body);
  EXPECT_FALSE(HasBody(*db, hash, 4));
  // The byte 0xc0 is an empty RLP list and is not an empty value, so only the cancelled context
  // can explain why HasBody stays false.
  WriteBodyRLP(ctx, *db, hash, 4, Bytes{0xc0});
  EXPECT_FALSE(HasBody(*db, hash, 4));

  WriteBody(common::Background(), *db, hash, 4, body);
  ASSERT_EQ(body.Senders.size(), 2u);  // filled in the caller's body
  auto back = ReadBody(*db, hash, 4);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Transactions.size(), 2u);
  // Compares pointers: a shared transaction object would carry its cached sender along and make
  // the next check meaningless.
  EXPECT_NE(back->Transactions[1], body.Transactions[1]);  // decoded afresh
  EXPECT_EQ(back->Transactions[1]->CachedSender(), from);  // no recovery needed
  EXPECT_FALSE(back->Transactions[0]->CachedSender());
  EXPECT_EQ(back->Uncles[0].Hash(), body.Uncles[0].Hash());
  // The right side encodes the caller's body after WriteBody filled in its senders; encoded before
  // that call, it would differ from what is stored.
  EXPECT_EQ(ReadBodyRLP(*db, hash, 4), rlp::EncodeToBytes(body).first);

  DeleteBody(*db, hash, 4);
  EXPECT_FALSE(ReadBody(*db, hash, 4));
}

TEST_F(Accessors, BlocksAndLookups) {
  // Number 256 needs two bytes, and the last one is zero. The lookup check below thus shows that
  // leading zeros are dropped while trailing ones are kept.
  Header h = MakeHeader(256);
  types::Transactions txs{Tx(1), Tx(2)};
  txs[0]->CacheSender(common::HexToAddress("0x00000000000000000000000000000000000000a1"));
  auto block = types::NewBlock(h, txs, std::vector<Header>{MakeHeader(255)}, {});
  WriteBlock(common::Background(), *db, *block);
  auto back = ReadBlock(*db, block->Hash(), 256);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Hash(), block->Hash());
  EXPECT_EQ(rlp::EncodeToBytes(*back).first, rlp::EncodeToBytes(*block).first);
  EXPECT_EQ(back->Transactions()[0]->CachedSender(), txs[0]->CachedSender());
  EXPECT_EQ(ReadCanonicalHash(*db, 256), common::Hash());  // not written by WriteBlock
  EXPECT_FALSE(ReadBlock(*db, block->Hash(), 255));
  DeleteBody(*db, block->Hash(), 256);
  EXPECT_FALSE(ReadBlock(*db, block->Hash(), 256));  // header alone is no block

  WriteTxLookupEntries(*db, *block);
  EXPECT_EQ(Raw(*db, "l", txs[1]->Hash().Bytes()), (Bytes{0x01, 0x00}));
  // Block 0 is the edge case of the minimal form: its number has no bytes at all.
  auto genesis = types::NewBlock(MakeHeader(0), types::Transactions{Tx(7)}, {}, {});
  WriteTxLookupEntries(*db, *genesis);
  auto [v, err] = db->Get(AsBytes("l"), genesis->Transactions()[0]->Hash().View());
  EXPECT_FALSE(err);  // present, and empty
  EXPECT_TRUE(v.empty());
}

TEST_F(Accessors, TotalDifficulty) {
  const common::Hash hash = common::HexToHash("0x7d");
  EXPECT_FALSE(ReadTd(*db, hash, 1));
  // 2 to the power of 100 does not fit in 64 bits, so a difficulty cut to a machine word would
  // fail here.
  BigInt big = BigInt(1).Lsh(100);
  WriteTd(*db, hash, 1, big);
  EXPECT_EQ(ReadTd(*db, hash, 1), big);
  EXPECT_EQ(Raw(*db, "h", dbutils::HeaderTDKey(1, hash)), rlp::EncodeToBytes(big).first);
  DeleteTd(*db, hash, 1);
  EXPECT_FALSE(ReadTd(*db, hash, 1));
}

TEST_F(Accessors, ReceiptsAreDerivedFromTheBody) {
  params::ChainConfig config;
  types::Transactions txs{Tx(0), Tx(1, true)};
  auto block = types::NewBlock(MakeHeader(12), txs, {}, {});
  const common::Hash hash = block->Hash();
  // The gas figures are cumulative over the block: 21000 after the first transaction and 60000
  // after the second. The derived GasUsed of the second is therefore 60000 - 21000 = 39000.
  types::Receipts receipts{types::NewReceipt(false, 21000), types::NewReceipt(true, 60000)};
  auto log = std::make_shared<types::Log>();
  log->Topics = {common::HexToHash("0x01")};
  receipts[1]->Logs.push_back(log);
  WriteReceipts(*db, hash, 12, receipts);
  EXPECT_TRUE(HasReceipts(*db, hash, 12));

  // The raw read needs no body. The bloom is already there, while TxHash stays zero until
  // ReadReceipts derives it.
  auto raw = ReadRawReceipts(*db, hash, 12);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 2u);
  EXPECT_EQ((*raw)[1]->Status, types::ReceiptStatusFailed);
  EXPECT_EQ((*raw)[1]->Bloom, types::CreateBloom(types::Receipts{receipts[1]}));
  EXPECT_EQ((*raw)[1]->TxHash, common::Hash());

  {
    // No body has been stored yet, so this read has receipts but nothing to derive from. The inner
    // scope ends the capture before the next step.
    Records records;
    EXPECT_FALSE(ReadReceipts(*db, hash, 12, config));
    auto lines = records.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Missing body but have receipt hash number");
  }
  // Supplies the missing body under the same hash and number; the receipts are not written again.
  WriteBlock(common::Background(), *db, *block);
  auto full = ReadReceipts(*db, hash, 12, config);
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)[1]->TxHash, txs[1]->Hash());
  EXPECT_EQ((*full)[1]->GasUsed, 39000u);
  EXPECT_EQ((*full)[1]->Logs[0]->BlockNumber, 12u);
  EXPECT_EQ((*full)[1]->Logs[0]->TxIndex, 1u);
  EXPECT_EQ((*full)[1]->BlockHash, hash);

  // A body with fewer transactions than receipts.
  WriteReceipts(*db, hash, 12, types::Receipts{receipts[0], receipts[1], receipts[0]});
  {
    // Three receipts are now stored against the two transactions of the body, so the derivation
    // refuses them and the one record names the error as well.
    Records records;
    EXPECT_FALSE(ReadReceipts(*db, hash, 12, config));
    auto lines = records.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed to derive block receipts fields hash number err");
  }
  DeleteReceipts(*db, hash, 12);
  EXPECT_FALSE(ReadRawReceipts(*db, hash, 12));
}

TEST_F(Accessors, UndecodableValuesAreLoggedAndAbsent) {
  const common::Hash hash = common::HexToHash("0xbad");
  // A list header that announces 0xc3 - 0xc0 = 3 bytes of content with only two behind it, so no
  // decoder can accept it, whatever type it expects.
  const Bytes junk{0xc3, 0x01, 0x02};
  ASSERT_FALSE(db->Put(AsBytes("h"), dbutils::HeaderKey(1, hash), junk));
  ASSERT_FALSE(db->Put(AsBytes("b"), dbutils::BlockBodyKey(1, hash), junk));
  ASSERT_FALSE(db->Put(AsBytes("h"), dbutils::HeaderTDKey(1, hash), junk));
  ASSERT_FALSE(db->Put(AsBytes("r"), dbutils::BlockReceiptsKey(1, hash), junk));
  ASSERT_FALSE(db->Put(AsBytes("ethereum-config-"), hash.View(), AsBytes("{not json")));
  struct Case {
    std::string message;
    std::function<bool()> absent;
  } cases[] = {
      {"Invalid block header RLP", [&] { return !ReadHeader(*db, hash, 1); }},
      {"Invalid block body RLP", [&] { return !ReadBody(*db, hash, 1); }},
      {"Invalid block total difficulty RLP", [&] { return !ReadTd(*db, hash, 1); }},
      {"Invalid receipt array RLP", [&] { return !ReadRawReceipts(*db, hash, 1); }},
      {"Invalid chain config JSON", [&] { return !ReadChainConfig(*db, hash); }},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the count of one cannot include records left by an earlier
    // case.
    Records records;
    EXPECT_TRUE(c.absent()) << c.message;
    auto recs = records.Get();
    ASSERT_EQ(recs.size(), 1u) << c.message;
    EXPECT_EQ(recs[0].lvl, log::LvlError);
    EXPECT_EQ(records.Lines()[0], c.message + " hash err");
  }

  // A stored empty value is a miss, not a damaged value.
  ASSERT_FALSE(db->Put(AsBytes("h"), dbutils::HeaderKey(2, hash), Bytes{}));
  Records records;
  EXPECT_FALSE(ReadHeader(*db, hash, 2));
  // An empty value handed to the decoder would leave a record here.
  EXPECT_TRUE(records.Get().empty());
}

TEST_F(Accessors, HasIsFalseOnError) {
  Header h = MakeHeader(1);
  WriteHeader(common::Background(), *db, h);
  ethdb::testing::FailingDatabase failing(*db);
  // No failure is set yet, so the call passes through and finds the header. This shows that the
  // false below comes from the injected error and not from a missing record.
  EXPECT_TRUE(HasHeader(failing, h.Hash(), 1));
  failing.Fail(ethdb::testing::Op::kHas, kBroken);
  EXPECT_FALSE(HasHeader(failing, h.Hash(), 1));
  // Two calls prove that the second answer came from asking the database again.
  EXPECT_EQ(failing.Calls(ethdb::testing::Op::kHas), 2u);
  // A read error is a miss.
  failing.Fail(ethdb::testing::Op::kGet, kBroken);
  // The header is still stored, so an empty result here can come only from the failing Get.
  EXPECT_FALSE(ReadHeader(failing, h.Hash(), 1));
}

TEST_F(Accessors, ChainConfigAndPreimages) {
  const common::Hash genesis = common::HexToHash("0x9e");
  WriteChainConfig(*db, genesis, nullptr);
  // Has is asked instead of the reader, which would also return null for a stored empty value.
  EXPECT_FALSE(db->Has(AsBytes("ethereum-config-"), genesis.View()).first);
  EXPECT_FALSE(ReadChainConfig(*db, genesis));
  params::ChainConfig config;
  config.ChainID = BigInt(61);
  config.HomesteadBlock = BigInt(1150000);
  WriteChainConfig(*db, genesis, &config);
  auto back = ReadChainConfig(*db, genesis);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, config);

  metrics::Enabled = true;  // before the counters are first made
  // The counters belong to the process and may already have counted, so the checks compare with
  // these starting values.
  const int64_t total = dbutils::PreimageCounter()->Count();
  const int64_t hits = dbutils::PreimageHitCounter()->Count();
  WritePreimages(*db, {});
  EXPECT_EQ(dbutils::PreimageCounter()->Count(), total);
  // The third preimage is empty and still counts: the total rises by three entries, whatever their
  // lengths.
  std::unordered_map<common::Hash, std::vector<uint8_t>> pre{{common::HexToHash("0x01"), {1}},
                                                             {common::HexToHash("0x02"), {2, 2}},
                                                             {common::HexToHash("0x03"), {}}};
  WritePreimages(*db, pre);
  EXPECT_EQ(dbutils::PreimageCounter()->Count(), total + 3);
  EXPECT_EQ(dbutils::PreimageHitCounter()->Count(), hits + 3);
  EXPECT_EQ(Raw(*db, "secure-key-", common::HexToHash("0x02").Bytes()), (Bytes{2, 2}));
}

// Every failed write or delete is one critical record and the end of the
// process.
TEST(AccessorsDeathTest, FailedWritesAreCritical) {
  using ethdb::testing::Op;
  // One failing call: run must end in a Crit record with this text. The skip field is the number
  // of matching operations let through first, so 1 reaches the second put of WriteHeader or the
  // second delete of DeleteHeader. With kCount no database operation is made to fail, and run
  // itself must supply a value that cannot be encoded.
  struct Case {
    std::string text;
    Op op;
    size_t skip;
    std::function<void(ethdb::Database&)> run;
  } cases[] = {
      {"Failed to store number to hash mapping", Op::kPut, 0,
       [](auto& d) { WriteCanonicalHash(d, {}, 1); }},
      {"Failed to delete number to hash mapping", Op::kDelete, 0,
       [](auto& d) { DeleteCanonicalHash(d, 1); }},
      {"Failed to delete hash to number mapping", Op::kDelete, 0,
       [](auto& d) { DeleteHeaderNumber(d, {}); }},
      {"Failed to store last header's hash", Op::kPut, 0,
       [](auto& d) { WriteHeadHeaderHash(d, {}); }},
      {"Failed to store last block's hash", Op::kPut, 0,
       [](auto& d) { WriteHeadBlockHash(d, {}); }},
      {"Failed to store last fast block's hash", Op::kPut, 0,
       [](auto& d) { WriteHeadFastBlockHash(d, {}); }},
      {"Failed to store hash to number mapping", Op::kPut, 0,
       [](auto& d) { WriteHeader(common::Background(), d, MakeHeader(1)); }},
      {"Failed to store header", Op::kPut, 1,
       [](auto& d) { WriteHeader(common::Background(), d, MakeHeader(1)); }},
      {"Failed to RLP encode header", Op::kCount, 0,
       [](auto& d) {
         Header h = MakeHeader(1);
         // RLP has no form for negative integers, so the encoding fails while the database works
         // normally.
         h.Difficulty = BigInt(-1);
         WriteHeader(common::Background(), d, h);
       }},
      {"Failed to delete header", Op::kDelete, 0, [](auto& d) { DeleteHeader(d, {}, 1); }},
      {"Failed to delete hash to number mapping", Op::kDelete, 1,
       [](auto& d) { DeleteHeader(d, {}, 1); }},
      {"Failed to store block body", Op::kPut, 0,
       [](auto& d) { WriteBodyRLP(common::Background(), d, {}, 1, Bytes{0xc0}); }},
      {"Failed to RLP encode body", Op::kCount, 0,
       [](auto& d) {
         types::txdata bad;
         // The negative price makes the transaction, and with it the whole body, impossible to
         // encode.
         bad.Price = BigInt(-5);
         types::Body body;
         body.Transactions.push_back(std::make_shared<types::Transaction>(std::move(bad)));
         WriteBody(common::Background(), d, {}, 1, body);
       }},
      {"Failed to delete block body", Op::kDelete, 0, [](auto& d) { DeleteBody(d, {}, 1); }},
      {"Failed to RLP encode block total difficulty", Op::kCount, 0,
       [](auto& d) { WriteTd(d, {}, 1, BigInt(-1)); }},
      {"Failed to store block total difficulty", Op::kPut, 0,
       [](auto& d) { WriteTd(d, {}, 1, BigInt(1)); }},
      {"Failed to delete block total difficulty", Op::kDelete, 0,
       [](auto& d) { DeleteTd(d, {}, 1); }},
      {"Failed to store block receipts", Op::kPut, 0, [](auto& d) { WriteReceipts(d, {}, 1, {}); }},
      {"Failed to delete block receipts", Op::kDelete, 0,
       [](auto& d) { DeleteReceipts(d, {}, 1); }},
      {"Failed to store transaction lookup entry", Op::kPut, 0,
       [](auto& d) {
         // The block needs at least one transaction, or no put would take place and nothing could
         // fail.
         WriteTxLookupEntries(d,
                              *types::NewBlock(MakeHeader(1), types::Transactions{Tx(1)}, {}, {}));
       }},
      {"Failed to store chain config", Op::kPut, 0,
       [](auto& d) {
         params::ChainConfig c;
         WriteChainConfig(d, {}, &c);
       }},
      {"Failed to store trie preimage", Op::kPut, 0,
       [](auto& d) {
         // One entry is needed for the same reason; its contents do not matter.
         WritePreimages(d, {{common::Hash(), {1}}});
       }},
  };
  for (const auto& c : cases) {
    // The block runs in a child process. Its log goes to descriptor 2 because the death test
    // matches the pattern against standard error. If run returns, exit(0) ends the child with a
    // code other than the expected 1, so a failure that is not critical fails the test. For kCount
    // the pattern stops after err=, as the encoder's wording is not fixed here.
    EXPECT_EXIT(
        {
          log::Root().SetHandler(log::StreamHandler(log::FdWriter(2), log::LogfmtFormat()));
          auto inner = ethdb::NewMemDatabase();
          ethdb::testing::FailingDatabase failing(*inner);
          if (c.op != Op::kCount) failing.Fail(c.op, kBroken, {c.skip, std::nullopt});
          c.run(failing);
          std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        "lvl=crit msg=\"" + c.text + "\" err=" + (c.op == Op::kCount ? "" : "\"disk on fire\""))
        << c.text;
  }
}

}  // namespace
}  // namespace state::core::rawdb
