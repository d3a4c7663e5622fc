/*
 * Builds small current states in an in-memory database and checks what the dump walk makes of
 * them, as a document, as a stream and through the trie-backed state. The fixture's helpers encode
 * accounts and slots and file them under hashes, and RawDump reads them back through a DbState.
 * Preimages are separate records, so a test can withhold one to make an address or slot key
 * unknown. Several expectations depend on hash order, which the tests compute instead of assuming.
 */
#include "core/state/dump.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "core/state/db_state.h"
#include "core/state/trie_db_state.h"
#include "core/types/accounts/account.h"
#include "ethdb/birch_database.h"

namespace state::core::state {
namespace {

namespace dbutils = common::dbutils;
using ethdb::Bytes;
using types::accounts::Account;

ethdb::ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }
Hash Keccak(ethdb::ByteView b) { return common::HashData(b).first; }
Address A(uint8_t last) {
  std::array<uint8_t, 20> b{};
  b.back() = last;
  return Address(b);
}
Hash Slot(uint8_t last) {
  Hash h;
  h.data()[31] = last;
  return h;
}

// Expected even for the account with two slots: PutAccountAt sets no storage root, and the dump
// does not derive one from the slots it finds.
constexpr const char* kEmptyRoot = "56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421";
// Expected for accounts put without code, where PutAccountAt leaves CodeHash as Reset set it.
constexpr const char* kEmptyCode = "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470";

// A current state written the way the database writer lays it out.
class DumpTest : public ::testing::Test {
 protected:
  // An account under the hash of addr; with preimage, the address is known.
  void PutAccount(const Address& addr, uint64_t nonce, uint64_t balance, bool preimage = true,
                  uint64_t incarnation = 0, Bytes code = {}, std::optional<uint64_t> size = {}) {
    // The account record is keyed by the hash alone. Without the preimage record below, the dump
    // has no way back to the address.
    PutAccountAt(Keccak(addr.View()), nonce, balance, incarnation, std::move(code), size);
    if (preimage) Put(dbutils::PreimagePrefix, Keccak(addr.View()).View(), Bytes(addr.begin(), addr.end()));
  }
  void PutAccountAt(const Hash& addrHash, uint64_t nonce, uint64_t balance, uint64_t incarnation = 0,
                    Bytes code = {}, std::optional<uint64_t> size = {}) {
    Account a;
    a.Reset();
    a.Nonce = nonce;
    a.Balance = balance;
    a.Incarnation = incarnation;
    // Code is stored once under its own hash and the account carries only that hash, so a dump
    // needs both records. Empty code writes neither.
    if (!code.empty()) {
      a.CodeHash = Keccak(code);
      Put(dbutils::CodeBucket, a.CodeHash.View(), code);
    }
    // Tests presence, not value: a size of 0 would still set the flag, while an absent one leaves
    // the account without a size.
    if (size) {
      a.HasStorageSize = true;
      a.StorageSize = *size;
    }
    // The buffer is sized from the account's contents, so every field has to be set before this
    // point.
    Bytes enc(a.EncodingLengthForStorage());
    a.EncodeForStorage(enc);
    Put(dbutils::CurrentStateBucket, addrHash.View(), enc);
  }
  // A slot of the account whose address hash is addrHash; with preimage, the
  // slot key is known.
  void PutSlot(const Hash& addrHash, uint64_t incarnation, const Hash& key, Bytes value,
               bool preimage = true) {
    // Slots are keyed by address hash, incarnation and the hash of the slot key; the plain key
    // survives only in the preimage record.
    const Hash seckey = Keccak(key.View());
    Put(dbutils::CurrentStateBucket,
        dbutils::GenerateCompositeStorageKey(addrHash.View(), incarnation, seckey.View()), value);
    if (preimage) Put(dbutils::PreimagePrefix, seckey.View(), Bytes(key.begin(), key.end()));
  }
  void Put(std::string_view bucket, ethdb::ByteView key, const Bytes& value) {
    // A fatal assertion returns from this helper only. The calling test is marked failed but keeps
    // running.
    ASSERT_FALSE(db_->Put(Name(bucket), key, value));
  }
  // Three accounts; the first has code and two slots.
  void ThreeAccounts() {
    // The incarnation 1 given here has to match the one passed to PutSlot, or the walk would skip
    // both slots. The size 7 is deliberately unlike the slot count of two: the dump prints the
    // stored figure.
    PutAccount(A(1), 1, 100, true, 1, {0x60, 0x00}, 7);
    PutSlot(Keccak(A(1).View()), 1, Slot(1), {0x2a});
    PutSlot(Keccak(A(1).View()), 1, Slot(2), {0x01, 0x00});
    PutAccount(A(2), 0, 5);
    PutAccount(A(3), 9, 0);
  }
  // Each flag leaves something out when true: code, storage, or accounts whose address is unknown.
  Dump RawDump(bool code, bool storage, bool missing) {
    DbState s(*db_, 0);
    return s.RawDump(code, storage, missing);
  }
  std::unique_ptr<ethdb::BirchDatabase> db_ = ethdb::NewMemDatabase();
};

// Must hash the same bytes that ThreeAccounts stores as the first account's code.
std::string CodeHash() { return common::Bytes2Hex(Keccak(Bytes{0x60, 0x00}).View()); }

TEST_F(DumpTest, DocumentOfThreeAccounts) {
  ThreeAccounts();
  // The fragment starts with its own comma, so replacing it with an empty string still leaves
  // valid JSON. Doubled braces are fmt's escape for single ones.
  const std::string first_storage = fmt::format(
      R"(,
            "storage": {{
                "{}": "2a",
                "{}": "0100"
            }})",
      Slot(1).Hex(), Slot(2).Hex());
  struct Case {
    const char* name;
    bool excludeCode, excludeStorage;
    std::string code, storage;
  };
  // Excluding code removes only the "code" member; the code hash stays. Likewise "StorageSize"
  // stays when storage is excluded.
  const Case cases[] = {
      {"everything", false, false, ",\n            \"code\": \"6000\"", first_storage},
      {"no code", true, false, "", first_storage},
      {"no storage", false, true, ",\n            \"code\": \"6000\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = fmt::format(
        R"({{
    "root": "",
    "accounts": {{
        "0x0000000000000000000000000000000000000001": {{
            "balance": "100",
            "nonce": 1,
            "root": "{0}",
            "codeHash": "{2}"{3}{4},
            "StorageSize": 7
        }},
        "0x0000000000000000000000000000000000000002": {{
            "balance": "5",
            "nonce": 0,
            "root": "{0}",
            "codeHash": "{1}"
        }},
        "0x0000000000000000000000000000000000000003": {{
            "balance": "0",
            "nonce": 9,
            "root": "{0}",
            "codeHash": "{1}"
        }}
    }}
}})",
        kEmptyRoot, kEmptyCode, CodeHash(), c.code, c.storage);
    EXPECT_EQ(DumpJSON(RawDump(c.excludeCode, c.excludeStorage, false)), want);
  }
}

// Accounts without a preimage all land on the zero address, the last walked
// one remaining, with "key"; slots without a preimage all land on the zero key.
TEST_F(DumpTest, MissingPreimages) {
  PutAccount(A(2), 0, 5);
  PutAccount(A(7), 1, 70, false);
  PutAccount(A(8), 1, 80, false);
  const Hash h7 = Keccak(A(7).View()), h8 = Keccak(A(8).View());
  // The later account replaces the earlier under the zero address, so the larger hash is the one
  // that remains.
  const Hash last = std::max(h7, h8);  // the walk goes in hash order
  PutAccount(A(9), 0, 1, true, 1);
  const Hash h9 = Keccak(A(9).View());
  PutSlot(h9, 1, Slot(1), {0x11}, false);
  PutSlot(h9, 1, Slot(2), {0x22}, false);
  // The same rule for slots: if the hash of Slot(1) is the larger, it is walked last and 0x11
  // replaces 0x22.
  const std::string lastSlotValue = Keccak(Slot(1).View()) > Keccak(Slot(2).View()) ? "11" : "22";

  const Dump d = RawDump(false, false, false);
  // Four accounts were put, but the two unknown ones share one entry: A(2), A(9) and the zero
  // address.
  ASSERT_EQ(d.Accounts.size(), 3u);
  const DumpAccount& zero = d.Accounts.at(Address());
  EXPECT_EQ(zero.SecureKey, Bytes(last.begin(), last.end()));
  EXPECT_EQ(zero.Balance, last == h7 ? "70" : "80");
  const DumpAccount& nine = d.Accounts.at(A(9));
  ASSERT_EQ(nine.Storage.size(), 1u);
  EXPECT_EQ(nine.Storage.at(Hash().Hex()), lastSlotValue);
  EXPECT_NE(DumpJSON(d).find("\"key\": \"" + last.Hex() + "\""), std::string::npos);

  // Excluding missing preimages drops both unknown accounts and leaves A(2) and A(9).
  const Dump known = RawDump(false, false, true);
  EXPECT_EQ(known.Accounts.size(), 2u);
  EXPECT_FALSE(known.Accounts.count(Address()));
}

// A re-created contract shows only the slots of its current incarnation,
// though its predecessor's slots remain in the bucket and sort after them.
TEST_F(DumpTest, RecreatedContractShowsOnlyItsOwnSlots) {
  PutAccount(A(1), 1, 1, true, 2);
  const Hash h = Keccak(A(1).View());
  // Slot(1) exists under both incarnations with different values, so "02" proves which one was
  // read. Slot(3) exists only under the old one and would raise the count if it leaked in.
  PutSlot(h, 2, Slot(1), {0x02});
  PutSlot(h, 1, Slot(1), {0x01});
  PutSlot(h, 1, Slot(3), {0x03});
  const Dump d = RawDump(false, false, false);
  const auto& storage = d.Accounts.at(A(1)).Storage;
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage.at(Slot(1).Hex()), "02");
}

// An account without a preimage is dumped with its own storage, not with the
// storage stored under the zero address's hash.
TEST_F(DumpTest, UnknownAccountKeepsItsOwnStorage) {
  PutAccount(A(7), 1, 70, false, 1);
  PutSlot(Keccak(A(7).View()), 1, Slot(1), {0x77});
  // A decoy: a walk that looked up storage by the reported zero address instead of the record's
  // own hash would return this slot.
  PutSlot(Keccak(Address().View()), 1, Slot(2), {0x99});
  const Dump d = RawDump(false, false, false);
  const auto& storage = d.Accounts.at(Address()).Storage;
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage.at(Slot(1).Hex()), "77");
}

TEST_F(DumpTest, StreamForm) {
  ThreeAccounts();
  PutAccount(A(7), 0, 70, false);
  std::ostringstream out;
  JSONStreamEncoder enc(out);
  iterativeDump it(enc);
  Hash root;
  root.data()[0] = 0xab;
  // The root is sent by hand, since the walk over the database adds no root line of its own.
  it.onRoot(root);
  dumpCurrentState(*db_, it, false, false, false);

  // Each expected line is paired with its address hash so that sorting the pairs gives the walk's
  // order. The first account's size of 7 is absent because the stream never carries it.
  std::vector<std::pair<Hash, std::string>> accounts = {
      {Keccak(A(1).View()),
       fmt::format(R"({{"balance":"100","nonce":1,"root":"{}","codeHash":"{}","code":"6000",)"
                   R"("storage":{{"{}":"2a","{}":"0100"}},"address":"{}"}})",
                   kEmptyRoot, CodeHash(), Slot(1).Hex(), Slot(2).Hex(), "0x" + std::string(39, '0') + "1")},
      {Keccak(A(2).View()),
       fmt::format(R"({{"balance":"5","nonce":0,"root":"{}","codeHash":"{}","address":"{}"}})",
                   kEmptyRoot, kEmptyCode, "0x" + std::string(39, '0') + "2")},
      {Keccak(A(3).View()),
       fmt::format(R"({{"balance":"0","nonce":9,"root":"{}","codeHash":"{}","address":"{}"}})",
                   kEmptyRoot, kEmptyCode, "0x" + std::string(39, '0') + "3")},
      {Keccak(A(7).View()),
       fmt::format(R"({{"balance":"70","nonce":0,"root":"{}","codeHash":"{}","key":"{}"}})",
                   kEmptyRoot, kEmptyCode, Keccak(A(7).View()).Hex())},
  };
  std::sort(accounts.begin(), accounts.end());
  std::string want = R"({"root":")" + root.Hex() + "\"}\n";
  for (const auto& [h, line] : accounts) want += line + "\n";
  EXPECT_EQ(out.str(), want);
}

// The trie-backed state dumps the same accounts with its trie's root: without
// prefix in the document, with it in the stream's first value.
TEST_F(DumpTest, TrieStateCarriesItsRoot) {
  ThreeAccounts();
  const Hash root = Keccak(Bytes{0x01});  // a trie that is one hash node
  auto tds = NewTrieDbState(root, *db_, 0);
  // A dump from DbState has an empty root, so the trie's root is filled in to make the two
  // documents comparable.
  Dump want = RawDump(false, false, false);
  want.Root = common::Bytes2Hex(root.View());
  const std::string text = DumpJSON(want);
  EXPECT_EQ(tds->DefaultDump(), Bytes(text.begin(), text.end()));
  EXPECT_EQ(tds->DefaultRawDump().Root, want.Root);
  EXPECT_EQ(tds->RawDump(true, true, false).Accounts.at(A(1)).Code, "");

  // The trie state's stream should equal a root line followed by exactly what the bare walk
  // writes, so the walk's output is captured separately.
  std::ostringstream got, accounts;
  JSONStreamEncoder enc(got), accountsEnc(accounts);
  tds->IterativeDump(false, false, false, enc);
  iterativeDump it(accountsEnc);
  dumpCurrentState(*db_, it, false, false, false);
  EXPECT_EQ(got.str(), R"({"root":")" + root.Hex() + "\"}\n" + accounts.str());
}

TEST_F(DumpTest, EmptyState) {
  EXPECT_EQ(DumpJSON(RawDump(false, false, false)), "{\n    \"root\": \"\",\n    \"accounts\": {}\n}");
}

TEST_F(DumpTest, DamageIsFatal) {
  PutAccount(A(1), 0, 0, true, 0, {0x00});
  // Code hash without code.
  ASSERT_FALSE(db_->Delete(Name(dbutils::CodeBucket), Keccak(Bytes{0x00}).View()));
  // The death test runs its statement in a child process, so this process and its database carry
  // on to the next check.
  EXPECT_DEATH(RawDump(false, false, false), "not found");
  Put(dbutils::CurrentStateBucket, Keccak(A(2).View()).View(), {0xff, 0xff});
  EXPECT_DEATH(RawDump(false, false, false), "");
}

}  // namespace
}  // namespace state::core::state
