/*
 * Answers which forks are active at a block, checks that a configuration's forks are in order, and
 * compares a stored configuration with a new one. isForked is the common test: the fork
 * predicates, Rules and the compatibility pass rest on it, so an absent fork or number counts as
 * not reached. CheckCompatible repeats checkCompatible at ever lower heads, since rewinding past
 * one conflict can still leave an older one in the used part of the chain.
 */
#include "params/config.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

namespace state::params {

namespace {

std::string NumText(const std::optional<BigInt>& n) { return n ? n->String() : "<nil>"; }

// True when the item differs and either side has already used it at head.
bool isForkIncompatible(const std::optional<BigInt>& s1, const std::optional<BigInt>& s2,
                        const BigInt& head) {
  // A changed block matters only once the chain has run under one of the two values: 10 against 20
  // conflicts at head 15, since 10 has passed, but not at head 5.
  return (isForked(s1, head) || isForked(s2, head)) && !configNumEqual(s1, s2);
}

// The rewind point is the earlier of the two set blocks, minus one.
ConfigCompatError newCompatError(std::string what, const std::optional<BigInt>& storedblock,
                                 const std::optional<BigInt>& newblock) {
  const std::optional<BigInt>* rew = nullptr;
  if (!storedblock) {
    rew = &newblock;
  } else if (!newblock || *storedblock < *newblock) {
    rew = &storedblock;
  } else {
    rew = &newblock;
  }
  uint64_t rewind = 0;
  // A set block of 0 has no predecessor, so the result stays 0; 10 against 20 gives 9. For a
  // conflict found at head the earlier block is at or below it, so the value fits 64 bits.
  if (*rew && (*rew)->Sign() > 0) rewind = (**rew - BigInt(1)).Uint64();
  return ConfigCompatError(std::move(what), storedblock, newblock, rewind);
}

// One pass over the items in order; the first conflict at head.
std::optional<ConfigCompatError> checkCompatible(const ChainConfig& c, const ChainConfig& n,
                                                 const BigInt& head) {
  auto fork = [&](const char* what,
                  std::optional<BigInt> ChainConfig::*block) -> std::optional<ConfigCompatError> {
    if (isForkIncompatible(c.*block, n.*block, head)) {
      return newCompatError(what, c.*block, n.*block);
    }
    return std::nullopt;
  };
  using CC = ChainConfig;
  if (auto e = fork("Homestead fork block", &CC::HomesteadBlock)) return e;
  if (auto e = fork("DAO fork block", &CC::DAOForkBlock)) return e;
  // The block check above has passed, so both sides have either reached the same DAO block or not
  // reached one; asking c alone is enough.
  if (c.IsDAOFork(head) && c.DAOForkSupport != n.DAOForkSupport) {
    return newCompatError("DAO fork support flag", c.DAOForkBlock, n.DAOForkBlock);
  }
  if (auto e = fork("EIP150 fork block", &CC::EIP150Block)) return e;
  if (auto e = fork("EIP155 fork block", &CC::EIP155Block)) return e;
  if (auto e = fork("EIP158 fork block", &CC::EIP158Block)) return e;
  if (auto e = fork("EIP2027 fork block", &CC::EIP2027Block)) return e;
  // Chain ids count only once EIP-158 is active, and the fork blocks are passed on so that the
  // rewind point lies before that fork.
  if (c.IsEIP158(head) && !configNumEqual(c.ChainID, n.ChainID)) {
    return newCompatError("EIP158 chain ID", c.EIP158Block, n.EIP158Block);
  }
  if (auto e = fork("Byzantium fork block", &CC::ByzantiumBlock)) return e;
  if (auto e = fork("Constantinople fork block", &CC::ConstantinopleBlock)) return e;
  if (auto e = fork("Petersburg fork block", &CC::PetersburgBlock)) return e;
  if (auto e = fork("Istanbul fork block", &CC::IstanbulBlock)) return e;
  if (auto e = fork("Muir Glacier fork block", &CC::MuirGlacierBlock)) return e;
  if (auto e = fork("ewasm fork block", &CC::EWASMBlock)) return e;
  return std::nullopt;
}

}  // namespace

bool isForked(const std::optional<BigInt>& fork, BlockNum head) {
  if (!fork || !head) return false;
  return *fork <= *head;
}

bool configNumEqual(const std::optional<BigInt>& x, const std::optional<BigInt>& y) {
  if (!x || !y) return !x && !y;
  return *x == *y;
}

bool ChainConfig::IsPetersburg(BlockNum num) const {
  // A set Petersburg block decides alone, even when Constantinople is earlier: with Constantinople
  // at 5 and Petersburg at 8, block 6 is not yet Petersburg.
  if (PetersburgBlock) return isForked(PetersburgBlock, num);
  return isForked(ConstantinopleBlock, num);
}

params::Rules ChainConfig::Rules(BlockNum num) const {
  // The qualified name is needed because inside ChainConfig plain Rules names this method.
  params::Rules r;
  if (ChainID) r.ChainID = *ChainID;
  r.IsHomestead = IsHomestead(num);
  r.IsEIP150 = IsEIP150(num);
  r.IsEIP155 = IsEIP155(num);
  r.IsEIP158 = IsEIP158(num);
  r.IsByzantium = IsByzantium(num);
  r.IsConstantinople = IsConstantinople(num);
  r.IsPetersburg = IsPetersburg(num);
  r.IsIstanbul = IsIstanbul(num);
  return r;
}

std::string ChainConfig::String() const {
  std::string_view engine = "unknown";
  // Ethash wins when both engines are set.
  if (Ethash) {
    engine = "ethash";
  } else if (Clique) {
    engine = "clique";
  }
  return fmt::format(
      "{{ChainID: {} Homestead: {} DAO: {} DAOSupport: {} EIP150: {} EIP155: {} EIP158: {} "
      "EIP2027: {} Byzantium: {} Constantinople: {} Petersburg: {} Istanbul: {}, Muir Glacier: "
      "{}, Engine: {}}}",
      NumText(ChainID), NumText(HomesteadBlock), NumText(DAOForkBlock), DAOForkSupport,
      NumText(EIP150Block), NumText(EIP155Block), NumText(EIP158Block), NumText(EIP2027Block),
      NumText(ByzantiumBlock), NumText(ConstantinopleBlock), NumText(PetersburgBlock),
      NumText(IstanbulBlock), NumText(MuirGlacierBlock), engine);
}

Error ChainConfig::CheckConfigForkOrder() const {
  const std::array<std::pair<const char*, const std::optional<BigInt>*>, 9> forks{{
      {"homesteadBlock", &HomesteadBlock},
      {"eip150Block", &EIP150Block},
      {"eip155Block", &EIP155Block},
      {"eip158Block", &EIP158Block},
      {"byzantiumBlock", &ByzantiumBlock},
      {"constantinopleBlock", &ConstantinopleBlock},
      {"petersburgBlock", &PetersburgBlock},
      {"istanbulBlock", &IstanbulBlock},
      {"muirGlacierBlock", &MuirGlacierBlock},
  }};
  for (size_t i = 1; i < forks.size(); ++i) {
    const auto& [lastName, last] = forks[i - 1];
    const auto& [name, cur] = forks[i];
    // Only neighbours are compared, which is enough to find a gap: with eip150Block absent and
    // eip155Block at 5, the pair of those two fails. Absent forks at the end of the list pass.
    if (!*last && *cur) {
      return common::errors::New(
          fmt::format("unsupported fork ordering: {} not enabled, but {} enabled at {}", lastName,
                      name, (*cur)->String()));
    }
    if (*last && *cur && **last > **cur) {
      return common::errors::New(
          fmt::format("unsupported fork ordering: {} enabled at {}, but {} enabled at {}", lastName,
                      (*last)->String(), name, (*cur)->String()));
    }
  }
  return Error();
}

Error ChainConfig::CheckCompatible(const ChainConfig& newcfg, uint64_t height) const {
  BigInt head(height);
  std::optional<ConfigCompatError> last;
  for (;;) {
    std::optional<ConfigCompatError> err = checkCompatible(*this, newcfg, head);
    // A conflict's rewind point is below head unless head is already 0, so the head falls until a
    // pass finds nothing or gives the same point again. On a repeat the earlier conflict is the
    // one kept.
    if (!err || (last && err->RewindTo == last->RewindTo)) break;
    head = BigInt(err->RewindTo);
    last = std::move(err);
  }
  if (!last) return Error();
  return Error::Make<ConfigCompatError>(std::move(*last));
}

std::string ConfigCompatError::Message() const {
  return fmt::format("mismatching {} in database (have {}, want {}, rewindto {})", What,
                     NumText(StoredConfig), NumText(NewConfig), RewindTo);
}

}  // namespace state::params
