// A CSV reader over a byte stream, built on libcsv in strict mode with the
// comma as separator. Quoting follows RFC 4180: a field may be quoted, a
// doubled quote inside quotes stands for one quote, and a quote anywhere else
// (inside an unquoted field, or after a closing quote but before the next
// separator) is a parse error, as is a quoted field still open at the end of
// the input. Blanks belong to their field; empty lines are skipped; CR, LF
// and CRLF all end a record.
//
// Thread-compatible: one user at a time per object.
#pragma once

#include <csv.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/errors/error.h"
#include "common/io/io.h"

namespace state::cmd::state::chart {

using common::errors::Error;

class CsvReader {
 public:
  // REQUIRES: in outlives the reader.
  explicit CsvReader(common::io::Reader& in);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Puts the next whole record into record (its size is the field count).
  // At the end of the input: common::io::ErrEOF and an empty record. On a
  // parse error or a failure of the stream beneath: that error, with the
  // fields of the broken record completed before it in record; every later
  // call returns the same error.
  Error Read(std::vector<std::string>& record);

 private:
  static void OnField(void* data, size_t len, void* self);
  static void OnRecordEnd(int terminator, void* self);
  // Parses more input until a record is ready, the input ends or fails.
  void Fill();
  void Fail(Error err);

  common::io::Reader& in_;
  csv_parser parser_;
  std::vector<uint8_t> chunk_;
  std::vector<std::string> current_;
  std::deque<std::vector<std::string>> ready_;
  // Where the parser stands, for error messages: the line of the next byte
  // it is handed, and the records it has completed.
  uint64_t line_ = 1;
  uint64_t records_ = 0;
  bool done_ = false;
  Error err_;
};

}  // namespace state::cmd::state::chart
