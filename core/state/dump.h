// State dumps: every current account with its balance, nonce, storage root,
// code hash, code and storage, as one JSON document built in memory (Dump)
// or as a stream of one JSON value per account (iterativeDump).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/errors/error.h"
#include "common/types.h"
#include "ethdb/interface.h"

namespace state::core::state {

using common::Address;
using common::Hash;
using common::errors::Error;

struct DumpAccount {
  std::string Balance;  // decimal
  uint64_t Nonce = 0;
  std::string Root;      // 64 digits, no prefix
  std::string CodeHash;  // 64 digits, no prefix
  std::string Code;      // digits, no prefix; left out when empty
  // "0x" + 64 digits of the slot key -> the stored value's digits.
  std::map<std::string, std::string> Storage;
  std::optional<uint64_t> StorageSize;
  std::optional<common::Address> Address;
  std::vector<uint8_t> SecureKey;  // the address hash of an unknown address
};

// The receiver of a dump: the accounts in address-hash order, and the root
// where the state has one.
class collector {
 public:
  virtual ~collector() = default;
  virtual void onAccount(const Address& addr, const DumpAccount& account) = 0;
  virtual void onRoot(const Hash& root) = 0;
};

// The in-memory dump. Accounts of one address (every account without a
// preimage is filed under the zero address) replace each other.
struct Dump final : collector {
  std::string Root;  // 64 digits, no prefix; empty when the state has none
  std::map<Address, DumpAccount> Accounts;

  void onAccount(const Address& addr, const DumpAccount& account) override;
  void onRoot(const Hash& root) override;
};

// Dump as a JSON document indented by four spaces, with "StorageSize" where
// known. A writer failure prints "dump err" and the error on standard output
// and gives nothing.
std::string DumpJSON(const Dump& d);

// Writes one JSON value and a newline per call.
class JSONStreamEncoder {
 public:
  explicit JSONStreamEncoder(std::ostream& out) : out_(&out) {}
  Error Encode(const nlohmann::ordered_json& value);

 private:
  std::ostream* out_;
};

// The stream form: {"root": "0x…"} first, then one object per account, with
// "address" unless it is unknown and never "StorageSize". Encoding errors are
// ignored.
class iterativeDump final : public collector {
 public:
  explicit iterativeDump(JSONStreamEncoder& enc) : enc_(&enc) {}
  void onAccount(const Address& addr, const DumpAccount& account) override;
  void onRoot(const Hash& root) override;

 private:
  JSONStreamEncoder* enc_;
};

// The walk behind every dump: each account of the current state in db
// ("CST") in address-hash order, with its code and the storage of its
// current incarnation. Read, decoding and hashing failures are fatal stops.
void dumpCurrentState(ethdb::Getter& db, collector& c, bool excludeCode, bool excludeStorage,
                      bool excludeMissingPreimages);

}  // namespace state::core::state
