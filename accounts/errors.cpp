// Errors that carry what authentication is needed.
#include "accounts/errors.h"

namespace state::accounts {

Error NewAuthNeededError(std::string needed) {
  return Error::Make<AuthNeededError>(std::move(needed));
}

}  // namespace state::accounts
