#include "rpc/id.h"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/errors/panic.h"
#include "common/random.h"

namespace state::rpc {

using common::errors::Error;

ID encodeID(std::span<const uint8_t> b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  ID id = "0x";
  id.reserve(2 + 2 * b.size());
  for (uint8_t byte : b) {
    for (uint8_t nibble : {uint8_t(byte >> 4), uint8_t(byte & 0x0f)}) {
      if (id.size() == 2 && nibble == 0) continue;  // a leading zero digit
      id += kDigits[nibble];
    }
  }
  if (id.size() == 2) id += '0';
  return id;
}

namespace {

// The ChaCha20 key stream of one seed: the seed's 8 bytes, little-endian, in
// front of a zero key, a zero nonce and block counter 0.
class KeyStream {
 public:
  explicit KeyStream(int64_t seed) : ctx_(EVP_CIPHER_CTX_new()) {
    std::array<uint8_t, 32> key{};
    auto u = static_cast<uint64_t>(seed);
    for (size_t i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(u >> (8 * i));
    const std::array<uint8_t, 16> iv{};  // counter and nonce
    if (ctx_ == nullptr ||
        EVP_EncryptInit_ex(ctx_.get(), EVP_chacha20(), nullptr, key.data(), iv.data()) != 1) {
      common::errors::Fatal("rpc: ChaCha20 is not available from OpenSSL");
    }
  }

  // The next 16 bytes of the stream.
  std::array<uint8_t, 16> Draw() {
    static constexpr std::array<uint8_t, 16> kZero{};
    std::array<uint8_t, 16> out;
    int n = 0;
    std::lock_guard<std::mutex> lock(mu_);
    if (EVP_EncryptUpdate(ctx_.get(), out.data(), &n, kZero.data(), kZero.size()) != 1 ||
        n != static_cast<int>(out.size())) {
      common::errors::Fatal("rpc: ChaCha20 key stream failed");
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  std::mutex mu_;
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
};

// One byte at a time from a Reader, refilled 4096 bytes at a time.
class ByteReader {
 public:
  explicit ByteReader(common::io::Reader& r) : r_(r) {}

  Error ReadByte(uint8_t& out) {
    // A reader may report no bytes and no error; give up after as many of
    // those in a row as the stream adapters do.
    for (int empty = 0; pos_ == len_; ++empty) {
      if (empty == 100) return common::errors::New("rpc: random source gives no bytes");
      auto [n, err] = r_.Read(buf_);
      if (err) return err;
      pos_ = 0;
      len_ = n;
    }
    out = buf_[pos_++];
    return Error();
  }

 private:
  common::io::Reader& r_;
  std::array<uint8_t, 4096> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

// The system's random source as a Reader: every read fills all it is asked.
class SystemRandom final : public common::io::Reader {
 public:
  std::pair<size_t, Error> Read(std::span<uint8_t> out) override {
    if (Error err = common::ReadRandom(out)) return {0, err};
    return {out.size(), Error()};
  }
};

// The unsigned varint, or false on a read error or an encoding past 10 bytes
// or 64 bits.
bool ReadUvarint(ByteReader& r, uint64_t& out) {
  uint64_t x = 0;
  for (unsigned i = 0, shift = 0; i < 10; ++i, shift += 7) {
    uint8_t b = 0;
    if (r.ReadByte(b)) return false;
    if (b < 0x80) {
      if (i == 9 && b > 1) return false;  // past 64 bits
      out = x | uint64_t{b} << shift;
      return true;
    }
    x |= uint64_t{b & 0x7fu} << shift;
  }
  return false;  // an 11th byte would follow
}

}  // namespace

int64_t wallClockNanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  return ns < 0 ? ns + 1000000000 : ns;
}

int64_t seedFrom(common::io::Reader& source, const std::function<int64_t()>& clock) {
  ByteReader r(source);
  uint64_t ux;
  if (!ReadUvarint(r, ux)) return clock();
  uint64_t x = ux >> 1;
  if (ux & 1) x = ~x;
  return static_cast<int64_t>(x);
}

IDGenerator seededIDGenerator(int64_t seed) {
  auto stream = std::make_shared<KeyStream>(seed);
  return [stream] {
    std::array<uint8_t, 16> b = stream->Draw();
    return encodeID(b);
  };
}

IDGenerator randomIDGenerator() {
  SystemRandom source;
  return seededIDGenerator(seedFrom(source, wallClockNanos));
}

}  // namespace state::rpc
