/*
 * Appends rows of witness sizes to a CSV file whose descriptor New opens and the object owns.
 * AddRow fills buffer_, with the header ahead of the first row if the file was absent at opening.
 * Close flushes that buffer and so has to end a run; the destructor only releases the descriptor.
 */
#include "cmd/state/stateless/stats_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace state::cmd::state::stateless {

using common::errors::Errorf;

namespace {

struct statsColumn {
  const char* name;
  uint64_t (trie::BlockWitnessStats::*getter)() const;
};

// The header and the values both come from this table in this order, so names and numbers stay
// aligned.
constexpr std::array<statsColumn, 6> kColumns{{
    {"BlockWitnessSize", &trie::BlockWitnessStats::BlockWitnessSize},
    {"CodesSize", &trie::BlockWitnessStats::CodesSize},
    {"LeafKeysSize", &trie::BlockWitnessStats::LeafKeysSize},
    {"LeafValuesSize", &trie::BlockWitnessStats::LeafValuesSize},
    {"StructureSize", &trie::BlockWitnessStats::StructureSize},
    {"HashesSize", &trie::BlockWitnessStats::HashesSize},
}};

}  // namespace

std::pair<std::unique_ptr<StatsFile>, Error> StatsFile::New(const std::string& path,
                                                            std::ostream& out) {
  struct stat st;
  // Asked before open, since O_CREAT would make the file exist. An existing but empty file gets no
  // header.
  bool hasHeader = ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {nullptr, Errorf("open {}: {}", path, std::strerror(errno))};
  return {std::unique_ptr<StatsFile>(new StatsFile(fd, hasHeader, out)), Error()};
}

StatsFile::~StatsFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error StatsFile::AddRow(uint64_t blockNum, const trie::BlockWitnessStats& stats) {
  std::array<std::string, kColumns.size() + 1> row;
  if (!hasHeader_) {
    out_ << "writing header\n" << std::flush;
    row[0] = "BlockNumber";
    for (size_t i = 0; i < kColumns.size(); ++i) row[i + 1] = kColumns[i].name;
    if (Error err = buffer_.Write(row)) return err;
    // Set only after the header was accepted.
    hasHeader_ = true;
  }
  row[0] = std::to_string(blockNum);
  for (size_t i = 0; i < kColumns.size(); ++i) {
    row[i + 1] = std::to_string((stats.*kColumns[i].getter)());
  }
  return buffer_.Write(row);
}

Error StatsFile::Close() {
  if (Error err = buffer_.Flush()) return err;
  if (fd_ < 0) return Error();
  int fd = fd_;
  // Cleared before closing, so that neither the destructor nor a second Close closes the same
  // number again.
  fd_ = -1;
  if (::close(fd) != 0) return Errorf("close: {}", std::strerror(errno));
  return Error();
}

}  // namespace state::cmd::state::stateless
