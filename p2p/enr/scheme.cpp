/*
 * Sends signature checks and address derivation to the scheme registered under the name a record
 * carries, with a fixed refusal or an empty address when none matches.
 */
#include "p2p/enr/scheme.h"

#include "p2p/enr/record.h"

namespace state::p2p::enr {

SchemeMap::SchemeMap(
    std::initializer_list<std::pair<std::string_view, const IdentityScheme*>> schemes) {
  // When a name is given twice, emplace keeps the first scheme.
  for (const auto& [name, s] : schemes) schemes_.emplace(std::string(name), s);
}

const IdentityScheme* SchemeMap::Find(std::string_view name) const {
  // The map's transparent comparator lets the view be looked up without building a string.
  auto it = schemes_.find(name);
  return it == schemes_.end() ? nullptr : it->second;
}

NodeAddress SchemeMap::NodeAddr(const Record& r) const {
  const IdentityScheme* s = Find(r.IdentityScheme());
  return s ? s->NodeAddr(r) : NodeAddress();
}

Error SchemeMap::Verify(const Record& r, std::span<const uint8_t> sig) const {
  const IdentityScheme* s = Find(r.IdentityScheme());
  return s ? s->Verify(r, sig) : Error(ErrInvalidSig);
}

}  // namespace state::p2p::enr
