// Values in memory are taken straight from the buffer; every other source is
// read through the general path. Both must agree on everything: decoded
// values (partial ones too), errors and where the stream stands afterwards.
// Random valid and damaged inputs are read both ways, the general way with
// the same explicit limit over a source that hides its length.
#include <gtest/gtest.h>

#include <random>

#include "rlp/rlp.h"
#include "rlp/test_helpers.h"

namespace state::rlp {
namespace {

using testing::PieceReader;
using testing::ToHex;

struct Inner {
  uint16_t A;
  std::vector<uint8_t> B;
};
RLP_FIELDS(Inner, (A), (B))

struct Rec {
  std::array<uint8_t, 32> Hash;
  std::array<uint8_t, 1> One;
  std::array<uint8_t, 60> Wide;
  std::vector<uint8_t> Bytes;
  BigInt Big;
  std::unique_ptr<BigInt> BigPtr;
  uint64_t U64;
  uint8_t U8;
  bool Flag;
  std::string Text;
  RawValue Raw;
  std::unique_ptr<uint32_t> Opt;
  std::vector<Inner> Inners;
  std::array<uint16_t, 2> Pair;
  std::vector<Item> Rest;
};
RLP_FIELDS(Rec, (Hash), (One), (Wide), (Bytes), (Big), (BigPtr), (U64), (U8), (Flag), (Text), (Raw),
           (Opt, "nilString"), (Inners), (Pair), (Rest, "tail"))

// The outcome of one decode: error text, the value as encoded afterwards,
// and what the stream reports next.
struct Outcome {
  std::string err;
  const common::errors::ErrorInfo* fixed;  // identity of a fixed error, else null
  std::string value;
  std::string next;
  bool operator==(const Outcome&) const = default;
};

std::string Next(Stream& s) {
  auto [k, size, err] = s.Kind();
  return fmt::format("{} {} {}", k, size, err);
}

template <class T>
Outcome DecodeWith(Stream& s) {
  T v{};
  Error err = s.Decode(&v);
  auto [enc, eerr] = EncodeToBytes(v);
  const common::errors::ErrorInfo* fixed = dynamic_cast<const FixedError*>(err.Info());
  return Outcome{err.Message(), fixed, eerr ? eerr.Message() : ToHex(enc), Next(s)};
}

// Decodes T from in both ways and compares.
template <class T>
void Agree(const std::vector<uint8_t>& in, uint64_t limit) {
  BytesReader mem(in);
  Stream fast(mem, limit);
  PieceReader hidden(in, 7);
  Stream general(hidden, limit);
  Outcome a = DecodeWith<T>(fast);
  Outcome b = DecodeWith<T>(general);
  EXPECT_EQ(a, b) << ToHex(in) << "\n  in memory: " << a.err << " / " << a.next
                  << "\n  general:   " << b.err << " / " << b.next;
}

// Random stream calls on both, compared call by call up to the first error.
void AgreeOnCalls(const std::vector<uint8_t>& in, std::mt19937_64& rng) {
  BytesReader mem(in);
  Stream fast(mem, in.size());
  PieceReader hidden(in, 5);
  Stream general(hidden, in.size());
  auto call = [](Stream& s, int op) -> std::pair<std::string, bool> {
    switch (op) {
      case 0: {
        auto [k, size, err] = s.Kind();
        return {fmt::format("kind {} {} {}", k, size, err), bool(err)};
      }
      case 1: {
        auto [b, err] = s.Bytes();
        return {fmt::format("bytes {} {}", ToHex(b), err), bool(err)};
      }
      case 2: {
        auto [u, err] = s.Uint();
        return {fmt::format("uint {} {}", u, err), bool(err)};
      }
      case 3: {
        auto [b, err] = s.Bool();
        return {fmt::format("bool {} {}", b, err), bool(err)};
      }
      case 4: {
        auto [size, err] = s.List();
        return {fmt::format("list {} {}", size, err), bool(err)};
      }
      case 5: {
        Error err = s.ListEnd();
        return {fmt::format("end {}", err), bool(err)};
      }
      case 6: {
        auto [r, err] = s.Raw();
        return {fmt::format("raw {} {}", ToHex(r), err), bool(err)};
      }
      default: {
        std::array<uint8_t, 32> h{};
        Error err = s.Decode(&h);
        return {fmt::format("hash {} {}", ToHex(h), err), bool(err)};
      }
    }
  };
  for (int i = 0; i < 40; ++i) {
    int op = static_cast<int>(rng() % 8);
    auto a = call(fast, op);
    auto b = call(general, op);
    ASSERT_EQ(a.first, b.first) << ToHex(in) << " call " << i;
    if (a.second) break;
  }
}

std::vector<uint8_t> RandomBytes(std::mt19937_64& rng, size_t max) {
  std::vector<uint8_t> b(rng() % (max + 1));
  for (auto& c : b) c = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 0x80 : rng());
  return b;
}

Rec RandomRec(std::mt19937_64& rng) {
  Rec r;
  for (auto& c : r.Hash) c = static_cast<uint8_t>(rng());
  r.One[0] = static_cast<uint8_t>(rng());
  for (auto& c : r.Wide) c = static_cast<uint8_t>(rng());
  r.Bytes = RandomBytes(rng, rng() % 3 == 0 ? 300 : 3);
  r.Big = BigInt(static_cast<uint64_t>(rng() >> (rng() % 64))).Lsh(rng() % 3 == 0 ? 200 : 0);
  if (rng() % 2) r.BigPtr = std::make_unique<BigInt>(BigInt(static_cast<uint64_t>(rng() % 1000)));
  r.U64 = rng() >> (rng() % 64);
  r.U8 = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 2 : rng());
  r.Flag = rng() % 2;
  auto text = RandomBytes(rng, 60);
  r.Text.assign(text.begin(), text.end());
  r.Raw = RawValue(EncodeToBytes(RandomBytes(rng, 4)).first);
  if (rng() % 2) r.Opt = std::make_unique<uint32_t>(static_cast<uint32_t>(rng()));
  for (size_t i = rng() % 4; i > 0; --i) {
    r.Inners.push_back(Inner{static_cast<uint16_t>(rng() % 300), RandomBytes(rng, 2)});
  }
  r.Pair = {static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng() % 130)};
  for (size_t i = rng() % 3; i > 0; --i) r.Rest.push_back(Item::FromBytes(RandomBytes(rng, 2)));
  return r;
}

// Damages a valid encoding: flipped, inserted or removed bytes, or a cut.
void Damage(std::vector<uint8_t>& b, std::mt19937_64& rng) {
  for (size_t k = rng() % 3; k > 0 && !b.empty(); --k) {
    size_t at = rng() % b.size();
    switch (rng() % 4) {
      case 0:
        b[at] = static_cast<uint8_t>(rng());
        break;
      case 1:
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(rng()));
        break;
      case 2:
        b.erase(b.begin() + static_cast<ptrdiff_t>(at));
        break;
      default:
        b.resize(at);
    }
  }
}

TEST(FastPathTest, InMemoryAgreesWithGeneralPath) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> in = EncodeToBytes(RandomRec(rng)).first;
    if (round % 4 != 0) Damage(in, rng);
    // The limit: the input's length, or more than the buffer holds.
    uint64_t limit = round % 5 == 0 ? in.size() + 1 + rng() % 40 : in.size();
    Agree<Rec>(in, limit);
    Agree<Item>(in, limit);
    Agree<std::vector<std::array<uint8_t, 32>>>(in, limit);
    Agree<uint64_t>(in, limit);
    Agree<Inner>(in, limit);
    AgreeOnCalls(in, rng);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

TEST(FastPathTest, ValuesAtTheFormBoundaries) {
  // Edges where the fast path hands over to the general one.
  for (const char* hex : {
           "00",
           "01",
           "7f",
           "80",
           "8100",
           "817f",
           "8180",
           "b800",
           "b838" /* short data */,
           "c0",
           "f800",
           "f838",
           "a0",
           "9f",
           "88ffffffffffffffff",
           "890100000000000000ff",
           "820001",
           "c3820001",
           "c48203e8",
           "c28361",
           "c101",
           "c20102",
           "e1a0",
           "f83a" /* cut */,
       }) {
    std::vector<uint8_t> in = testing::Hex(hex);
    for (uint64_t limit : {uint64_t{in.size()}, uint64_t{in.size() + 8}}) {
      Agree<Rec>(in, limit);
      Agree<Item>(in, limit);
      Agree<std::vector<std::array<uint8_t, 32>>>(in, limit);
      Agree<std::array<uint8_t, 1>>(in, limit);
      Agree<uint16_t>(in, limit);
      Agree<bool>(in, limit);
      Agree<BigInt>(in, limit);
      Agree<std::string>(in, limit);
      Agree<RawValue>(in, limit);
      Agree<Inner>(in, limit);
    }
  }
}

}  // namespace
}  // namespace state::rlp
