// Chain configurations: the chain identifier, the block at which each fork
// takes effect and the sealing engine, with the per-block fork predicates,
// the Rules record of one block, the fork-order check and the compatibility
// check between a stored configuration and a new one.
//
// Every block field is optional: absent means the fork is not scheduled. A
// predicate is true when the fork block is set and at or below the number;
// it is false when either the number or the fork block is absent (also for a
// fork block 0).
//
// Thread-safety: nothing here changes a configuration; every member may be
// called from any thread on a configuration that nobody writes.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/context.h"
#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"

namespace state::params {

using common::Hash;
using common::errors::Error;
using common::math::BigInt;

// A block number that may be absent, borrowed for the length of one call.
// It converts from the forms numbers take in records (a BigInt, an optional
// or owning pointer, nullptr or std::nullopt for "absent") without copying.
// Integers do not convert: write BigInt(5), so that 0 never means "absent".
class BlockNum {
 public:
  constexpr BlockNum() = default;
  constexpr BlockNum(std::nullopt_t) {}               // NOLINT: absent
  constexpr BlockNum(std::nullptr_t) {}               // NOLINT: absent
  constexpr BlockNum(const BigInt& n) : p_(&n) {}     // NOLINT
  constexpr BlockNum(const BigInt* n) : p_(n) {}      // NOLINT
  constexpr BlockNum(const std::optional<BigInt>& n)  // NOLINT
      : p_(n ? &*n : nullptr) {}
  BlockNum(const std::unique_ptr<BigInt>& n) : p_(n.get()) {}  // NOLINT
  template <class I>
  requires std::is_integral_v<I> BlockNum(I)
  = delete;

  explicit operator bool() const { return p_ != nullptr; }
  // REQUIRES: present.
  const BigInt& operator*() const { return *p_; }
  const BigInt* operator->() const { return p_; }
  const BigInt* get() const { return p_; }
  // An owned copy (nullopt when absent).
  std::optional<BigInt> Copy() const { return p_ ? std::optional<BigInt>(*p_) : std::nullopt; }

 private:
  const BigInt* p_ = nullptr;
};

// True when fork is set and at or below head; false when either is absent.
bool isForked(const std::optional<BigInt>& fork, BlockNum head);

// Equal when both are absent or both are set to the same value.
bool configNumEqual(const std::optional<BigInt>& x, const std::optional<BigInt>& y);

// Proof of work; no parameters.
struct EthashConfig {
  std::string String() const { return "ethash"; }
  friend bool operator==(const EthashConfig&, const EthashConfig&) = default;
};

// Proof of authority: block period and epoch length.
struct CliqueConfig {
  uint64_t Period = 0;
  uint64_t Epoch = 0;
  std::string String() const { return "clique"; }
  friend bool operator==(const CliqueConfig&, const CliqueConfig&) = default;
};

// The fork state of one block, with its own copy of the chain identifier.
struct Rules {
  BigInt ChainID;  // 0 when the configuration has none
  bool IsHomestead = false;
  bool IsEIP150 = false;
  bool IsEIP155 = false;
  bool IsEIP158 = false;
  bool IsByzantium = false;
  bool IsConstantinople = false;
  bool IsPetersburg = false;
  bool IsIstanbul = false;
  friend bool operator==(const Rules&, const Rules&) = default;
};

// The configuration of one chain, fields in the order of its JSON form.
struct ChainConfig {
  std::optional<BigInt> ChainID;
  std::optional<BigInt> HomesteadBlock;
  std::optional<BigInt> DAOForkBlock;
  bool DAOForkSupport = false;
  std::optional<BigInt> EIP150Block;
  // When set, the header at EIP150Block must hash to this.
  Hash EIP150Hash;
  std::optional<BigInt> EIP155Block;
  std::optional<BigInt> EIP158Block;
  std::optional<BigInt> EIP2027Block;
  std::optional<BigInt> ByzantiumBlock;
  std::optional<BigInt> ConstantinopleBlock;
  std::optional<BigInt> PetersburgBlock;
  std::optional<BigInt> IstanbulBlock;
  std::optional<BigInt> MuirGlacierBlock;
  std::optional<BigInt> EWASMBlock;
  std::optional<EthashConfig> Ethash;
  std::optional<CliqueConfig> Clique;

  friend bool operator==(const ChainConfig&, const ChainConfig&) = default;

  bool IsHomestead(BlockNum num) const { return isForked(HomesteadBlock, num); }
  bool IsDAOFork(BlockNum num) const { return isForked(DAOForkBlock, num); }
  bool IsEIP150(BlockNum num) const { return isForked(EIP150Block, num); }
  bool IsEIP155(BlockNum num) const { return isForked(EIP155Block, num); }
  bool IsEIP158(BlockNum num) const { return isForked(EIP158Block, num); }
  bool IsEIP2027(BlockNum num) const { return isForked(EIP2027Block, num); }
  bool IsByzantium(BlockNum num) const { return isForked(ByzantiumBlock, num); }
  bool IsConstantinople(BlockNum num) const { return isForked(ConstantinopleBlock, num); }
  // Petersburg when its own block is reached; a configuration without a
  // Petersburg block runs Petersburg rules from its Constantinople block.
  bool IsPetersburg(BlockNum num) const;
  bool IsIstanbul(BlockNum num) const { return isForked(IstanbulBlock, num); }
  bool IsMuirGlacier(BlockNum num) const { return isForked(MuirGlacierBlock, num); }
  bool IsEWASM(BlockNum num) const { return isForked(EWASMBlock, num); }

  // The fork state at num (every flag false when num is absent).
  params::Rules Rules(BlockNum num) const;

  // ctx extended by the nine fork flags at num (all false when num is
  // absent) and BlockNumber bound to a copy of num; see params/eip_ctx.h.
  common::Context WithEIPsFlags(const common::Context& ctx, BlockNum num) const;

  // "{ChainID: 1 Homestead: 1150000 ... Muir Glacier: 9200000, Engine: ethash}";
  // absent numbers print "<nil>". The eWASM block is not shown.
  std::string String() const;

  // Fails when a fork of the sequence Homestead, EIP-150, EIP-155, EIP-158,
  // Byzantium, Constantinople, Petersburg, Istanbul, Muir Glacier is set while
  // the one before it is not, or is set below the one before it. Equal
  // blocks pass; the DAO, EIP-2027 and eWASM blocks are not checked.
  Error CheckConfigForkOrder() const;

  // Compares this (the stored configuration) with newcfg for a chain whose
  // head is at height. Empty when they agree on every fork the chain up to
  // the head has used; otherwise a ConfigCompatError (read it with
  // err.As<ConfigCompatError>()) for the lowest conflict found, whose
  // RewindTo is the block to rewind the chain to.
  Error CheckCompatible(const ChainConfig& newcfg, uint64_t height) const;

  // The JSON form (params/config_json.cpp): an object with the keys in field
  // order, "chainId" always (null when absent) and "eip150Hash" always (zero
  // hash when unset), every other key only when set or true. Numbers are
  // written as decimal JSON numbers of any size.
  std::string MarshalJSON() const;
  // Reads the JSON form from text. Unknown keys are ignored, missing keys
  // leave the field absent (false), null leaves it absent. Numbers of any
  // size are read exactly; a non-integer or negative number, a wrong type,
  // a malformed hash or bad syntax is an error, and then *this is unchanged.
  Error UnmarshalJSON(std::string_view input);
};

// nlohmann-json hook for a configuration inside an already parsed document
// (a genesis file's "config"). The same rules as UnmarshalJSON, except that
// the parser has already turned numbers above 64 bits into floating point:
// those are refused (never rounded) with a hexutil::JSONError naming the key;
// such a document must be read from its text with UnmarshalJSON.
void from_json(const nlohmann::json& j, ChainConfig& c);

// A conflict between a stored and a new configuration.
class ConfigCompatError final : public common::errors::ErrorInfo {
 public:
  ConfigCompatError(std::string what, std::optional<BigInt> stored, std::optional<BigInt> next,
                    uint64_t rewind_to)
      : What(std::move(what)),
        StoredConfig(std::move(stored)),
        NewConfig(std::move(next)),
        RewindTo(rewind_to) {}

  // "mismatching <What> in database (have <stored>, want <new>, rewindto <n>)".
  std::string Message() const override;

  std::string What;
  std::optional<BigInt> StoredConfig;
  std::optional<BigInt> NewConfig;
  uint64_t RewindTo;
};

}  // namespace state::params
