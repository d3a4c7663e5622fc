/*
 * Fills a buffer from getrandom, looping until it is full or a call fails.
 */
#include "common/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace state::common {

errors::Error ReadRandom(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    // A call may return fewer bytes than asked, so the next starts at got.
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Errorf("{}", std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace state::common
