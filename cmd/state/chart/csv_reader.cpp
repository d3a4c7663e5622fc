/*
 * Feeds chunks of a byte stream to libcsv and queues the records it completes, since one chunk may
 * hold many records or only a part of one. libcsv calls OnField and OnRecordEnd with the reader as
 * context: fields gather in current_ and move to ready_ when their record ends. Read empties the
 * queue before it reports the end or the stored error.
 */
#include "cmd/state/chart/csv_reader.h"

#include <algorithm>

namespace state::cmd::state::chart {

using common::errors::Errorf;

namespace {

constexpr size_t kChunkSize = 64 * 1024;
// A stream that keeps handing out nothing is given up after this many reads.
constexpr int kMaxEmptyReads = 100;

// Blanks are part of a field.
int NoBlank(unsigned char) { return 0; }

}  // namespace

CsvReader::CsvReader(common::io::Reader& in) : in_(in), chunk_(kChunkSize) {
  if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    Fail(Errorf("csv: the parser cannot be set up"));
    return;
  }
  csv_set_delim(&parser_, CSV_COMMA);
  csv_set_quote(&parser_, CSV_QUOTE);
  csv_set_space_func(&parser_, NoBlank);
}

CsvReader::~CsvReader() { csv_free(&parser_); }

void CsvReader::OnField(void* data, size_t len, void* self) {
  auto* r = static_cast<CsvReader*>(self);
  if (data == nullptr) {
    r->current_.emplace_back();
  } else {
    r->current_.emplace_back(static_cast<const char*>(data), len);
  }
}

void CsvReader::OnRecordEnd(int, void* self) {
  auto* r = static_cast<CsvReader*>(self);
  r->ready_.push_back(std::move(r->current_));
  // A moved-from vector has no guaranteed content, so it is emptied before the next record's
  // fields arrive.
  r->current_.clear();
  ++r->records_;
}

void CsvReader::Fail(Error err) {
  err_ = std::move(err);
  done_ = true;
}

void CsvReader::Fill() {
  int emptyReads = 0;
  while (ready_.empty() && !done_) {
    auto [n, err] = in_.Read(chunk_);
    if (err == common::io::ErrEOF) {
      done_ = true;
      // Input without a final line end, such as "a,b", gives its last record only here, through
      // the same callbacks.
      if (csv_fini(&parser_, OnField, OnRecordEnd, this) != 0) {
        Fail(Errorf("csv: record {}: a quoted field is still open at the end of the input",
                    records_ + 1));
      }
      return;
    }
    if (err) return Fail(err);
    if (n == 0) {
      if (++emptyReads == kMaxEmptyReads) Fail(Errorf("csv: the input stopped giving bytes"));
      continue;
    }
    emptyReads = 0;
    const size_t parsed = csv_parse(&parser_, chunk_.data(), n, OnField, OnRecordEnd, this);
    line_ += static_cast<uint64_t>(std::count(chunk_.begin(), chunk_.begin() + parsed, '\n'));
    if (parsed == n) continue;
    const int code = csv_error(&parser_);
    if (code == CSV_EPARSE) {
      Fail(
          Errorf("csv: line {}: a quote inside an unquoted field or after a closing quote", line_));
    } else {
      Fail(Errorf("csv: line {}: {}", line_, csv_strerror(code)));
    }
  }
}

Error CsvReader::Read(std::vector<std::string>& record) {
  Fill();
  if (!ready_.empty()) {
    record = std::move(ready_.front());
    ready_.pop_front();
    return Error();
  }
  if (err_) {
    // This copies rather than moves, so later calls return the same fields along with the same
    // error.
    record = current_;
    return err_;
  }
  record.clear();
  return common::io::ErrEOF;
}

}  // namespace state::cmd::state::chart
