// Home expansion and lexical cleaning of the file names given to the
// profiling flags.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace state::internal::debug {

// The user's home folder: $HOME when it is not empty, else the current user's
// record in the system's user database, else "". Not cleaned: a trailing
// separator of $HOME stays.
std::string HomeDir();

// The user-database half of HomeDir ("" for no entry). Tests replace it to
// play a machine without a user entry; an empty function puts the system
// lookup back. Returns the lookup it replaces.
// REQUIRES: no other thread calls HomeDir meanwhile.
using UserHomeLookup = std::function<std::string()>;
UserHomeLookup SetUserHomeLookupForTest(UserHomeLookup lookup);

// A path starting with "~/" or "~\" gets the home folder in place of the
// tilde: HomeDir() (no expansion when it is ""). Every result is then cleaned lexically.
std::string expandHome(std::string_view path);

// Lexical cleaning of a "/"-separated path: repeated separators collapse,
// "." elements go, ".." removes the element before it (at the root it goes;
// leading ".." of a relative path stay), a trailing separator goes, and an
// empty result is ".".
std::string CleanPath(std::string_view path);

}  // namespace state::internal::debug
