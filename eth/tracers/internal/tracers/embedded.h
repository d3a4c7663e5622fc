// The compressed scripts and the digests of their texts, defined by the
// sources the build generates (CMakeLists.txt): k<id>Gz and k<id>GzSize by
// state_embed, k<id>Digest by compress_script.cmake, where <id> is the file
// name as a C identifier.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace state::eth::tracers::internal::tracers {

extern const unsigned char k_4byte_tracer_jsGz[];
extern const std::size_t k_4byte_tracer_jsGzSize;
extern const std::array<uint8_t, 32> k_4byte_tracer_jsDigest;
extern const unsigned char kbigram_tracer_jsGz[];
extern const std::size_t kbigram_tracer_jsGzSize;
extern const std::array<uint8_t, 32> kbigram_tracer_jsDigest;
extern const unsigned char kcall_tracer_jsGz[];
extern const std::size_t kcall_tracer_jsGzSize;
extern const std::array<uint8_t, 32> kcall_tracer_jsDigest;
extern const unsigned char kevmdis_tracer_jsGz[];
extern const std::size_t kevmdis_tracer_jsGzSize;
extern const std::array<uint8_t, 32> kevmdis_tracer_jsDigest;
extern const unsigned char knoop_tracer_jsGz[];
extern const std::size_t knoop_tracer_jsGzSize;
extern const std::array<uint8_t, 32> knoop_tracer_jsDigest;
extern const unsigned char kopcount_tracer_jsGz[];
extern const std::size_t kopcount_tracer_jsGzSize;
extern const std::array<uint8_t, 32> kopcount_tracer_jsDigest;
extern const unsigned char kprestate_tracer_jsGz[];
extern const std::size_t kprestate_tracer_jsGzSize;
extern const std::array<uint8_t, 32> kprestate_tracer_jsDigest;
extern const unsigned char ktrigram_tracer_jsGz[];
extern const std::size_t ktrigram_tracer_jsGzSize;
extern const std::array<uint8_t, 32> ktrigram_tracer_jsDigest;
extern const unsigned char kunigram_tracer_jsGz[];
extern const std::size_t kunigram_tracer_jsGzSize;
extern const std::array<uint8_t, 32> kunigram_tracer_jsDigest;

}  // namespace state::eth::tracers::internal::tracers
