// The version of the software.
#pragma once

#include <cstdint>
#include <string>

namespace state::params {

inline constexpr int64_t VersionMajor = 1;
inline constexpr int64_t VersionMinor = 9;
inline constexpr int64_t VersionPatch = 12;

// "1.9.12", built on first use and never destroyed.
const std::string& Version();
// Version() followed by "-stable".
const std::string& VersionWithMeta();

}  // namespace state::params
