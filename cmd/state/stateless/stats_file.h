// The per-block witness statistics CSV file that the chart command reads:
// "BlockNumber" and six byte counts per row. Rerunning appends to the file;
// the header is written only into a file that did not exist.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "cmd/state/stateless/csv.h"
#include "common/io/io.h"
#include "trie/witness_stats.h"

namespace state::cmd::state::stateless {

class StatsFile {
 public:
  // Opens path for appending (created with 0600). The file counts as having
  // a header when it exists, or when asking about it fails for another
  // reason than its absence. "writing header" goes to out.
  static std::pair<std::unique_ptr<StatsFile>, Error> New(const std::string& path,
                                                          std::ostream& out = std::cout);
  ~StatsFile();

  Error AddRow(uint64_t blockNum, const trie::BlockWitnessStats& stats);
  // Flushes; a write failure is returned and the file stays open, else the
  // file is closed.
  Error Close();

 private:
  StatsFile(int fd, bool hasHeader, std::ostream& out)
      : fd_(fd), writer_(fd), buffer_(writer_), hasHeader_(hasHeader), out_(out) {}

  int fd_;
  common::io::FileWriter writer_;
  CsvWriter buffer_;
  bool hasHeader_;
  std::ostream& out_;
};

}  // namespace state::cmd::state::stateless
