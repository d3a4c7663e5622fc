/*
 * Reads the accounts of the current state out of the database and renders them as JSON.
 * dumpCurrentState walks the bucket, joins each account record with its code, slots and address,
 * and passes the result to a collector. Dump gathers the accounts for one indented document from
 * DumpJSON, while iterativeDump writes each account as a line of its own as soon as it arrives.
 * Both forms build their account objects with AccountObject.
 */
#include "core/state/dump.h"

#include <fmt/format.h>

#include <cstdio>

#include "common/bytes.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/errors/panic.h"
#include "common/hasher.h"
#include "core/state/db_state.h"
#include "core/types/accounts/account.h"

namespace state::core::state {

namespace {

namespace dbutils = common::dbutils;
using ojson = nlohmann::ordered_json;

// The JSON form of the address map keys and of "address".
std::string AddressText(const Address& a) { return "0x" + common::Bytes2Hex(a.View()); }

// The JSON type keeps insertion order, so the order of these assignments is the order of the
// output. Empty code, storage and key, and an unset address, are left out rather than written as
// empty values.
ojson AccountObject(const DumpAccount& a, bool withSize) {
  ojson j;
  j["balance"] = a.Balance;
  j["nonce"] = a.Nonce;
  j["root"] = a.Root;
  j["codeHash"] = a.CodeHash;
  if (!a.Code.empty()) j["code"] = a.Code;
  if (!a.Storage.empty()) {
    ojson s = ojson::object();
    for (const auto& [k, v] : a.Storage) s[k] = v;
    j["storage"] = std::move(s);
  }
  if (withSize && a.StorageSize) j["StorageSize"] = *a.StorageSize;
  if (a.Address) j["address"] = AddressText(*a.Address);
  if (!a.SecureKey.empty()) j["key"] = "0x" + common::Bytes2Hex(a.SecureKey);
  return j;
}

ethdb::ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

// The stored preimage of a hash; empty when there is none or the read fails.
ethdb::Bytes Preimage(ethdb::Getter& db, ethdb::ByteView hash) {
  auto [value, err] = db.Get(Name(dbutils::PreimagePrefix), hash);
  if (err) return {};
  // A structured binding is not moved implicitly on return, so without the explicit move the bytes
  // would be copied.
  return std::move(value);
}

// Key length tells the entries of the current-state bucket apart: 32 bytes for an account record,
// 72 for a slot, made up of the 40-byte prefix and a 32-byte slot hash.
constexpr size_t kAccountKeyLength = 32;
constexpr size_t kStoragePrefixLength = 40;  // address hash and inverted incarnation
constexpr size_t kStorageKeyLength = 72;

}  // namespace

void Dump::onAccount(const Address& addr, const DumpAccount& account) { Accounts[addr] = account; }

void Dump::onRoot(const Hash& root) { Root = common::Bytes2Hex(root.View()); }

std::string DumpJSON(const Dump& d) {
  ojson j;
  j["root"] = d.Root;
  ojson accounts = ojson::object();
  for (const auto& [addr, a] : d.Accounts) accounts[AddressText(addr)] = AccountObject(a, true);
  j["accounts"] = std::move(accounts);
  try {
    // The library throws on strings that are not valid UTF-8. The message then goes to standard
    // output and the caller gets an empty string.
    return j.dump(4);
  } catch (const nlohmann::json::exception& e) {
    std::fputs(fmt::format("dump err {}\n", e.what()).c_str(), stdout);
    return {};
  }
}

// Writes one compact value and a newline, so the output can be read line by line. The text is
// built in full first; a value that cannot be serialised therefore writes nothing.
Error JSONStreamEncoder::Encode(const ojson& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return common::errors::New(e.what());
  }
  text.push_back('\n');
  out_->write(text.data(), static_cast<std::streamsize>(text.size()));
  // The stream's state is tested after the write, so a stream that had already failed is reported
  // here as well.
  if (!*out_) return common::errors::New("write of a JSON value failed");
  return {};
}

// Works on a copy because the collector is handed a const account. The address is set afresh from
// addr; for the zero address, which marks an unknown preimage, it stays out and "key" identifies
// the account.
void iterativeDump::onAccount(const Address& addr, const DumpAccount& account) {
  DumpAccount a = account;
  a.StorageSize.reset();
  a.Address.reset();
  if (addr != Address()) a.Address = addr;
  (void)enc_->Encode(AccountObject(a, false));
}

void iterativeDump::onRoot(const Hash& root) {
  ojson j;
  j["root"] = root.Hex();
  (void)enc_->Encode(j);
}

// Callbacks return a pair: true goes on with the walk, false with an error ends it. An error in
// the inner storage walk is passed out through the outer one.
void dumpCurrentState(ethdb::Getter& db, collector& c, bool excludeCode, bool excludeStorage,
                      bool excludeMissingPreimages) {
  types::accounts::Account acc;  // reused for every account
  const Hash start;
  // Zero fixed bits and an all-zero start key make the walk cover the whole bucket.
  const Error err = db.Walk(
      Name(dbutils::CurrentStateBucket), start.View(), 0,
      [&](ethdb::ByteView k, ethdb::ByteView v) -> std::pair<bool, Error> {
        if (k.size() > kAccountKeyLength) return {true, {}};  // a storage entry
        const ethdb::Bytes preimage = Preimage(db, k);
        const Address addr = common::BytesToAddress(preimage);
        if (Error e = acc.DecodeForStorage(v)) return {false, e};
        ethdb::Bytes code;
        // An account without code is not looked up, since a read error here, a missing key
        // included, would end the whole dump.
        if (!acc.IsEmptyCodeHash()) {
          auto [value, e] = db.Get(Name(dbutils::CodeBucket), acc.CodeHash.View());
          if (e) return {false, e};
          code = std::move(value);
        }
        DumpAccount da;
        da.Balance = acc.Balance.String();
        da.Nonce = acc.Nonce;
        da.Root = common::Bytes2Hex(acc.Root.View());
        da.CodeHash = common::Bytes2Hex(acc.CodeHash.View());
        // A missing preimage comes back as empty bytes and so as the zero address; that is the
        // test for an unknown account.
        const bool known = addr != Address();
        if (!known) {
          if (excludeMissingPreimages) return {true, {}};
          da.SecureKey.assign(k.begin(), k.end());
        }
        if (!excludeCode) da.Code = common::Bytes2Hex(code);
        if (acc.HasStorageSize) da.StorageSize = acc.StorageSize;
        // An unknown address has only its hash, which is the walked key;
        // hashing the zero address would read another account's storage.
        Hash addrHash = common::BytesToHash(k);
        if (known) {
          auto [h, e] = common::HashData(addr.View());
          if (e) return {false, e};
          addrHash = h;
        }
        // All 40 bytes fixed: slots of an earlier incarnation of a re-created
        // contract stay out of the dump.
        const ethdb::Bytes prefix = dbutils::GenerateStoragePrefix(addrHash.View(), acc.Incarnation);
        // The prefix length is given in bits: 40 bytes make 320.
        const Error serr = db.Walk(
            Name(dbutils::CurrentStateBucket), prefix, kStoragePrefixLength * 8,
            [&](ethdb::ByteView ks, ethdb::ByteView vs) -> std::pair<bool, Error> {
              if (ks.size() < kStorageKeyLength) return {true, {}};
              // Bytes 40 to 71 of the key are the slot's hash; its preimage is the plain slot key
              // under which the value is listed.
              const ethdb::Bytes key =
                  Preimage(db, ks.subspan(kStoragePrefixLength, kStorageKeyLength - kStoragePrefixLength));
              if (!excludeStorage) {
                // Values appear as stored, without leading zero bytes: a slot holding 0x0102 is
                // shown as 0102.
                da.Storage[common::BytesToHash(key).Hex()] = common::Bytes2Hex(vs);
              }
              return {true, {}};
            });
        if (serr) return {false, serr};
        // Called after the storage walk has finished, so the collector receives the account
        // complete with its slots.
        c.onAccount(addr, da);
        return {true, {}};
      });
  // There is no error result to return, so the first failure of either walk ends up here.
  if (err) common::errors::Fatal(fmt::format("{}", err));
}

// Dump is itself the collector. Its onRoot is not called on this path, so Root keeps its initial
// value.
Dump DbState::RawDump(bool excludeCode, bool excludeStorage, bool excludeMissingPreimages) {
  Dump d;
  dump(d, excludeCode, excludeStorage, excludeMissingPreimages);
  return d;
}

void DbState::dump(collector& c, bool excludeCode, bool excludeStorage,
                   bool excludeMissingPreimages) {
  // The current state, not the state as of the block; there is no root.
  dumpCurrentState(*db_, c, excludeCode, excludeStorage, excludeMissingPreimages);
}

}  // namespace state::core::state
