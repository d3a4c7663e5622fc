/*
 * Routes BLAKE2b compression to one of four forms and feeds it whole message blocks. Three
 * process-wide flags hold the choice: Init fills them from the processor's features,
 * ForceImplementation overwrites them, and f tests them on every call. hashBlocks advances the
 * byte counter and calls f once per block. The flags are plain bools without synchronisation, so
 * they must be set before other threads start hashing.
 */
#include "crypto/blake2b/blake2b.h"

#include <bit>
#include <cstring>

#include "common/errors/panic.h"
#include "crypto/blake2b/implementation.h"

namespace state::crypto::blake2b {

namespace {

// Written by Init (or the test hook) before any hashing, only read afterwards.
bool useAVX2 = false;
bool useAVX = false;
bool useSSE4 = false;

// The constructors registered by Init return only a hash, so an error from newDigest has no way
// out but Fatalf.
std::unique_ptr<hashes::Hash> New(int size) {
  auto [d, err] = newDigest(size, {});
  if (err) common::errors::Fatalf("blake2b: {}", err);
  return std::move(d);
}

std::unique_ptr<hashes::Hash> New256() { return New(Size256); }
std::unique_ptr<hashes::Hash> New384() { return New(Size384); }
std::unique_ptr<hashes::Hash> New512() { return New(Size); }

}  // namespace

void Init() {
  __builtin_cpu_init();
  // The library's AVX bits already require the operating system to save the
  // vector registers.
  useAVX2 = __builtin_cpu_supports("avx2");
  useAVX = __builtin_cpu_supports("avx");
  useSSE4 = __builtin_cpu_supports("sse4.1");
  hashes::Register(hashes::Id::kBLAKE2b_256, New256);
  hashes::Register(hashes::Id::kBLAKE2b_384, New384);
  hashes::Register(hashes::Id::kBLAKE2b_512, New512);
}

void f(std::array<uint64_t, 8>& h, const std::array<uint64_t, 16>& m, uint64_t c0, uint64_t c1,
       uint64_t flag, uint64_t rounds) {
  // Several flags can be true at once after Init, so the order of the tests picks the form.
  // Current must keep the same order to report what runs here.
  if (useAVX2) {
    fAVX2(h, m, c0, c1, flag, rounds);
  } else if (useAVX) {
    fAVX(h, m, c0, c1, flag, rounds);
  } else if (useSSE4) {
    fSSE4(h, m, c0, c1, flag, rounds);
  } else {
    fGeneric(h, m, c0, c1, flag, rounds);
  }
}

void hashBlocks(std::array<uint64_t, 8>& h, std::array<uint64_t, 2>& c, uint64_t flag,
                std::span<const uint8_t> blocks) {
  std::array<uint64_t, 16> m;
  // Only whole blocks are read: of 300 bytes, two blocks are compressed and the last 44 are
  // ignored.
  for (size_t i = 0; i + blake2b::BlockSize <= blocks.size(); i += blake2b::BlockSize) {
    std::memcpy(m.data(), blocks.data() + i, blake2b::BlockSize);
    if constexpr (std::endian::native == std::endian::big) {
      for (auto& w : m) w = __builtin_bswap64(w);
    }
    c[0] += blake2b::BlockSize;
    // Unsigned addition wraps, so a low word below 128 after the addition means a carry: 2^64 -
    // 128 becomes 0 and the high word grows by one.
    if (c[0] < blake2b::BlockSize) ++c[1];
    f(h, m, c[0], c[1], flag, 12);
  }
}

std::string_view Name(Implementation impl) {
  switch (impl) {
    case Implementation::kGeneric:
      return "generic";
    case Implementation::kSSE4:
      return "sse4";
    case Implementation::kAVX:
      return "avx";
    case Implementation::kAVX2:
      return "avx2";
  }
  return "unknown";
}

Compressor FunctionOf(Implementation impl) {
  switch (impl) {
    case Implementation::kSSE4:
      return fSSE4;
    case Implementation::kAVX:
      return fAVX;
    case Implementation::kAVX2:
      return fAVX2;
    case Implementation::kGeneric:
      break;
  }
  return fGeneric;
}

bool Supported(Implementation impl) {
  __builtin_cpu_init();
  switch (impl) {
    case Implementation::kGeneric:
      return true;
    case Implementation::kSSE4:
      return __builtin_cpu_supports("sse4.1");
    case Implementation::kAVX:
      return __builtin_cpu_supports("avx");
    case Implementation::kAVX2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

Implementation Current() {
  if (useAVX2) return Implementation::kAVX2;
  if (useAVX) return Implementation::kAVX;
  if (useSSE4) return Implementation::kSSE4;
  return Implementation::kGeneric;
}

void ForceImplementation(Implementation impl) {
  if (!Supported(impl)) {
    common::errors::Fatalf("blake2b: this processor cannot run the {} implementation", Name(impl));
  }
  // All three flags are rewritten, so at most one stays true and no earlier test in f can win over
  // the requested form. For kGeneric all become false.
  useAVX2 = impl == Implementation::kAVX2;
  useAVX = impl == Implementation::kAVX;
  useSSE4 = impl == Implementation::kSSE4;
}

}  // namespace state::crypto::blake2b
