// The vector and file-descriptor streams.
#include "common/io/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace state::common::io {

// The bytes must not be a view into the target vector itself, because insert may reallocate it
// while copying.
std::pair<size_t, Error> VectorWriter::Write(std::span<const uint8_t> bytes) {
  out_->insert(out_->end(), bytes.begin(), bytes.end());
  return {bytes.size(), Error()};
}

std::pair<size_t, Error> FileReader::Read(std::span<uint8_t> out) {
  // Without this, a zero-length read() would return 0 and be mistaken for the end of the stream.
  if (out.empty()) return {0, Error()};
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0) return {0, ErrEOF};
    if (errno != EINTR) return {0, errors::Errorf("read: {}", std::strerror(errno))};
  }
}

std::pair<size_t, Error> FileWriter::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      // A short write is not an error: the loop goes on from done, which also tells the caller how
      // much went out before a failure.
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno != EINTR) return {done, errors::Errorf("write: {}", std::strerror(errno))};
  }
  return {done, Error()};
}

}  // namespace state::common::io
