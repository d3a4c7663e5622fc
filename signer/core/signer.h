// The external signer's fixed values: its refusal and the two patterns that
// check typed data. The tool runs no signer.
#pragma once

#include <string_view>

#include "common/errors/error.h"

// GCC 12 reports false "maybe uninitialized" warnings inside <regex> when
// sanitizers change inlining; the header is not ours to fix.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace state::signer::core {

inline constexpr common::errors::FixedError ErrRequestDenied{"request denied"};

// One upper-case ASCII letter, word characters, and an optional "[]" at the
// end: the name of a reference type in typed data.
inline constexpr std::string_view kTypedDataReferenceTypePattern = R"(^[A-Z](\w*)(\[\])?$)";
// A non-empty text of printable 7-bit ASCII (space to tilde) without "\".
inline constexpr std::string_view kPrintable7BitAsciiPattern =
    R"(^[A-Za-z0-9 !"#$%&'()*+,\-./:;<=>?@\[\]^_`{|}~]+$)";

// The two patterns compiled (ECMAScript syntax); match whole texts with
// std::regex_search.
// REQUIRES (both): Init has run.
const std::regex& typedDataReferenceTypeRegexp();
const std::regex& printable7BitAscii();

// Start-up: compiles the two patterns in their order, once.
void Init();

}  // namespace state::signer::core
