/*
 * Appends CSV rows to a file and drops the first line written when the file already has content.
 * Open decides this once from the file size; the CSV writer then sends its buffer through Write,
 * which discards bytes up to the first line end.
 */
#include "cmd/state/stateless/witness_stats_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace state::cmd::state::stateless {

std::pair<std::unique_ptr<WitnessStatsFile>, Error> WitnessStatsFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return {nullptr, common::errors::Errorf("open {}: {}", path, std::strerror(errno))};
  struct stat st {};
  // If fstat fails, the file counts as empty and the header is written.
  const bool hadRows = ::fstat(fd, &st) == 0 && st.st_size > 0;
  return {std::unique_ptr<WitnessStatsFile>(new WitnessStatsFile(fd, hadRows)), Error()};
}

WitnessStatsFile::~WitnessStatsFile() { ::close(fd_); }

std::pair<size_t, Error> WitnessStatsFile::Write(std::span<const uint8_t> bytes) {
  std::span<const uint8_t> rest = bytes;
  if (skipping_) {
    auto nl = std::find(rest.begin(), rest.end(), uint8_t('\n'));
    // Dropped bytes are reported as written, so that the caller does not see a short write.
    if (nl == rest.end()) return {bytes.size(), Error()};
    skipping_ = false;
    rest = rest.subspan(static_cast<size_t>(nl - rest.begin()) + 1);
  }
  if (rest.empty()) return {bytes.size(), Error()};
  auto [n, err] = file_.Write(rest);
  // Dropped bytes count here too: of 12 bytes with 9 dropped, 2 written before the error give 12 -
  // 3 + 2 = 11.
  if (err) return {bytes.size() - rest.size() + n, err};
  return {bytes.size(), Error()};
}

}  // namespace state::cmd::state::stateless
