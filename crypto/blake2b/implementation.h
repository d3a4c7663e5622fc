// The four implementations of the compression function and the hook that
// forces one, for tests, benchmarks and fuzzing. Production code calls f.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace state::crypto::blake2b {

// Each has the contract of f. REQUIRES (vector forms): the processor offers
// the instruction set, or the call traps.
void fGeneric(std::array<uint64_t, 8>& h, const std::array<uint64_t, 16>& m, uint64_t c0,
              uint64_t c1, uint64_t flag, uint64_t rounds);
void fSSE4(std::array<uint64_t, 8>& h, const std::array<uint64_t, 16>& m, uint64_t c0, uint64_t c1,
           uint64_t flag, uint64_t rounds);
void fAVX(std::array<uint64_t, 8>& h, const std::array<uint64_t, 16>& m, uint64_t c0, uint64_t c1,
          uint64_t flag, uint64_t rounds);
void fAVX2(std::array<uint64_t, 8>& h, const std::array<uint64_t, 16>& m, uint64_t c0, uint64_t c1,
           uint64_t flag, uint64_t rounds);

enum class Implementation { kGeneric, kSSE4, kAVX, kAVX2 };
inline constexpr Implementation kImplementations[] = {
    Implementation::kGeneric, Implementation::kSSE4, Implementation::kAVX, Implementation::kAVX2};

std::string_view Name(Implementation impl);

using Compressor = void (*)(std::array<uint64_t, 8>&, const std::array<uint64_t, 16>&, uint64_t,
                            uint64_t, uint64_t, uint64_t);

// fGeneric, fSSE4, fAVX or fAVX2, to call one form directly (on several
// threads at once, unlike ForceImplementation).
Compressor FunctionOf(Implementation impl);

// True when this processor can run impl.
bool Supported(Implementation impl);

// The implementation f runs now.
Implementation Current();

// Makes f run impl, as Init would on a processor whose best feature is impl.
// Init restores the real choice.
// REQUIRES: Supported(impl); no f running on another thread.
void ForceImplementation(Implementation impl);

}  // namespace state::crypto::blake2b
