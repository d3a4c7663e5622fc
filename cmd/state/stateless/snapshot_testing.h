// Support of the snapshot tests: a chain with contracts that store, change
// and clear slots and destroy themselves, inserted into a chain database by
// the chain manager; and chain databases whose state is written directly.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cmd/state/stateless/replay_testing.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/types/accounts/account.h"
#include "crypto/crypto.h"
#include "trie/constants.h"
#include "trie/trie.h"

namespace state::cmd::state::stateless::testing {

// (bucket, key) of the current state, as text, to its value.
using StateRecords = std::map<std::string, std::string>;

inline ethdb::ByteView Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A 32-byte big-endian word.
inline std::vector<uint8_t> Word(uint64_t v) {
  std::vector<uint8_t> w(32);
  for (int i = 0; i < 8; ++i) w[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return w;
}

// Deploys a contract that stores word 2 of its input under word 1, and
// called without input sends its balance to the caller and destroys itself:
//   CALLDATASIZE ISZERO PUSH1 0x0d JUMPI
//   PUSH1 0x20 CALLDATALOAD PUSH1 0x00 CALLDATALOAD SSTORE STOP
//   JUMPDEST CALLER SELFDESTRUCT
// behind an initialiser that copies those 16 bytes out and returns them.
inline const std::vector<uint8_t>& DestructibleInit() {
  static const std::vector<uint8_t> code = {
      0x60, 0x10, 0x80, 0x60, 0x0b, 0x60, 0x00, 0x39, 0x60, 0x00, 0xf3,  // initialiser
      0x36, 0x15, 0x60, 0x0d, 0x57, 0x60, 0x20, 0x35, 0x60, 0x00, 0x35, 0x55, 0x00, 0x5b, 0x33, 0xff};
  return code;
}

// Beside a random workload, two such contracts: D1 is made in block 1,
// stores in blocks 2 and 3 and is destroyed in block 4; D2 is made in block
// 1, stores in blocks 2, 5 and 6, changes and clears in block 8 and is
// destroyed in block 9. At block 6, D2's slots are {1: 0x25, 2: 0x22,
// 3: 0x26} and D1 is gone.
struct Destructibles {
  static constexpr uint64_t kBlockN = 6;
  static constexpr size_t kKey1 = 6, kKey2 = 7;
  common::Address d1, d2;
  core::testing::BlockFunc random = core::testing::RandomWorkload(3);

  void operator()(core::testing::BlockGen& b) {
    random(b);
    const auto& keys = core::testing::TestKeys();
    auto call = [&](const common::Address& to, size_t key, std::vector<uint8_t> payload) {
      core::types::txdata tx;
      tx.Price = common::math::BigInt(1);
      tx.GasLimit = 200000;
      tx.Recipient = to;
      tx.Payload = std::move(payload);
      if (Error err = b.AddTx(std::move(tx), key)) common::errors::Fatalf("call: {}", err);
    };
    auto set = [&](const common::Address& to, size_t key, uint64_t slot, uint64_t value) {
      std::vector<uint8_t> p = Word(slot), v = Word(value);
      p.insert(p.end(), v.begin(), v.end());
      call(to, key, std::move(p));
    };
    switch (b.Number()) {
      case 1:
        for (auto [key, addr] : {std::pair{kKey1, &d1}, std::pair{kKey2, &d2}}) {
          *addr = crypto::CreateAddress(keys[key].address, b.TxNonce(keys[key].address));
          core::types::txdata tx;
          tx.Price = common::math::BigInt(1);
          tx.GasLimit = 200000;
          tx.Payload = DestructibleInit();
          if (Error err = b.AddTx(std::move(tx), key)) common::errors::Fatalf("create: {}", err);
        }
        break;
      case 2:
        set(d1, kKey1, 1, 0x11);
        set(d2, kKey2, 1, 0x21);
        set(d2, kKey2, 2, 0x22);
        break;
      case 3: set(d1, kKey1, 2, 0x12); break;
      case 4: call(d1, kKey1, {}); break;
      case 5: set(d2, kKey2, 1, 0x25); break;
      case 6: set(d2, kKey2, 3, 0x26); break;
      case 8:
        set(d2, kKey2, 1, 0x28);
        set(d2, kKey2, 2, 0);
        break;
      case 9: call(d2, kKey2, {}); break;
      default: break;
    }
  }
};

// Inserts the chain's blocks into a new chain database at path through the
// chain manager, which writes their state with its history.
inline void InsertChain(const Chain& chain, const std::string& path) {
  auto [db, err] = ethdb::NewBirchDatabase(path);
  ASSERT_FALSE(err);
  chain.maker->GenesisSpec().MustCommit(*db);
  auto engine = consensus::ethash::NewFaker();
  {
    auto [bc, berr] =
        core::NewBlockChain(*db, nullptr, chain.maker->Config(), *engine, core::vm::Config{});
    ASSERT_FALSE(berr);
    auto [n, ierr] = bc->InsertChain(common::Background(), chain.blocks);
    ASSERT_FALSE(ierr) << "block " << n;
    engine->WaitVerifications();
    bc->Stop();
  }
  db->Close();
}

// A chain of 12 blocks with the two contracts.
struct InsertedChain {
  std::shared_ptr<Destructibles> contracts = std::make_shared<Destructibles>();
  Chain chain{12, [c = contracts](core::testing::BlockGen& b) { (*c)(b); }};

  void Write(const std::string& path) const { InsertChain(chain, path); }
};

// Every record of "CST" of the database file at path, key bytes as text.
inline StateRecords CurrentState(const std::string& path) {
  return ReadBuckets(path, {common::dbutils::CurrentStateBucket})[std::string(common::dbutils::CurrentStateBucket)];
}

// The storage encoding of an account with the given incarnation and
// storage root.
inline std::string AccountBytes(uint64_t nonce, uint64_t incarnation,
                                const common::Hash& root = trie::EmptyRoot) {
  core::types::accounts::Account a;
  a.Initialised = true;
  a.Nonce = nonce;
  a.Incarnation = incarnation;
  a.Root = root;
  std::string out(a.EncodingLengthForStorage(), '\0');
  a.EncodeForStorage({reinterpret_cast<uint8_t*>(out.data()), out.size()});
  return out;
}

// The storage root of slots (slot-key hash to stored value, as text).
inline common::Hash SlotsRoot(const StateRecords& slots) {
  trie::Trie t{common::Hash()};
  for (const auto& [k, v] : slots) t.Update(Bytes(k), Bytes(v));
  return t.Hash();
}

inline std::string HashText(uint64_t v) {
  const common::Hash h = crypto::Keccak256Hash(Word(v));
  return std::string(h.begin(), h.end());
}

inline std::string StorageKey(const std::string& addrHash, uint64_t incarnation, const std::string& seckey) {
  const common::dbutils::Bytes k = common::dbutils::GenerateCompositeStorageKey(
      Bytes(addrHash), incarnation, Bytes(seckey));
  return std::string(k.begin(), k.end());
}

// A chain database at path whose current state is records (written in one
// batch) and which has no history.
inline void WriteState(const std::string& path, const StateRecords& records) {
  auto [db, err] = ethdb::NewBirchDatabase(path);
  ASSERT_FALSE(err);
  auto batch = db->NewBatch();
  for (const auto& [k, v] : records) {
    ASSERT_FALSE(batch->Put(common::dbutils::NameBytes(common::dbutils::CurrentStateBucket), Bytes(k), Bytes(v)));
  }
  ASSERT_FALSE(batch->Commit().second);
  db->Close();
}

}  // namespace state::cmd::state::stateless::testing
