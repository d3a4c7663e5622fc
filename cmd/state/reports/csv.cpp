// Buffered CSV files, the sorter and the growth rows.
#include "cmd/state/reports/csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace state::cmd::state::reports {

using common::errors::Errorf;

// An existing file is emptied, so a rerun replaces its rows. On failure the pointer is null and
// only the error counts.
std::pair<std::unique_ptr<CsvFile>, Error> CsvFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {nullptr, Errorf("open {}: {}", path, std::strerror(errno))};
  return {std::unique_ptr<CsvFile>(new CsvFile(fd, path)), Error()};
}

CsvFile::~CsvFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because write may take fewer bytes than asked. The first error stays in err_ and the
// buffer is emptied either way.
Error CsvFile::Flush() {
  size_t done = 0;
  while (!err_ && done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err_ = Errorf("write {}: {}", path_, std::strerror(errno));
    else done += static_cast<size_t>(n);
  }
  buf_.clear();
  return err_;
}

// Text is only buffered here, so a disk error may show at a later Write or not before Close.
Error CsvFile::Write(std::string_view s) {
  if (err_) return err_;
  if (buf_.size() + s.size() > kBufSize) {
    if (Error err = Flush()) return err;
  }
  buf_.append(s);
  return Error();
}

Error CsvFile::Close() {
  Flush();
  if (::close(fd_) != 0 && !err_) err_ = Errorf("close {}: {}", path_, std::strerror(errno));
  // Keeps the destructor from closing the descriptor a second time.
  fd_ = -1;
  return err_;
}

TimeSorterInt::TimeSorterInt(size_t n) {
  timestamps.reserve(n);
  values.reserve(n);
}

void TimeSorterInt::Add(uint64_t timestamp, int64_t value) {
  timestamps.push_back(timestamp);
  values.push_back(value);
  ++length;
}

void TimeSorterInt::Swap(int i, int j) {
  std::swap(timestamps[i], timestamps[j]);
  std::swap(values[i], values[j]);
}

void TimeSorterInt::Sort() {
  // Sorting pairs is faster than swapping through two arrays.
  std::vector<std::pair<uint64_t, int64_t>> rows(static_cast<size_t>(length));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = {timestamps[i], values[i]};
  // Compares timestamps only; rows with equal ones may end up in any order.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < rows.size(); ++i) std::tie(timestamps[i], values[i]) = rows[i];
}

// The third column is a running total in the order given, so rows must be sorted beforehand:
// values 5, -2, 4 give totals 5, 3, 7.
void WriteGrowth(const std::string& path, const TimeSorterInt& rows) {
  auto [f, err] = CsvFile::Create(path);
  if (err) Stop(err.Message());
  int64_t total = 0;
  char line[80];
  for (int i = 0; i < rows.Len(); ++i) {
    total += rows.values[i];
    // Three numbers of at most 20 characters and 5 of punctuation make 65, so a row is never cut
    // and end.size is its true length.
    auto end = fmt::format_to_n(line, sizeof line, "{}, {}, {}\n", rows.timestamps[i], rows.values[i], total);
    if (Error werr = f->Write(std::string_view(line, end.size))) Stop(werr.Message());
  }
  if (Error cerr = f->Close()) Stop(cerr.Message());
}

}  // namespace state::cmd::state::reports
