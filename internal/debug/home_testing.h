// Test helper: the user database's answer for the home folder, for one scope.
#pragma once

#include <string>
#include <utility>

#include "internal/debug/expand_home.h"

namespace state::internal::debug::testing {

// While it lives, HomeDir() finds userHome in the user database when $HOME
// is empty ("" plays a user without an entry).
class ScopedUserHome {
 public:
  explicit ScopedUserHome(std::string userHome)
      : old_(SetUserHomeLookupForTest([userHome] { return userHome; })) {}
  ~ScopedUserHome() { SetUserHomeLookupForTest(std::move(old_)); }
  ScopedUserHome(const ScopedUserHome&) = delete;
  ScopedUserHome& operator=(const ScopedUserHome&) = delete;

 private:
  UserHomeLookup old_;
};

}  // namespace state::internal::debug::testing
