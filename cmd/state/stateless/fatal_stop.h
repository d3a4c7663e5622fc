// How the replay stops on a fatal error: the error is thrown, the replay's
// clean-up runs while it unwinds, and the command ends the process with it.
#pragma once

#include <string>

namespace state::cmd::state::stateless {

struct FatalStop {
  std::string text;
  // A bad input, file or environment of the user's ("Fatal: " and the text
  // on one line), which is every stop of the replay; false only for a
  // broken invariant (the text and a backtrace).
  bool user = true;
};

}  // namespace state::cmd::state::stateless
