// A small URL parser and writer for the "scheme://user@host:port/path?query"
// texts of node addresses and account locations.
//
//   URL       := scheme ":" ( "//" authority path | opaque ) [ "?" query ] [ "#" fragment ]
//              | path [ "?" query ] [ "#" fragment ]          (no scheme)
//   authority := [ userinfo "@" ] ( host | "[" IPv6 "]" ) [ ":" port ]
//   userinfo  := username [ ":" password ]
//
// Schemes are kept in lower case, so they compare without regard to case.
// The user part and the host are percent-decoded; path, query and fragment
// are kept as written. The writer escapes what the user part and the host
// cannot hold and puts an IPv6 host back in brackets.
//
// Thread-safety: a URL is a value; the functions keep no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::common::url {

using errors::Error;

struct Userinfo {
  std::string username;
  std::optional<std::string> password;

  // The user part as it stands in a URL: the name, then ":" and the password
  // when there is one, each escaped.
  std::string String() const;

  friend bool operator==(const Userinfo&, const Userinfo&) = default;
};

// The decoded pairs of a query, in order. Keys may repeat.
class Values {
 public:
  // The first value of key; "" when it is absent.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }

 private:
  friend Values ParseQuery(std::string_view query);
  std::vector<std::pair<std::string, std::string>> pairs_;
};

struct URL {
  std::string Scheme{};  // lower case; "" for a URL without one
  std::string Opaque{};  // the text after "scheme:" when no "//" follows
  std::optional<Userinfo> User{};
  std::string Host{};      // decoded, without brackets
  std::string Port{};      // decimal digits; "" when not given
  std::string Path{};      // as written
  std::string RawQuery{};  // without "?"
  std::string Fragment{};  // without "#", as written

  // The text of the URL (see the file comment); Parse(String()) gives the
  // same URL.
  std::string String() const;
  // ParseQuery(RawQuery).
  Values Query() const;

  friend bool operator==(const URL&, const URL&) = default;
};

// Reads a URL. Errors, each as "parse <quoted text>: <reason>": a control
// character; a scheme of no characters (":x"); a user part with characters
// that need escaping ("invalid character in user part"); a bad %-escape in the user part or the
// host; a "[" without "]"; a port that is not all decimal digits ("invalid port <quoted port> after
// host").
std::pair<URL, Error> Parse(std::string_view text);

// The pairs of "k=v&k2=v2": "+" is a space and %-escapes are decoded; a pair
// with a bad escape is left out, as are empty ones. A pair without "=" has an
// empty value.
Values ParseQuery(std::string_view query);

}  // namespace state::common::url
