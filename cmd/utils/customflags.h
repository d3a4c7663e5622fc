// Two flag kinds of the node's command line: a directory that expands "~" and
// environment variables, and a 256-bit integer. The tool defines them but
// registers neither.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/errors/error.h"
#include "common/math/bigint.h"

namespace state::cmd::utils {

using common::errors::Error;
using common::math::BigInt;

// "~/" or "~\" at the front becomes the home folder (node::homeDir, when one
// is known);
// then $NAME and ${NAME} become the variable's value ("" when unset; a "$"
// not followed by a name, and an unclosed "${", stay as written); then the
// path is cleaned lexically ("." when empty).
std::string expandPath(std::string_view p);

// Calls fn with every part of the comma-separated list, in order, trimmed of
// U+0020 at both ends; empty parts included.
void eachName(std::string_view names, const std::function<void(std::string_view)>& fn);

// A text flag value stored after expandPath.
struct DirectoryString {
  std::string Value;

  std::string String() const { return Value; }
  // Never fails.
  Error Set(std::string_view text);
};

struct DirectoryFlag {
  std::string Name;  // one name or several separated by commas
  DirectoryString Value;
  std::string Usage;
  std::string EnvVar;

  std::string GetName() const { return Name; }
  // The one-line help rendering.
  std::string String() const;
  void Set(std::string_view text) { Value.Set(text); }
  // Registers every name of Name on app, all writing into one private copy
  // of this definition (not into this one); returns the copy's value.
  std::shared_ptr<const DirectoryString> Apply(CLI::App& app) const;
};

// A view of a shared integer as a flag value; null means absent.
class bigValue {
 public:
  explicit bigValue(BigInt* v) : v_(v) {}
  // Decimal; "" when absent.
  std::string String() const;
  // ParseBig256 of text (256 bits at most, "0x"/"0X" for hexadecimal, "" is
  // 0) into the integer; "invalid integer syntax" leaves it unchanged.
  // REQUIRES: the value is not absent.
  Error Set(std::string_view text);

 private:
  BigInt* v_;
};

inline constexpr common::errors::FixedError ErrInvalidIntegerSyntax{"invalid integer syntax"};

struct BigFlag {
  std::string Name;
  std::shared_ptr<BigInt> Value;  // shared: parsing changes it for every holder
  std::string Usage;
  std::string EnvVar;

  std::string GetName() const { return Name; }
  std::string String() const;
  // Registers every name of Name on app; a parsed value changes *Value.
  void Apply(CLI::App& app) const;
};

// The one-line help rendering of every flag kind: names as "--a, --b", the
// value placeholder, the usage and a default when there is one.
std::string helpLine(std::string_view names, std::string_view placeholder, std::string_view usage,
                     std::string_view defaultText);

}  // namespace state::cmd::utils
