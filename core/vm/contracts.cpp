// The contracts at addresses 1 to 4 and 9, the windows their inputs are read
// through, and the three per-fork sets.
#include "core/vm/contracts.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "common/errors/panic.h"
#include "core/vm/contracts_internal.h"
#include "crypto/blake2b/blake2b.h"
#include "crypto/crypto.h"
#include "params/protocol_params.h"

namespace state::core::vm {

namespace {

// ⌊(len + 31) / 32⌋: the 32-byte words the hash and identity prices count.
uint64_t words(std::span<const uint8_t> input) {
  // Rounds up to whole words: 0 bytes count 0, 32 bytes count 1 and 33 bytes count 2.
  return (static_cast<uint64_t>(input.size()) + 31) / 32;
}

// Fetched once by InitPrecompiledContracts, only read afterwards.
const EVP_MD* sha256MD = nullptr;
const EVP_MD* ripemd160MD = nullptr;

// Lets a unique_ptr release the OpenSSL context, which happens when the owning thread ends.
struct MDContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One digest context per thread, reset by every use, so a hash allocates only
// its output.
EVP_MD_CTX* threadContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, MDContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx) common::errors::Fatal("core/vm: cannot allocate a digest context");
  return ctx.get();
}

// Writes the digest of input into out. REQUIRES: out holds the digest size.
void digestInto(const EVP_MD* md, std::span<const uint8_t> input, uint8_t* out) {
  // A null digest means fetchDigests has not run yet.
  if (md == nullptr) common::errors::Fatal("core/vm: precompiled contracts used before Init");
  EVP_MD_CTX* ctx = threadContext();
  unsigned int len = 0;
  // Initialising again discards whatever state the thread's previous digest left in the shared
  // context.
  if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, input.data(), input.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out, &len) != 1) {
    common::errors::Fatal("core/vm: digest failed");
  }
}

// Goes through memcpy because the BLAKE2b fields start at offset 4 of the input, so p need not be
// aligned. Needs 8 readable bytes at p.
uint64_t loadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

void storeLE64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace

namespace detail {

void fetchDigests() {
  // A set SHA-256 pointer stands for both digests, so the two are assigned only after both fetches
  // have succeeded.
  if (sha256MD != nullptr) return;
  // Fetched, not the legacy getters: OpenSSL 3 then resolves the provider
  // once here instead of on every digest.
  EVP_MD* sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD* ripemd = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
  if (sha == nullptr) common::errors::Fatal("core/vm: OpenSSL offers no SHA-256");
  if (ripemd == nullptr) common::errors::Fatal("core/vm: OpenSSL offers no RIPEMD-160");
  sha256MD = sha;
  ripemd160MD = ripemd;
}

}  // namespace detail

Window getData(std::span<const uint8_t> data, uint64_t start, uint64_t size) {
  const uint64_t length = data.size();
  // With 100 bytes of data, start 96 and size 64, from is 96 and end is 100: 4 bytes are copied
  // and 60 zeros follow. A start of 200 gives from = end = 100, so the result is all zeros.
  const uint64_t from = std::min(start, length);
  // start + size may wrap; the end is clipped to the data either way.
  const uint64_t end = size > length - from ? length : from + size;
  Window w;
  // The whole window lies inside the data, so a view is enough. A size of 0 also ends here, with
  // an empty view.
  if (end - from == size) {
    w.view_ = data.subspan(from, size);
    return w;
  }
  w.padded_ = true;
  w.copy_.assign(size, 0);
  std::copy(data.begin() + from, data.begin() + end, w.copy_.begin());
  return w;
}

uint64_t ecrecover::RequiredGas(std::span<const uint8_t>) const { return params::EcrecoverGas; }

PrecompiledOutput ecrecover::Run(std::span<const uint8_t> input) const {
  // A fresh buffer, zero past the input: the caller's bytes are never touched.
  std::array<uint8_t, 128> in{};
  std::copy_n(input.begin(), std::min<size_t>(input.size(), in.size()), in.begin());
  const std::span<const uint8_t> hash(in.data(), 32);
  // The input is four 32-byte words: hash, v, r and s. Only the last byte of the v word is used,
  // 27 becoming 0 and 28 becoming 1; a smaller byte wraps, 0 giving 229. The check below requires
  // the word's other 31 bytes to be zero.
  const uint8_t v = static_cast<uint8_t>(in[63] - 27);
  if (std::any_of(in.begin() + 32, in.begin() + 63, [](uint8_t b) { return b != 0; })) return {};
  const BigInt r = BigInt::FromBytes(std::span<const uint8_t>(in.data() + 64, 32));
  const BigInt s = BigInt::FromBytes(std::span<const uint8_t>(in.data() + 96, 32));
  if (!crypto::ValidateSignatureValues(v, r, s, false)) return {};
  std::array<uint8_t, crypto::SignatureLength> sig;
  // r and s already lie side by side in bytes 64 to 127, so one copy moves both, and the recovery
  // id is then written at its own offset.
  std::copy_n(in.begin() + 64, 64, sig.begin());
  sig[crypto::RecoveryIDOffset] = v;
  auto [pub, err] = crypto::Ecrecover(hash, sig);
  // A failed recovery returns empty output without an error, so it does not fail the frame.
  if (err || pub.size() != 65) return {};
  // Skips the key's leading format byte and hashes the 64 bytes of its coordinates. The address is
  // the last 20 bytes of the digest, placed in bytes 12 to 31 of the zeroed output word.
  const auto digest = crypto::Keccak256(std::span<const uint8_t>(pub.data() + 1, 64));
  PrecompiledOutput out;
  out.output.assign(32, 0);
  std::copy(digest.begin() + 12, digest.end(), out.output.begin() + 12);
  return out;
}

uint64_t sha256hash::RequiredGas(std::span<const uint8_t> input) const {
  return params::Sha256BaseGas + params::Sha256PerWordGas * words(input);
}

PrecompiledOutput sha256hash::Run(std::span<const uint8_t> input) const {
  PrecompiledOutput out;
  out.output.resize(32);
  digestInto(sha256MD, input, out.output.data());
  return out;
}

uint64_t ripemd160hash::RequiredGas(std::span<const uint8_t> input) const {
  return params::Ripemd160BaseGas + params::Ripemd160PerWordGas * words(input);
}

PrecompiledOutput ripemd160hash::Run(std::span<const uint8_t> input) const {
  PrecompiledOutput out;
  out.output.assign(32, 0);
  // The digest is 20 bytes long, so starting at 12 fills the word exactly to its end.
  digestInto(ripemd160MD, input, out.output.data() + 12);
  return out;
}

uint64_t dataCopy::RequiredGas(std::span<const uint8_t> input) const {
  return params::IdentityBaseGas + params::IdentityPerWordGas * words(input);
}

// A copy, not a view: the output becomes the caller's return data, which must
// not change when the caller later writes over the memory it passed in.
PrecompiledOutput dataCopy::Run(std::span<const uint8_t> input) const {
  return {{input.begin(), input.end()}, Error()};
}

uint64_t blake2F::RequiredGas(std::span<const uint8_t> input) const {
  // A wrong length costs nothing here, and Run then reports it as an error. The check also keeps
  // the four byte reads in bounds.
  if (input.size() != blake2FInputLength) return 0;
  // Reads the count big-endian, unlike the other fields: bytes 0, 0, 1, 2 give 258 rounds and a
  // price of 258.
  return (uint64_t{input[0]} << 24) | (uint64_t{input[1]} << 16) | (uint64_t{input[2]} << 8) |
         uint64_t{input[3]};
}

PrecompiledOutput blake2F::Run(std::span<const uint8_t> input) const {
  // Must precede the read of byte 212, the last of the 213.
  if (input.size() != blake2FInputLength) return {{}, errBlake2FInvalidInputLength};
  const uint8_t final = input[212];
  if (final != blake2FFinalBlockBytes && final != blake2FNonFinalBlockBytes) {
    return {{}, errBlake2FInvalidFinalFlag};
  }
  // Taking the count from RequiredGas keeps the rounds run equal to the gas charged.
  const uint64_t rounds = RequiredGas(input);
  std::array<uint64_t, 8> h;
  std::array<uint64_t, 16> m;
  // The offsets follow from the field sizes: 4 bytes of rounds, h in 4 to 67, m in 68 to 195, t0
  // at 196, t1 at 204 and the flag at 212.
  for (size_t i = 0; i < h.size(); ++i) h[i] = loadLE64(input.data() + 4 + 8 * i);
  for (size_t i = 0; i < m.size(); ++i) m[i] = loadLE64(input.data() + 68 + 8 * i);
  const uint64_t t0 = loadLE64(input.data() + 196);
  const uint64_t t1 = loadLE64(input.data() + 204);
  // The compression function takes the final-block flag as a mask: all ones for the last block,
  // zero otherwise.
  const uint64_t flag = final == blake2FFinalBlockBytes ? ~uint64_t{0} : 0;
  // f updates h in place, and the new state is the output.
  crypto::blake2b::f(h, m, t0, t1, flag, rounds);
  PrecompiledOutput out;
  out.output.resize(64);
  for (size_t i = 0; i < h.size(); ++i) storeLE64(out.output.data() + 8 * i, h[i]);
  return out;
}

const PrecompiledContract* PrecompiledContracts::Lookup(const common::Address& addr) const {
  const uint8_t* a = addr.data();
  uint64_t w0, w1;
  std::memcpy(&w0, a, 8);
  std::memcpy(&w1, a + 8, 8);
  // The two loaded words cover bytes 0 to 15 and the rest are tested singly. Byte order does not
  // matter, since the words are only compared with zero.
  if ((w0 | w1 | a[16] | a[17] | a[18]) != 0) return nullptr;
  return At(a[19]);
}

namespace {

// The shared instances the fork tables point to. They hold no state, so several tables can use the
// same one.
constexpr ecrecover kEcrecover;
constexpr sha256hash kSha256;
constexpr ripemd160hash kRipemd160;
constexpr dataCopy kDataCopy;
constexpr bigModExp kBigModExp;
constexpr bn256AddByzantium kAddByzantium;
constexpr bn256AddIstanbul kAddIstanbul;
constexpr bn256ScalarMulByzantium kMulByzantium;
constexpr bn256ScalarMulIstanbul kMulIstanbul;
constexpr bn256PairingByzantium kPairingByzantium;
constexpr bn256PairingIstanbul kPairingIstanbul;
constexpr blake2F kBlake2F;

// Slot n holds the contract at address n.
constinit const PrecompiledContracts kHomestead({nullptr, &kEcrecover, &kSha256, &kRipemd160,
                                                 &kDataCopy, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr});
// Address 9 is empty in this set, so a lookup there returns null.
constinit const PrecompiledContracts kByzantium({nullptr, &kEcrecover, &kSha256, &kRipemd160,
                                                 &kDataCopy, &kBigModExp, &kAddByzantium,
                                                 &kMulByzantium, &kPairingByzantium, nullptr});
// Differs from the Byzantium set in slots 6 to 8, which hold the Istanbul prices, and in slot 9,
// now filled.
constinit const PrecompiledContracts kIstanbul({nullptr, &kEcrecover, &kSha256, &kRipemd160,
                                                &kDataCopy, &kBigModExp, &kAddIstanbul,
                                                &kMulIstanbul, &kPairingIstanbul, &kBlake2F});

}  // namespace

const PrecompiledContracts& PrecompiledContractsHomestead() { return kHomestead; }
const PrecompiledContracts& PrecompiledContractsByzantium() { return kByzantium; }
const PrecompiledContracts& PrecompiledContractsIstanbul() { return kIstanbul; }

}  // namespace state::core::vm
