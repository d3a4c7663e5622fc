// Reading JSON files with line-numbered syntax errors.
#include "common/json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace state::common {

size_t LineOfOffset(std::string_view text, size_t offset) {
  size_t line = 1;
  for (size_t i = 0; i < text.size() && i < offset; ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

namespace {

std::string Reason(int err) { return std::error_code(err, std::generic_category()).message(); }

errors::Error ReadFile(std::string_view path, std::string& text) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Errorf("open {}: {}", path, Reason(errno));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return errors::Errorf("read {}: {}", path, Reason(e));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return errors::Error();
}

}  // namespace

errors::Error ReadJSONFile(std::string_view path, nlohmann::json& out) {
  std::string text;
  if (errors::Error err = ReadFile(path, text)) return err;
  try {
    out = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser counts the offending byte (from 1), so its position is the
    // number of bytes read when the error was found.
    return errors::Errorf("JSON syntax error at {}:{}: {}", path, LineOfOffset(text, e.byte),
                          std::string_view(e.what()));
  } catch (const nlohmann::json::out_of_range& e) {
    // A number past the range of a double (1e999) is the parser's other way out.
    return errors::Errorf("JSON number out of range in {}: {}", path, std::string_view(e.what()));
  }
  return errors::Error();
}

}  // namespace state::common
