// Identity schemes: the hook through which a record's signature is checked
// and its node address derived, and the map that picks a record's scheme by
// its "id" entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::p2p::enr {

using common::errors::Error;

class Record;

// A node address as a scheme derives it, held inline (at most kMax bytes)
// so that deriving one allocates nothing. Empty: none could be derived.
class NodeAddress {
 public:
  static constexpr size_t kMax = 64;

  NodeAddress() = default;
  // REQUIRES: b.size() <= kMax.
  explicit NodeAddress(std::span<const uint8_t> b) : size_(b.size()) {
    std::copy(b.begin(), b.end(), bytes_.begin());
  }

  std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::array<uint8_t, kMax> bytes_{};
  size_t size_ = 0;
};

// Schemes are stateless objects that outlive every record they see; nothing
// deletes one through this interface.
class IdentityScheme {
 public:
  // The node address the scheme derives from r; empty when it can't.
  virtual NodeAddress NodeAddr(const Record& r) const = 0;
  // Checks sig over r's content; an error when it does not hold.
  virtual Error Verify(const Record& r, std::span<const uint8_t> sig) const = 0;

 protected:
  ~IdentityScheme() = default;
};

// Scheme names to schemes. Itself a scheme: each call goes to the scheme the
// record's "id" entry names (an unreadable "id" counts as ""); an unknown
// name verifies as ErrInvalidSig and derives no address.
//
// Thread-safety: read-only after construction.
class SchemeMap final : public IdentityScheme {
 public:
  SchemeMap() = default;
  // REQUIRES: every scheme outlives the map.
  SchemeMap(std::initializer_list<std::pair<std::string_view, const IdentityScheme*>> schemes);
  SchemeMap(const SchemeMap&) = default;
  SchemeMap& operator=(const SchemeMap&) = default;
  ~SchemeMap() = default;

  // The scheme of that name, or null.
  const IdentityScheme* Find(std::string_view name) const;

  NodeAddress NodeAddr(const Record& r) const override;
  Error Verify(const Record& r, std::span<const uint8_t> sig) const override;

 private:
  std::map<std::string, const IdentityScheme*, std::less<>> schemes_;
};

}  // namespace state::p2p::enr
