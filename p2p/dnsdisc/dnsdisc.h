// The fixed values of node discovery through DNS: its error values and the
// two text encodings of its tree entries. The tool resolves no DNS tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base32/base32.h"
#include "common/base64/base64.h"
#include "common/errors/error.h"

namespace state::p2p::dnsdisc {

using common::errors::FixedError;

inline constexpr FixedError errUnknownEntry{"unknown entry type"};
inline constexpr FixedError errNoPubkey{"missing public key"};
inline constexpr FixedError errBadPubkey{"invalid public key"};
inline constexpr FixedError errInvalidENR{"invalid node record"};
inline constexpr FixedError errInvalidChild{"invalid child hash"};
inline constexpr FixedError errInvalidSig{"invalid base64 signature"};
inline constexpr FixedError errSyntax{"invalid syntax"};
inline constexpr FixedError errNoRoot{"no valid root found"};
inline constexpr FixedError errNoEntry{"no valid tree entry found"};
inline constexpr FixedError errHashMismatch{"hash mismatch"};
inline constexpr FixedError errENRInLinkTree{"enr entry in link tree"};
inline constexpr FixedError errLinkInENRTree{"link entry in ENR tree"};

// A text encoding of bytes, both ways.
struct Encoding {
  std::string (*encode)(std::span<const uint8_t>);
  std::pair<std::vector<uint8_t>, common::errors::Error> (*decode)(std::string_view);

  std::string EncodeToString(std::span<const uint8_t> b) const { return encode(b); }
  std::pair<std::vector<uint8_t>, common::errors::Error> DecodeString(std::string_view s) const {
    return decode(s);
  }
};

// Base32, standard alphabet, no padding: the hashes in entry names.
inline constexpr Encoding b32format{common::base32::RawStdEncode, common::base32::RawStdDecode};
// Base64, URL-safe alphabet, no padding: signatures and records.
inline constexpr Encoding b64format{common::base64::RawURLEncode, common::base64::RawURLDecode};

}  // namespace state::p2p::dnsdisc
