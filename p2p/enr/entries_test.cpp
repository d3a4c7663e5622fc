/*
 * Checks the typed entries through a Record: Set stores them, and the tests compare the raw stored
 * bytes, read them back with Load or expect a failure. Values that a typed entry would refuse to
 * write are stored under its key with generic and then read with the typed entry.
 */
#include "p2p/enr/entries.h"

#include <gtest/gtest.h>

#include "p2p/enr/record.h"
#include "p2p/enr/record_testing.h"

namespace state::p2p::enr {
namespace {

using testing::Bytes;

// The raw value stored under key.
Bytes Stored(const Record& r, std::string_view key) {
  for (const auto& [k, v] : testing::Pairs(r)) {
    if (k == key) return v;
  }
  return {};
}

// The RLP string of b, the form in which Pairs gives a stored value back.
Bytes StrOf(const Bytes& b) { return rlp::EncodeToBytes(b).first; }

const Bytes kV4{10, 0, 0, 1};
const Bytes kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
const Bytes kV6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(IPEntries, WrittenForms) {
  struct Case {
    const char* name;
    std::function<void(Record&)> set;
    const char* key;
    Bytes stored;
  } cases[] = {
      {"IP of 4 bytes", [](Record& r) { r.Set(IP{kV4}); }, "ip", kV4},
      {"IP in mapped form is stored as 4 bytes", [](Record& r) { r.Set(IP{kMapped}); }, "ip", kV4},
      {"IP of 16 bytes", [](Record& r) { r.Set(IP{kV6}); }, "ip6", kV6},
      {"IPv4 from mapped form", [](Record& r) { r.Set(IPv4{kMapped}); }, "ip", kV4},
      {"IPv6 widens 4 bytes", [](Record& r) { r.Set(IPv6{kV4}); }, "ip6", kMapped},
      {"IPv6 of 16 bytes", [](Record& r) { r.Set(IPv6{kV6}); }, "ip6", kV6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    c.set(r);
    // One pair only: an IP must not leave a value under both "ip" and "ip6".
    EXPECT_EQ(testing::Pairs(r).size(), 1u);
    EXPECT_EQ(Stored(r, c.key), StrOf(c.stored));
  }
}

// A value that can't be encoded ends the process instead of returning an error, so each case runs
// in a child process that must exit with code 1 and the message. The message is a regular
// expression, hence the escaped question mark.
TEST(IPEntries, ValuesThatCannotBeWritten) {
  struct Case {
    std::function<void()> set;
    const char* message;
  } cases[] = {
      {[] {
         Record().Set(IP{{1, 2, 3, 4, 5}});
       },
       "enr: can't encode ip6: invalid IP address: \\?0102030405"},
      {[] { Record().Set(IPv4{kV6}); }, "enr: can't encode ip: invalid IPv4 address: 2001:db8::1"},
      {[] { Record().Set(IPv6{{}}); }, "enr: can't encode ip6: invalid IPv6 address: <nil>"},
  };
  for (const Case& c : cases) EXPECT_EXIT(c.set(), ::testing::ExitedWithCode(1), c.message);
}

TEST(IPEntries, ReadForms) {
  struct Case {
    const char* name;
    Bytes value;     // the bytes stored under "ip" and "ip6"
    const char* ip;  // the error of IP, IPv4, IPv6 (null: read)
    const char* ipv4;
    const char* ipv6;
  } cases[] = {
      {"4 bytes", kV4, nullptr, nullptr, "invalid IPv6 address, want 16 bytes: 10.0.0.1"},
      {"16 bytes", kV6, nullptr, "invalid IPv4 address, want 4 bytes: 2001:db8::1", nullptr},
      {"mapped", kMapped, nullptr, "invalid IPv4 address, want 4 bytes: 10.0.0.1", nullptr},
      {"5 bytes",
       {1, 2, 3, 4, 5},
       "invalid IP address, want 4 or 16 bytes: ?0102030405",
       "invalid IPv4 address, want 4 bytes: ?0102030405",
       "invalid IPv6 address, want 16 bytes: ?0102030405"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    Bytes v = c.value;
    // generic checks no length, so even 5 bytes can be stored, and the same bytes stand under both
    // keys.
    r.Set(generic<Bytes>{"ip", &v});
    r.Set(generic<Bytes>{"ip6", &v});
    // entry is taken by value, so each call starts with an empty one, and a failed read must leave
    // it empty.
    auto check = [&](auto entry, std::string_view key, const char* want) {
      Error err = r.Load(entry);
      if (want == nullptr) {
        EXPECT_FALSE(err) << err.Message();
        EXPECT_EQ(entry.value, c.value);
      } else {
        EXPECT_EQ(err.Message(), "ENR key \"" + std::string(key) + "\": " + want);
        EXPECT_TRUE(entry.value.empty());
      }
    };
    check(IP{}, "ip6", c.ip);  // an empty IP names "ip6"
    check(IPv4{}, "ip", c.ipv4);
    check(IPv6{}, "ip6", c.ipv6);
  }
}

// The ports are stored as 64-bit integers, so that 65536, the first value past 16 bits, can be
// written and must then be refused by both entries.
TEST(PortEntries, SixteenBits) {
  struct Case {
    uint64_t stored;
    bool reads;
  } cases[] = {{0, true},     {1, true},      {30303, true},
               {65535, true}, {65536, false}, {1u << 31, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Record r;
    uint64_t v = c.stored;
    r.Set(generic<uint64_t>{"tcp", &v});
    r.Set(generic<uint64_t>{"udp", &v});
    TCP tcp;
    UDP udp;
    EXPECT_EQ(!r.Load(tcp), c.reads);
    EXPECT_EQ(!r.Load(udp), c.reads);
    if (c.reads) {
      EXPECT_EQ(tcp.value, c.stored);
      EXPECT_EQ(udp.value, c.stored);
    }
  }
  Record r;
  r.Set(TCP{30303});
  // 30303 is 0x765f: two bytes behind the string header 0x80 + 2.
  EXPECT_EQ(Stored(r, "tcp"), (Bytes{0x82, 0x76, 0x5f}));
}

TEST(IDEntry, AnyString) {
  Record r;
  r.Set(ID{"v4"});
  EXPECT_EQ(Stored(r, "id"), (Bytes{0x82, 'v', '4'}));
  EXPECT_EQ(r.IdentityScheme(), "v4");
  // A list under "id" is not a string: Load reports an error, and IdentityScheme turns that into
  // an empty name.
  std::vector<uint64_t> list{1, 2};
  r.Set(generic<std::vector<uint64_t>>{"id", &list});
  ID id{"kept"};
  EXPECT_TRUE(r.Load(id));
  EXPECT_EQ(r.IdentityScheme(), "");  // unreadable counts as missing
}

TEST(GenericEntry, ReadsIntoItsVariable) {
  Record r;
  std::array<uint8_t, 32> addr{};
  addr[31] = 9;
  r.Set(generic<std::array<uint8_t, 32>>{"nulladdr", &addr});
  std::array<uint8_t, 32> back{};
  ASSERT_FALSE(r.Load(generic<std::array<uint8_t, 32>>{"nulladdr", &back}));
  EXPECT_EQ(back, addr);
  // The 32 stored bytes do not fit an array of 20, and the variable must keep its zeros.
  std::array<uint8_t, 20> shorter{};
  EXPECT_TRUE(r.Load(generic<std::array<uint8_t, 20>>{"nulladdr", &shorter}));
  EXPECT_EQ(shorter, (std::array<uint8_t, 20>{}));
}

}  // namespace
}  // namespace state::p2p::enr
