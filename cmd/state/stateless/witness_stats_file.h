// The statistics file of the witness database, "<database>.stats.csv": one
// row per stored block ("blockNum", "maxTrieSize", "witnessesSize", written
// by WitnessDBWriter). A rerun appends its rows to those of the runs before,
// under the one header.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "cmd/state/stateless/csv.h"
#include "common/io/io.h"

namespace state::cmd::state::stateless {

// Thread-compatible.
class WitnessStatsFile final : private common::io::Writer {
 public:
  // Opens path for appending, made with 0666 (less the umask) when missing;
  // the error names the path and why it could not be opened.
  static std::pair<std::unique_ptr<WitnessStatsFile>, Error> Open(const std::string& path);
  // Closes the file; rows not flushed are lost.
  ~WitnessStatsFile();
  WitnessStatsFile(const WitnessStatsFile&) = delete;
  WitnessStatsFile& operator=(const WitnessStatsFile&) = delete;

  // The writer of the rows. The first line written through it is the
  // header, which reaches the file only when the file was empty.
  CsvWriter& Csv() { return csv_; }

 private:
  WitnessStatsFile(int fd, bool skipFirstLine) : fd_(fd), file_(fd), skipping_(skipFirstLine) {}
  std::pair<size_t, Error> Write(std::span<const uint8_t> bytes) override;

  int fd_;
  common::io::FileWriter file_;
  // The header is still to be dropped.
  bool skipping_;
  CsvWriter csv_{*this};
};

}  // namespace state::cmd::state::stateless
