// Test doubles of the state interfaces, shared by the tests of the state and
// of the machine built on it:
//   MapReader        a StateReader over plain maps, counting its reads, with
//                    failures that can be injected per account, slot or code.
//   RecordingWriter  a StateWriter that logs every call with its arguments as
//                    one text line, and can be told to fail a call.
// Not thread-safe; test code only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/math/bigint.h"
#include "core/state/interfaces.h"

namespace state::core::state::testing {

using common::math::BigInt;

// A Hash or Address value as "0x" and its minimal hexadecimal digits ("0x0" for zero).
std::string Short(std::span<const uint8_t> bytes);
template <class T>
std::string Short(const T& v) {
  return Short(v.View());
}
// "{init n=1 b=5 inc=0 code=empty root=empty}" (hashes: empty, zero, or Short).
std::string AccountText(const Account& a);

// Address with v in its last 8 bytes.
Address Addr(uint64_t v);
// Hash with v in its last 8 bytes.
Hash Word(uint64_t v);

class MapReader : public StateReader {
 public:
  // A failure of one read; remaining < 0 fails every call.
  struct Failure {
    Error err;
    int remaining = -1;
  };

  std::map<Address, Account> accounts;
  // (address, incarnation, key) -> stored bytes.
  std::map<std::tuple<Address, uint64_t, Hash>, Bytes> storage;
  // code hash -> code.
  std::map<Hash, Bytes> code;

  // Adds an account (Initialised) and, when code is given, its code.
  Account& Put(const Address& address, const BigInt& balance, uint64_t nonce = 0,
               const Bytes& code = {}, uint64_t incarnation = 0);
  void PutStorage(const Address& address, uint64_t incarnation, const Hash& key, Bytes value);

  std::map<Address, Failure> failAccount;
  std::map<std::pair<Address, Hash>, Failure> failStorage;
  std::map<Hash, Failure> failCode;
  std::map<Address, Failure> failCodeSize;

  // Calls made, per kind.
  int accountReads = 0;
  int storageReads = 0;
  int codeReads = 0;
  int codeSizeReads = 0;

  std::pair<Bytes, Error> ReadAccountCode(const Address& address, const Hash& codeHash) override;
  std::pair<int64_t, Error> ReadAccountCodeSize(const Address& address,
                                                const Hash& codeHash) override;
  std::pair<std::optional<Account>, Error> ReadAccountData(const Address& address) override;
  std::pair<Bytes, Error> ReadAccountStorage(const Address& address, uint64_t incarnation,
                                             const Hash& key) override;
};

class RecordingWriter : public StateWriter {
 public:
  // One line per call, in call order:
  //   CreateContract <addr>
  //   DeleteAccount <addr> <original>
  //   UpdateAccountCode <addrHash> inc=<n> <codeHash> <code length>
  //   UpdateAccountData <addr> <original> -> <account>
  //   WriteAccountStorage <addr> inc=<n> <key> <original> -> <value>
  std::vector<std::string> calls;
  // Every record received by UpdateAccountData, in order.
  std::vector<std::shared_ptr<Account>> records;

  // The next call whose line starts with prefix fails with err (once).
  void FailOn(std::string prefix, Error err);
  // Like the trie writer: CreateContract gives this incarnation to the record
  // of the UpdateAccountData call just before it (the same account's).
  std::optional<uint64_t> assignIncarnation;

  // calls with every run of consecutive WriteAccountStorage lines sorted
  // (their order within a flush is not fixed).
  std::vector<std::string> Normalized() const;
  // Normalized() lines that name address (after the operation name).
  std::vector<std::string> CallsOf(const Address& address) const;
  void Clear() {
    calls.clear();
    records.clear();
  }

  Error CreateContract(const Address& address) override;
  Error DeleteAccount(const Context& ctx, const Address& address, const Account& original) override;
  Error UpdateAccountCode(const Hash& addressHash, uint64_t incarnation, const Hash& codeHash,
                          std::span<const uint8_t> code) override;
  Error UpdateAccountData(const Context& ctx, const Address& address, const Account& original,
                          const std::shared_ptr<Account>& account) override;
  Error WriteAccountStorage(const Context& ctx, const Address& address, uint64_t incarnation,
                            const Hash& key, const Hash& original, const Hash& value) override;

 private:
  Error record(std::string line);

  std::vector<std::pair<std::string, Error>> failures_;
};

}  // namespace state::core::state::testing
