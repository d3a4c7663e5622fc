// An elastic-tabstop writer: text cells ended by '\t' are padded so that the
// cells of one column line up across adjacent lines. A column block is a run
// of consecutive lines that all have a cell in that column; its width is the
// widest cell plus the padding, at least the minimum width. The text after a
// line's last tab is not a cell and is written as it stands.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace state::cmd::utils {

class TabWriter {
 public:
  // Widths count UTF-8 characters. tabwidth matters only when padchar is '\t'.
  TabWriter(std::ostream& out, size_t minwidth, size_t tabwidth, size_t padding, char padchar)
      : out_(out), minwidth_(minwidth), tabwidth_(tabwidth), padding_(padding), padchar_(padchar) {}

  void Write(std::string_view text) { buf_ += text; }
  // Formats and writes everything written so far.
  void Flush();

 private:
  struct Cell {
    std::string_view text;
    size_t width;
  };
  void Format(size_t line0, size_t line1);
  void WriteLines(size_t line0, size_t line1);
  void Pad(size_t textw, size_t cellw);

  std::ostream& out_;
  size_t minwidth_, tabwidth_, padding_;
  char padchar_;
  std::string buf_;
  std::vector<std::vector<Cell>> lines_;
  std::vector<size_t> widths_;
  bool endsWithNewline_ = false;
};

}  // namespace state::cmd::utils
