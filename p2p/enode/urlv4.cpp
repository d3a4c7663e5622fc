/*
 * Turns node text into nodes and a node's parts back into URLs. Parse picks the format by prefix:
 * a record is decoded and verified by New, while a URL goes through ParseV4, which collects key,
 * address and ports and hands them to NewV4. NewV4 wraps them in a record with an empty signature,
 * so both paths end in the same kind of object. Host names go through a replaceable look-up
 * function, and that step can block on the resolver.
 */
#include "p2p/enode/urlv4.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "common/base64/base64.h"
#include "common/errors/panic.h"
#include "common/errors/quote.h"
#include "common/url/url.h"
#include "p2p/enode/schemes.h"

namespace state::p2p::enode {

namespace {

using common::errors::FixedError;
namespace ip = common::ip;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A public key given as 128 hex digits of X || Y.
std::pair<crypto::PublicKey, Error> ParsePubkey(std::string_view hex) {
  auto [b, err] = detail::DecodeHex(hex);
  if (err) return {{}, err};
  // Checked after decoding, so a bad digit is reported before a wrong length.
  if (b.size() != 64) return {{}, common::errors::Errorf("wrong length, want {} hex chars", 128)};
  // Adds the marker of an uncompressed point, giving the 65 bytes that UnmarshalPubkey takes.
  b.insert(b.begin(), 0x04);
  return crypto::UnmarshalPubkey(b);
}

// A decimal port of 0..65535 (leading zeros allowed).
std::optional<uint16_t> ParsePort(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Testing after each digit keeps v small enough that the next multiplication cannot overflow,
    // however long the text is. "65536" stops at its last digit, and "00080" gives 80.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

std::optional<std::string_view> NodeURLPattern::Match(std::string_view s) const {
  constexpr std::string_view kPrefix = "enode://";
  if (s.size() >= kPrefix.size()) {
    bool same = true;
    for (size_t i = 0; i < kPrefix.size() && same; ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == kPrefix[i];
    }
    if (same) s.remove_prefix(kPrefix.size());
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!IsHexDigit(c)) return std::nullopt;
  }
  return s;
}

std::pair<std::vector<ip::IP>, Error> SystemLookupIP(std::string_view host) {
  std::string name(host);
  auto fail = [&](std::string_view reason) {
    return std::pair<std::vector<ip::IP>, Error>{
        {}, common::errors::Errorf("lookup {}: {}", common::errors::Quote(host), reason)};
  };
  // getaddrinfo reads up to the first zero byte, so a name holding one would be looked up in
  // shortened form.
  if (name.empty() || name.find('\0') != std::string::npos) return fail("no such host");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type stops the resolver from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res); rc != 0) {
    return fail(gai_strerror(rc));
  }
  std::vector<ip::IP> out;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      const auto* p = reinterpret_cast<const uint8_t*>(&sa->sin_addr);
      // The address is already in network byte order, so its bytes are copied as they lie. The
      // copy also outlives freeaddrinfo.
      out.emplace_back(p, p + 4);
    } else if (a->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      const auto* p = reinterpret_cast<const uint8_t*>(&sa->sin6_addr);
      out.emplace_back(p, p + 16);
    }
  }
  freeaddrinfo(res);
  if (out.empty()) return fail("no such host");
  return {std::move(out), Error()};
}

std::pair<NodePtr, Error> Parse(const enr::IdentityScheme& validSchemes, std::string_view input) {
  if (input.starts_with("enode://")) return ParseV4(input);
  if (!input.starts_with("enr:")) return {nullptr, errMissingPrefix};
  auto [bytes, err] = common::base64::RawURLDecode(input.substr(4));
  if (err) return {nullptr, err};
  enr::Record r;
  if (Error derr = rlp::DecodeBytes(bytes, &r)) return {nullptr, derr};
  return New(validSchemes, std::move(r));
}

std::pair<NodePtr, Error> ParseV4(std::string_view rawurl) {
  // Tried first because a key alone has no user part and would fail below as lacking a node ID.
  if (std::optional<std::string_view> hex = incompleteNodeURL.Match(rawurl)) {
    auto [key, err] = ParsePubkey(*hex);
    if (err) return {nullptr, common::errors::Errorf("invalid public key ({})", err)};
    return {NewV4(key, {}, 0, 0), Error()};
  }
  auto [u, err] = common::url::Parse(rawurl);
  if (err) return {nullptr, err};
  if (u.Scheme != "enode") return {nullptr, errInvalidScheme};
  if (!u.User) return {nullptr, errNoNodeID};
  auto [key, kerr] = ParsePubkey(u.User->String());
  if (kerr) return {nullptr, common::errors::Errorf("invalid public key ({})", kerr)};

  // A literal address never reaches the resolver.
  std::optional<ip::IP> addr = ip::Parse(u.Host);
  if (!addr) {
    auto [ips, lerr] = lookupIPFunc(u.Host);
    if (lerr) return {nullptr, lerr};
    // A replaced look-up may return no addresses and no error, and front() needs at least one.
    if (ips.empty())
      return {nullptr,
              common::errors::Errorf("lookup {}: no such host", common::errors::Quote(u.Host))};
    addr = std::move(ips.front());
  }
  // Shortens an IPv4 address held in 16 bytes to 4, so that it is stored under "ip" and not "ip6".
  if (auto v4 = ip::To4(*addr)) addr = ip::IP(v4->begin(), v4->end());

  uint16_t tcp, udp;
  // Ports are read after the look-up, so an unknown host is reported ahead of a bad port.
  if (Error perr = detail::ParsePorts(u, tcp, udp)) return {nullptr, perr};
  return {NewV4(key, *addr, tcp, udp), Error()};
}

namespace detail {

Error ParsePorts(const common::url::URL& u, uint16_t& tcp, uint16_t& udp) {
  std::optional<uint16_t> t = ParsePort(u.Port);
  if (!t) return errInvalidPort;
  // UDP starts as the TCP port and changes only for a non-empty "discport": port 30303 with
  // discport=30301 gives TCP 30303 and UDP 30301.
  tcp = udp = *t;
  if (std::string disc = u.Query().Get("discport"); !disc.empty()) {
    std::optional<uint16_t> d = ParsePort(disc);
    if (!d) return errInvalidDiscport;
    udp = *d;
  }
  return Error();
}

std::string NodeURL(std::string_view nodeid, std::span<const uint8_t> ip, int tcp, int udp) {
  common::url::URL u{.Scheme = "enode"};
  if (ip.empty()) {
    // With no address the node part takes the host's place, which prints it without "@" or a port.
    u.Host = nodeid;
    return u.String();
  }
  u.User = common::url::Userinfo{std::string(nodeid), std::nullopt};
  u.Host = common::ip::String(ip);
  u.Port = std::to_string(tcp);
  if (udp != tcp) u.RawQuery = "discport=" + std::to_string(udp);
  return u.String();
}

}  // namespace detail

NodePtr NewV4(const crypto::PublicKey& pub, std::span<const uint8_t> addr, uint16_t tcp,
              uint16_t udp) {
  enr::Record r;
  if (!addr.empty()) r.Set(enr::IP{ip::IP(addr.begin(), addr.end())});
  // A zero port is left out, and the accessors report a missing entry as 0, so nothing is lost.
  if (udp != 0) r.Set(enr::UDP{udp});
  if (tcp != 0) r.Set(enr::TCP{tcp});
  r.Set(Secp256k1{pub});
  // Signed last, once the content is complete. No "id" entry is set, and together with the empty
  // signature this makes the node print as a URL.
  if (Error err = r.SetSig(&TheV4CompatID(), std::span<const uint8_t>())) {
    common::errors::Fatal(err.Message());
  }
  auto [n, err] = New(TheV4CompatID(), std::move(r));
  // The return type has no room for an error, so a broken precondition, such as a key off the
  // curve, ends in Fatal.
  if (err) common::errors::Fatal(err.Message());
  return n;
}

}  // namespace state::p2p::enode
