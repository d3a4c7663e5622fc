// URL: where an account lives inside its back end.
//
// Text form: scheme "://" path, or the path alone when the scheme is empty
// ("keystore:///home/u/.ethereum/keystore/UTC--..."). The JSON form is the
// text form as a JSON string. A text reads back only with exactly one "://"
// and a non-empty scheme, so a URL without a scheme prints but does not
// parse.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::accounts {

using common::errors::Error;
using common::errors::FixedError;

inline constexpr FixedError errProtocolSchemeMissing{"protocol scheme missing"};

struct URL {
  std::string Scheme;  // which back end holds the account ("keystore")
  std::string Path;    // the back end's own locator (the key file's full path)

  // scheme "://" path, or the path alone for an empty scheme.
  std::string String() const;
  // String() when it is at most 32 bytes, else its first 31 bytes and "…";
  // the cut counts bytes and may split a character. The terminal log format
  // prints URLs through it.
  std::string TerminalString() const;

  // String() as a JSON string.
  std::string MarshalJSON() const;
  // Reads a JSON string and parses it with parseURL. A JSON error or a parse
  // error is returned and the URL is left as it was.
  Error UnmarshalJSON(std::string_view input);

  // Orders by scheme, then by path, both as byte strings: -1, 0 or +1.
  int Cmp(const URL& other) const;

  friend bool operator==(const URL&, const URL&) = default;
};

// Splits text at "://": exactly two pieces with a non-empty first one give
// the scheme and the path; anything else is errProtocolSchemeMissing.
std::pair<URL, Error> parseURL(std::string_view url);

}  // namespace state::accounts
