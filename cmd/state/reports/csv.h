// The reporters' CSV files and the sorting of their rows.
//
// The files are plain lines as the reporters format them ("12, 3, 40\n"),
// not CSV records: a field's leading blank stays unquoted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/state/reports/progress.h"

namespace state::cmd::state::reports {

// A file created or truncated with mode 0666 (before the umask), written
// through a 4096-byte buffer.
class CsvFile {
 public:
  static constexpr size_t kBufSize = 4096;

  // Creating the file fails with the system's error text.
  static std::pair<std::unique_ptr<CsvFile>, Error> Create(const std::string& path);
  // Closes the descriptor; what was not flushed is lost.
  ~CsvFile();
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  // Buffers s; the first failure of a write beneath is kept and returned
  // from then on.
  Error Write(std::string_view s);
  // Flushes and closes; the kept failure, or that of the last write or close.
  Error Close();

 private:
  CsvFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buf_.reserve(kBufSize); }
  Error Flush();

  int fd_;
  std::string path_;
  std::string buf_;
  Error err_;
};

// Timestamps and values sorted together by ascending timestamp.
struct TimeSorterInt {
  int length = 0;
  std::vector<uint64_t> timestamps;
  std::vector<int64_t> values;

  // A sorter with room for n entries, none yet.
  explicit TimeSorterInt(size_t n = 0);
  void Add(uint64_t timestamp, int64_t value);

  int Len() const { return length; }
  bool Less(int i, int j) const { return timestamps[i] < timestamps[j]; }
  void Swap(int i, int j);
  void Sort();
};

// Writes the sorted rows to path as "%d, %d, %d\n": block, net creations at
// that block, running total up to and including it. Any failure of the file
// is a FatalStop.
void WriteGrowth(const std::string& path, const TimeSorterInt& rows);

}  // namespace state::cmd::state::reports
