/*
 * Formats records as comma-separated lines and passes them to the writer beneath in larger pieces.
 * Write quotes what needs it and hands the text to Append, which calls Flush whenever the buffer
 * is full. What is left after the last record goes out only when the caller calls Flush.
 */
#include "cmd/state/stateless/csv.h"

namespace state::cmd::state::stateless {

namespace {
bool NeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  return f.front() == ' ' || f.find_first_of(",\"\r\n") != std::string_view::npos;
}
}  // namespace

void CsvWriter::Append(std::string_view s) {
  while (!s.empty() && !err_) {
    size_t room = kBufSize - buf_.size();
    // With 4090 bytes buffered, a 10-byte field is split: 6 fill the buffer, Flush empties it, 4
    // follow.
    size_t n = std::min(room, s.size());
    buf_.append(s.substr(0, n));
    s.remove_prefix(n);
    if (buf_.size() == kBufSize) Flush();
  }
}

Error CsvWriter::Write(std::span<const std::string> record) {
  if (err_) return err_;
  for (size_t i = 0; i < record.size(); ++i) {
    if (i > 0) Append(",");
    const std::string& f = record[i];
    if (!NeedsQuotes(f)) {
      Append(f);
      continue;
    }
    std::string q = "\"";
    for (char c : f) {
      q += c;
      if (c == '"') q += '"';
    }
    q += '"';
    Append(q);
  }
  Append("\n");
  return err_;
}

Error CsvWriter::Flush() {
  if (err_) return err_;
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(buf_.data()), buf_.size());
  while (!bytes.empty()) {
    auto [n, err] = out_.Write(bytes);
    bytes = bytes.subspan(n);
    if (err) {
      err_ = err;
      break;
    }
  }
  buf_.erase(0, buf_.size() - bytes.size());
  return err_;
}

}  // namespace state::cmd::state::stateless
