/*
 * Checks the text form, the parser and the address classes against tables of cases, and compares
 * random 16-byte addresses with the system's inet_ntop. V6 builds the expected 16-byte values
 * without going through Parse. The class and form tests take their inputs from Parse, so a parser
 * failure shows up there too. Invalid lengths are fed in as raw bytes, since no text yields them.
 */
#include "common/ip/ip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>

namespace state::common::ip {
namespace {

// Appends two bytes per group, high byte first, so 0x0db8 becomes 0x0d, 0xb8. The number of groups
// is not checked: a caller lists eight to get 16 bytes.
IP V6(std::initializer_list<uint16_t> groups) {
  IP out;
  for (uint16_t g : groups) {
    out.push_back(static_cast<uint8_t>(g >> 8));
    out.push_back(static_cast<uint8_t>(g));
  }
  return out;
}

TEST(String, Forms) {
  struct Case {
    IP ip;
    const char* want;
  } cases[] = {
      {{127, 0, 0, 1}, "127.0.0.1"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {V6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}), "10.0.0.1"},  // mapped: a dotted quad
      {V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {V6({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
      // The longer run wins; on a tie the first; a single zero group stays.
      {V6({1, 0, 0, 1, 0, 0, 0, 1}), "1:0:0:1::1"},
      {V6({1, 0, 0, 0, 1, 0, 0, 0}), "1::1:0:0:0"},
      {V6({1, 0, 2, 3, 4, 5, 6, 7}), "1:0:2:3:4:5:6:7"},
      // No dotted tail for the deprecated IPv4-compatible range.
      {V6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},
      {V6({0xABCD, 0x0ef0, 0, 0, 0, 0, 0, 0x10}), "abcd:ef0::10"},
      {{}, "<nil>"},
      {{1, 2, 3, 4, 5}, "?0102030405"},
  };
  for (const Case& c : cases) EXPECT_EQ(String(c.ip), c.want);
}

TEST(String, AgreesWithTheSystemOnRandomAddresses) {
  // The seed differs from run to run; the trace prints it on failure so that the same addresses
  // can be generated again.
  uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int n = 0; n < 2000; ++n) {
    IP a(16);
    // Mostly zero groups, so that runs of every length occur.
    for (size_t g = 0; g < 8; ++g) {
      uint16_t v = rng() % 3 == 0 ? static_cast<uint16_t>(rng()) : 0;
      a[2 * g] = static_cast<uint8_t>(v >> 8);
      a[2 * g + 1] = static_cast<uint8_t>(v);
    }
    std::string text = String(a);
    auto back = Parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Compared with Equal, not ==, because an address that happens to be IPv4-mapped prints as a
    // dotted quad and parses back to 4 bytes.
    EXPECT_TRUE(Equal(*back, a)) << text;
    // The system agrees except where it writes a dotted tail (::a.b.c.d, ::ffff:a.b.c.d).
    char sys[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, a.data(), sys, sizeof sys), nullptr);
    if (std::string_view(sys).find('.') == std::string_view::npos) {
      EXPECT_EQ(text, sys);
    }
  }
}

TEST(Parse, Texts) {
  struct Case {
    const char* text;
    std::optional<IP> want;
  } cases[] = {
      {"1.2.3.4", IP{1, 2, 3, 4}},
      {"255.255.255.255", IP{255, 255, 255, 255}},
      {"::ffff:1.2.3.4", V6({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304})},
      {"::1", V6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"2001:DB8::1", V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})},
      {"01.2.3.4", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"[::1]", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.want) << c.text;
  // The explicit length 8 keeps the NUL in the view; built from the bare literal, the view would
  // end before it and hold a valid address.
  EXPECT_EQ(Parse(std::string_view("1.2.3.4\0", 8)), std::nullopt);
  EXPECT_EQ(Parse(std::string(100, '1')), std::nullopt);
}

TEST(Classes, BothFormsAlike) {
  struct Case {
    const char* text;
    bool loopback, multicast, unspecified;
  } cases[] = {
      {"127.0.0.1", true, false, false},
      {"127.255.1.2", true, false, false},
      {"::ffff:127.0.0.1", true, false, false},
      {"::1", true, false, false},
      {"::2", false, false, false},
      {"224.0.0.1", false, true, false},
      {"239.255.255.255", false, true, false},
      {"::ffff:224.0.0.1", false, true, false},
      {"ff02::1", false, true, false},
      {"0.0.0.0", false, false, true},
      {"::ffff:0.0.0.0", false, false, true},
      {"::", false, false, true},
      {"8.8.8.8", false, false, false},
      {"2001:db8::1", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The result is dereferenced unchecked, so each text in the table must be one that Parse
    // accepts.
    IP a = *Parse(c.text);
    EXPECT_EQ(IsLoopback(a), c.loopback);
    EXPECT_EQ(IsMulticast(a), c.multicast);
    EXPECT_EQ(IsUnspecified(a), c.unspecified);
  }
  IP odd{127, 0, 0, 1, 0};
  EXPECT_FALSE(IsLoopback(odd) || IsMulticast(odd) || IsUnspecified(odd));
  // With no bytes, a bare "all bytes are zero" test would hold trivially; the length has to be
  // considered as well.
  EXPECT_FALSE(IsUnspecified(IP{}));
}

TEST(Forms, To4To16Equal) {
  IP v4{10, 0, 0, 1};
  IP mapped = *Parse("::ffff:10.0.0.1");
  EXPECT_EQ(To4(mapped), (std::array<uint8_t, 4>{10, 0, 0, 1}));
  // The last four bytes match, but the ffff group before them is absent, so this is not a mapped
  // address.
  EXPECT_EQ(To4(*Parse("::10.0.0.1")), std::nullopt);
  EXPECT_EQ(To4(IP{1, 2, 3}), std::nullopt);
  ASSERT_TRUE(To16(v4).has_value());
  // The temporary from To16 lives until the end of the full expression, so the iterator into it
  // stays valid during the comparison.
  EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), To16(v4)->begin()));
  EXPECT_EQ(To16(IP{1, 2, 3}), std::nullopt);
  EXPECT_TRUE(Equal(v4, mapped));
  EXPECT_TRUE(Equal(mapped, v4));
  EXPECT_FALSE(Equal(v4, IP{10, 0, 0, 2}));
  EXPECT_FALSE(Equal(IP{}, IP{1}));
}

}  // namespace
}  // namespace state::common::ip
