// libFuzzer target for the decoder: any input, decoded into the any-value
// holder, into a header-like record and through a stream over a source of
// unknown length, must not crash or allocate beyond the input, and whatever
// is accepted must re-encode to exactly the bytes it came from; reading from
// memory and from a source of hidden length must agree.
#include <cstdlib>
#include <cstring>

#include "rlp/rlp.h"

namespace fuzz {

using namespace state::rlp;

struct Header {
  std::array<uint8_t, 32> ParentHash;
  std::array<uint8_t, 32> UncleHash;
  std::array<uint8_t, 20> Coinbase;
  std::array<uint8_t, 32> Root;
  std::vector<uint8_t> Bloom;
  BigInt Difficulty;
  uint64_t Number;
  uint32_t GasLimit;
  uint16_t GasUsed;
  uint8_t Flags;
  bool Sealed;
  std::string Extra;
  std::array<uint8_t, 1> Tag;
  std::unique_ptr<uint64_t> Refund;
  std::unique_ptr<BigInt> BaseFee;
  std::vector<Item> Rest;
};
RLP_FIELDS(Header, (ParentHash), (UncleHash), (Coinbase), (Root), (Bloom), (Difficulty), (Number),
           (GasLimit), (GasUsed), (Flags), (Sealed), (Extra), (Tag), (Refund, "nilString"),
           (BaseFee), (Rest, "tail"))

// A source that hides its length and hands out odd-sized pieces.
class Unlimited final : public Reader {
 public:
  Unlimited(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> b) override {
    if (b.empty()) return {0, Error()};
    if (pos_ == n_) return {0, ErrEOF};
    size_t k = std::min({b.size(), n_ - pos_, size_t{997}});
    std::memcpy(b.data(), d_ + pos_, k);
    pos_ += k;
    return {k, Error()};
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void RoundTrip(std::span<const uint8_t> in) {
  T v{};
  if (DecodeBytes(in, &v)) return;
  auto [out, err] = EncodeToBytes(v);
  Check(!err);
  Check(out.size() == in.size() && std::equal(out.begin(), out.end(), in.begin()));
}

// The in-memory fast path and the general path (same limit, hidden length)
// must agree on the error, the value decoded so far and what follows.
void SamePaths(const uint8_t* data, size_t size) {
  if (size == 0) return;
  BytesReader mem(std::span<const uint8_t>(data, size));
  Stream fast(mem, size);
  Unlimited hidden(data, size);
  Stream general(hidden, size);
  Header a{}, b{};
  Error ea = fast.Decode(&a);
  Error eb = general.Decode(&b);
  Check(ea.Message() == eb.Message());
  Check(EncodeToBytes(a).first == EncodeToBytes(b).first);
  auto [ka, sa, na] = fast.Kind();
  auto [kb, sb, nb] = general.Kind();
  Check(ka == kb && sa == sb && na.Message() == nb.Message());
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  std::span<const uint8_t> in(data, size);
  RoundTrip<Item>(in);
  RoundTrip<Header>(in);
  SamePaths(data, size);

  // Consecutive raw values through the buffered reader: together they are
  // the input, up to where the first error stops the stream.
  Unlimited src(data, size);
  Stream s(src, 0);
  std::vector<uint8_t> seen;
  for (;;) {
    auto [raw, err] = s.Raw();
    if (err) {
      if (err == ErrEOF) Check(seen.size() == size && std::equal(seen.begin(), seen.end(), data));
      break;
    }
    seen.insert(seen.end(), raw.begin(), raw.end());
    Item it;
    if (!DecodeBytes(raw, &it)) Check(EncodeToBytes(it).first == raw);
  }
  return 0;
}
