// How the replay stops on a fatal error: the error is thrown, the replay's
// clean-up runs while it unwinds, and the command ends the process with it.
#pragma once

#include <string>

namespace state::cmd::state::stateless {

struct FatalStop {
  std::string text;
  // A bad input of the user's ("Fatal: " and the text on standard output),
  // rather than a broken invariant (the text and a backtrace).
  bool user = false;
};

}  // namespace state::cmd::state::stateless
