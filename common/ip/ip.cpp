/*
 * Handles IP addresses as strings of 4 or 16 bytes: conversion between the two forms, text in and
 * out, comparison and class tests. Most of it leans on To4, so an IPv4 address gets the same
 * answer in plain or IPv4-mapped form. Byte strings of other lengths are accepted and get a
 * fallback result instead of an error.
 */
#include "common/ip/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace state::common::ip {

namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool IsMapped(std::span<const uint8_t> ip) {
  // The length is tested first so that memcmp never reads past a short span.
  return ip.size() == IPv6len && std::memcmp(ip.data(), kMappedPrefix, 12) == 0;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::optional<std::array<uint8_t, IPv4len>> To4(std::span<const uint8_t> ip) {
  std::array<uint8_t, IPv4len> out;
  if (ip.size() == IPv4len) {
    std::copy(ip.begin(), ip.end(), out.begin());
    return out;
  }
  if (IsMapped(ip)) {
    std::copy(ip.begin() + 12, ip.end(), out.begin());
    return out;
  }
  return std::nullopt;
}

std::optional<std::array<uint8_t, IPv6len>> To16(std::span<const uint8_t> ip) {
  std::array<uint8_t, IPv6len> out{};
  if (ip.size() == IPv6len) {
    std::copy(ip.begin(), ip.end(), out.begin());
    return out;
  }
  if (ip.size() == IPv4len) {
    std::copy(kMappedPrefix, kMappedPrefix + 12, out.begin());
    std::copy(ip.begin(), ip.end(), out.begin() + 12);
    return out;
  }
  return std::nullopt;
}

std::string String(std::span<const uint8_t> ip) {
  if (ip.empty()) return "<nil>";
  if (auto v4 = To4(ip)) {
    std::string s;
    for (size_t i = 0; i < IPv4len; ++i) {
      if (i > 0) s += '.';
      s += std::to_string((*v4)[i]);
    }
    return s;
  }
  if (ip.size() != IPv6len) {
    std::string s = "?";
    for (uint8_t b : ip) {
      s += kHex[b >> 4];
      s += kHex[b & 15];
    }
    return s;
  }
  // The longest run of at least two zero groups; the first one on a tie.
  int best = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (ip[2 * i] != 0 || ip[2 * i + 1] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && ip[2 * j] == 0 && ip[2 * j + 1] == 0) ++j;
    if (j - i > bestLen && j - i >= 2) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      s += "::";
      // The loop's own ++i supplies the last step. For fe80::1 the run starts at 1 with length 6,
      // so i goes to 6 here and then to 7.
      i += bestLen - 1;
      continue;
    }
    // No separator is added at the start or right after "::", which already ends in a colon.
    if (!s.empty() && s.back() != ':') s += ':';
    unsigned group = (unsigned{ip[2 * i]} << 8) | ip[2 * i + 1];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (group >> shift) & 15;
      // Leading zeros are skipped, so 0x0102 prints as "102"; the shift > 0 test lets the last
      // digit through, so a zero group prints as "0".
      if (d == 0 && !started && shift > 0) continue;
      started = true;
      s += kHex[d];
    }
  }
  return s;
}

std::optional<IP> Parse(std::string_view text) {
  char buf[64];
  // inet_pton stops at the first NUL, so text with one inside could match on its front part alone.
  // The size limit leaves room for the terminator.
  if (text.empty() || text.size() >= sizeof buf || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  if (text.find(':') == std::string_view::npos) {
    IP out(IPv4len);
    if (inet_pton(AF_INET, buf, out.data()) != 1) return std::nullopt;
    return out;
  }
  IP out(IPv6len);
  if (inet_pton(AF_INET6, buf, out.data()) != 1) return std::nullopt;
  return out;
}

bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Equal lengths compare byte for byte, even for lengths that are no address; two empty spans are
  // equal.
  if (a.size() == b.size()) return std::equal(a.begin(), a.end(), b.begin());
  auto a4 = To4(a), b4 = To4(b);
  return a4 && b4 && *a4 == *b4;
}

bool IsLoopback(std::span<const uint8_t> ip) {
  if (auto v4 = To4(ip)) return (*v4)[0] == 127;
  if (ip.size() != IPv6len) return false;
  for (size_t i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

bool IsMulticast(std::span<const uint8_t> ip) {
  // The mask keeps the top four bits, so first bytes 224 to 239 match.
  if (auto v4 = To4(ip)) return ((*v4)[0] & 0xf0) == 0xe0;
  return ip.size() == IPv6len && ip[0] == 0xff;
}

bool IsUnspecified(std::span<const uint8_t> ip) {
  if (auto v4 = To4(ip)) return *v4 == std::array<uint8_t, IPv4len>{};
  return ip.size() == IPv6len &&
         std::all_of(ip.begin(), ip.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace state::common::ip
