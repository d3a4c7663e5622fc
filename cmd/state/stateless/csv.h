// A CSV writer (comma separator, "\n" line ends) over a byte writer, with a
// 4096-byte buffer in between. A field holding a comma, a quote, a line
// break or a leading blank is quoted, with quotes doubled.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error.h"
#include "common/io/io.h"

namespace state::cmd::state::stateless {

using common::errors::Error;

class CsvWriter {
 public:
  static constexpr size_t kBufSize = 4096;
  // REQUIRES: out outlives the writer.
  explicit CsvWriter(common::io::Writer& out) : out_(out) { buf_.reserve(kBufSize); }

  // Buffers one record; the first failure of the writer beneath is kept and
  // returned from then on.
  Error Write(std::span<const std::string> record);
  // Passes everything buffered on.
  Error Flush();
  // The kept failure, if any.
  const Error& Err() const { return err_; }

 private:
  void Append(std::string_view s);

  common::io::Writer& out_;
  std::string buf_;
  Error err_;
};

}  // namespace state::cmd::state::stateless
