// The replay's output stream: a progress line is written without a line end,
// so that the next one, after a carriage return, rewrites it in place on a
// terminal; anything else written after it first ends it with a newline, so
// that no line runs into it.
#pragma once

#include <ostream>
#include <streambuf>

namespace state::cmd::state::stateless {

// Unbuffered: every write goes straight to the wrapped stream.
// Thread-compatible, like the stream it wraps.
class ProgressLineBuf final : public std::streambuf {
 public:
  // REQUIRES: out outlives the buffer.
  explicit ProgressLineBuf(std::ostream& out) : out_(out) {}

  // What was written last is a progress line, still open.
  void Opened() { open_ = true; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    before(ch);
    out_.put(ch);
    return out_ ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= 0) return 0;
    before(s[0]);
    out_.write(s, n);
    return out_ ? n : 0;
  }
  int sync() override { return out_.flush() ? 0 : -1; }

 private:
  // A carriage return starts the next progress line over the open one; a
  // newline ends it already.
  void before(char first) {
    if (!open_) return;
    open_ = false;
    if (first != '\n' && first != '\r') out_.put('\n');
  }

  std::ostream& out_;
  bool open_ = false;
};

}  // namespace state::cmd::state::stateless
