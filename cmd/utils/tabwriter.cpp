/*
 * Collects text and, on Flush, cuts it into lines and cells and pads the cells into columns.
 * Format recurses one column per level and keeps the widths of the enclosing columns on the stack
 * widths_, which WriteLines reads when it emits a run of lines. The cells are views into buf_, so
 * buf_ must not change until the lines are written.
 */
#include "cmd/utils/tabwriter.h"

namespace state::cmd::utils {

namespace {
size_t CharCount(std::string_view s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes of "é" count
  // as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

void TabWriter::Flush() {
  lines_.clear();
  std::string_view text = buf_;
  endsWithNewline_ = !text.empty() && text.back() == '\n';
  if (endsWithNewline_) text.remove_suffix(1);
  // Tests buf_ and not text: for a lone "\n" text is now empty, yet one empty line must still be
  // written.
  if (!buf_.empty()) {
    size_t start = 0;
    while (true) {
      size_t nl = text.find('\n', start);
      std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
      std::vector<Cell> cells;
      size_t c = 0;
      while (true) {
        size_t tab = line.find('\t', c);
        std::string_view cell = line.substr(c, tab == std::string_view::npos ? tab : tab - c);
        cells.push_back({cell, CharCount(cell)});
        if (tab == std::string_view::npos) break;
        c = tab + 1;
      }
      lines_.push_back(std::move(cells));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  widths_.clear();
  Format(0, lines_.size());
  out_.flush();
  buf_.clear();
  lines_.clear();
}

// With minimum 0 and padding 1, the cells "a" and "aaa" give the width max(0, 1 + 1, 3 + 1) = 4,
// so "a" gets three fill characters and "aaa" one.
void TabWriter::Format(size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t cur = line0; cur < line1; ++cur) {
    // The last piece of a line is not a cell, hence the + 1.
    if (column + 1 >= lines_[cur].size()) continue;
    // This line has a cell in the column: the block runs from here.
    WriteLines(line0, cur);
    line0 = cur;
    size_t width = minwidth_;
    for (; cur < line1; ++cur) {
      if (column + 1 >= lines_[cur].size()) break;
      width = std::max(width, lines_[cur][column].width + padding_);
    }
    widths_.push_back(width);
    Format(line0, cur);
    widths_.pop_back();
    line0 = cur;  // the line that ended the block has no cell here: the loop steps past it
  }
  WriteLines(line0, line1);
}

void TabWriter::Pad(size_t textw, size_t cellw) {
  if (padchar_ == '\t') {
    // Tabs only ever reach a multiple of the tab width.
    size_t tabs = tabwidth_ == 0 ? 0 : (cellw - textw + tabwidth_ - 1) / tabwidth_;
    out_ << std::string(tabs, '\t');
    return;
  }
  // Cannot wrap below zero: the width was taken over a block that contains this line, so it is at
  // least textw plus the padding.
  out_ << std::string(cellw - textw, padchar_);
}

void TabWriter::WriteLines(size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const std::vector<Cell>& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      out_ << line[j].text;
      if (j < widths_.size() && j + 1 < line.size()) Pad(line[j].width, widths_[j]);
    }
    if (i + 1 < lines_.size() || endsWithNewline_) out_ << '\n';
  }
}

}  // namespace state::cmd::utils
