/*
 * Opens the named file, hands the caller's print function a writer that hides write failures, and
 * closes the descriptor once printing returns.
 */
#include "core/state/dump_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace state::core::state {

namespace {

// Reports every write done; stops writing at the first failure.
class DumpWriter final : public common::io::Writer {
 public:
  explicit DumpWriter(int fd) : file_(fd) {}
  std::pair<size_t, common::errors::Error> Write(std::span<const uint8_t> bytes) override {
    // Once failed_ is set the condition short-circuits before file_, so no later bytes can land
    // after a gap.
    if (!failed_ && file_.Write(bytes).second) failed_ = true;
    return {bytes.size(), common::errors::Error()};
  }

 private:
  common::io::FileWriter file_;
  bool failed_ = false;
};

}  // namespace

bool WriteDumpFile(const std::string& name, const std::function<void(common::io::Writer&)>& print) {
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  DumpWriter w(fd);
  print(w);
  ::close(fd);
  return true;
}

}  // namespace state::core::state
