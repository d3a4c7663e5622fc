/*
 * Parses "address/prefix" text into an address and mask of equal length, tests addresses against
 * that pair and prints it back. Contains and String both go through NetworkAndMask, which settles
 * whether the network is handled as 4 or 16 bytes. A record whose lengths cannot be reconciled
 * holds no address and prints as <nil>.
 */
#include "common/ip/cidr.h"

#include <fmt/format.h>

#include "common/errors/quote.h"

namespace state::common::ip {

namespace {

// The network address and mask at the same length, the way Contains and
// String compare them: a network in IPv4-mapped form becomes its IPv4 form
// with the last four mask bytes. False for a malformed record.
bool NetworkAndMask(const IPNet& n, std::span<const uint8_t>& addr, std::span<const uint8_t>& mask,
                    std::array<uint8_t, IPv4len>& v4) {
  if (auto a = To4(n.ip)) {
    // addr may end up viewing v4, so the caller supplies that storage and keeps it alive as long
    // as the spans.
    v4 = *a;
    addr = v4;
  } else if (n.ip.size() == IPv6len) {
    addr = n.ip;
  } else {
    return false;
  }
  mask = n.mask;
  if (mask.size() == IPv6len && addr.size() == IPv4len) {
    mask = mask.subspan(12);
  } else if (mask.size() != addr.size()) {
    return false;
  }
  return true;
}

// The number of leading one bits when the mask is ones then zeros; -1 otherwise.
int PrefixLength(std::span<const uint8_t> mask) {
  int ones = 0;
  size_t i = 0;
  for (; i < mask.size() && mask[i] == 0xff; ++i) ones += 8;
  if (i < mask.size()) {
    // A byte of 0xe0 adds 3 and leaves 0; 0xa0 leaves 0x40 after one shift, a gap in the ones, and
    // gives -1.
    uint8_t b = mask[i];
    while (b & 0x80) {
      ++ones;
      b = static_cast<uint8_t>(b << 1);
    }
    if (b != 0) return -1;
    for (++i; i < mask.size(); ++i) {
      if (mask[i] != 0) return -1;
    }
  }
  return ones;
}

}  // namespace

bool IPNet::Contains(std::span<const uint8_t> a) const {
  std::span<const uint8_t> net, m;
  std::array<uint8_t, IPv4len> v4;
  if (!NetworkAndMask(*this, net, m, v4)) return false;
  std::array<uint8_t, IPv4len> a4;
  if (auto x = To4(a)) {
    a4 = *x;
    a = a4;
  }
  // Both sides are already reduced to IPv4 where possible, so a length difference here means
  // different families or a malformed address.
  if (a.size() != net.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] & m[i]) != (net[i] & m[i])) return false;
  }
  return true;
}

std::string IPNet::String() const {
  std::span<const uint8_t> net, m;
  std::array<uint8_t, IPv4len> v4;
  if (!NetworkAndMask(*this, net, m, v4)) return "<nil>";
  int ones = PrefixLength(m);
  if (ones < 0) return fmt::format("{}/?", ip::String(net));
  return fmt::format("{}/{}", ip::String(net), ones);
}

std::pair<IPNet, errors::Error> ParseCIDR(std::string_view text) {
  auto fail = [&] {
    return std::pair<IPNet, errors::Error>{
        IPNet{}, errors::Errorf("invalid CIDR address: {}", errors::Quote(text))};
  };
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail();
  std::optional<IP> addr = Parse(text.substr(0, slash));
  if (!addr) return fail();
  std::string_view digits = text.substr(slash + 1);
  // Three digits are enough for 128 and keep bits below 1000, so the sum cannot overflow.
  if (digits.empty() || digits.size() > 3) return fail();
  size_t bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail();
    bits = bits * 10 + static_cast<size_t>(c - '0');
  }
  // This bound also keeps the mask writes below inside the vector.
  if (bits > addr->size() * 8) return fail();
  IPNet n;
  n.mask.assign(addr->size(), 0);
  // For a prefix of 10, byte 0 becomes ff and byte 1 gets 0x80 and 0x40, giving c0.
  for (size_t i = 0; i < bits; ++i) n.mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  n.ip = std::move(*addr);
  for (size_t i = 0; i < n.ip.size(); ++i) n.ip[i] &= n.mask[i];
  return {std::move(n), errors::Error()};
}

}  // namespace state::common::ip
