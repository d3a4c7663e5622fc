// Home expansion and lexical cleaning of the file names given to the
// profiling flags.
#pragma once

#include <string>
#include <string_view>

namespace state::internal::debug {

// A path starting with "~/" or "~\" gets the home folder in place of the
// tilde: $HOME, or when that is empty the current user's record (no
// expansion when both fail). Every result is then cleaned lexically.
std::string expandHome(std::string_view path);

// Lexical cleaning of a "/"-separated path: repeated separators collapse,
// "." elements go, ".." removes the element before it (at the root it goes;
// leading ".." of a relative path stay), a trailing separator goes, and an
// empty result is ".".
std::string CleanPath(std::string_view path);

}  // namespace state::internal::debug
