// The value formatter, the quoting rule and the pair writer shared by the
// terminal and logfmt formats, with the process-wide column widths.
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "log/format_internal.h"
#include "log/time_text.h"

namespace state::log {

namespace {

// Values become text here, are quoted where needed, and are written as padded pairs. logfmt walks
// the context, AppendValue renders each shown value, and WritePair measures the result and asks
// Widen for the column width. This lock guards the width table, the one piece of shared state. It
// is held for table access alone and not while a value is rendered, so a value whose String() logs
// cannot deadlock on it.
std::shared_mutex fieldPaddingLock;
// Widest value seen per key, at most termCtxMaxPadding; only grows. Never
// destroyed: threads may log while the process exits.
auto& fieldPadding = *new std::map<std::string, int, std::less<>>();

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative and
// count as blanks.
bool NeedsQuotes(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '=' || c == '"'; }
bool NeedsEscape(char c) { return c == '\\' || c == '"' || c == '\n' || c == '\r' || c == '\t'; }

void AppendEscaped(std::string& out, std::string_view s) {
  // Quoting and escaping are decided separately. A text a\b becomes a\\b without quotes, while a=b
  // gets quotes and no escapes.
  bool quote = false, escape = false;
  for (char c : s) {
    quote = quote || NeedsQuotes(c);
    escape = escape || NeedsEscape(c);
  }
  if (!quote && !escape) {
    out.append(s);
    return;
  }
  if (quote) out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.push_back(c);
    }
  }
  if (quote) out.push_back('"');
}

// The value's own text before quoting, for the kinds that are quoted.
void AppendPlain(std::string& out, const LogValue& v, bool terminal);

// Text goes in raw at every depth, because AppendValue quotes the finished result once. Quoting
// here as well would escape nested values twice.
struct PlainVisitor {
  std::string& out;
  bool terminal;
  void operator()(std::monostate) const { out.append("nil"); }
  void operator()(bool b) const { out.append(b ? "true" : "false"); }
  void operator()(int64_t i) const {
    fmt::format_int f(i);
    out.append(f.data(), f.size());
  }
  void operator()(uint64_t u) const {
    fmt::format_int f(u);
    out.append(f.data(), f.size());
  }
  void operator()(double d) const {
    fmt::memory_buffer b;
    // Three decimals are fixed, so 1.25 prints as 1.250.
    fmt::format_to(std::back_inserter(b), "{:.3f}", d);
    out.append(b.data(), b.size());
  }
  void operator()(const std::string& s) const { out.append(s); }
  void operator()(const Time& t) const { AppendTimeText(out, t); }
  void operator()(const common::errors::Error& e) const {
    if (!e) {
      out.append("nil");
    } else {
      out.append(e.Message());
    }
  }
  void operator()(const std::shared_ptr<const StringerBox>& b) const {
    if (!b) {
      out.append("nil");
      return;
    }
    if (terminal) {
      // An empty result falls back to String() below, as does logfmt output, which passes terminal
      // as false.
      if (auto t = b->TerminalString()) {
        out.append(*t);
        return;
      }
    }
    out.append(b->String());
  }
  // The function is not called here; the output just tells whether one is set.
  void operator()(const Lazy& l) const { out.append(l.Fn ? "{Fn:<func>}" : "{Fn:<nil>}"); }
  // Two entries give map[a:1 b:2]. The blank between them means that AppendValue puts the whole
  // map in quotes.
  void operator()(const std::shared_ptr<const Ctx>& m) const {
    out.append("map[");
    bool first = true;
    for (const auto& [k, v] : *m) {
      if (!first) out.push_back(' ');
      first = false;
      out.append(k);
      out.push_back(':');
      AppendPlain(out, v, terminal);
    }
    out.push_back(']');
  }
};

void AppendPlain(std::string& out, const LogValue& v, bool terminal) {
  std::visit(PlainVisitor{out, terminal}, v.storage());
}

void AppendValue(std::string& out, const LogValue& v, bool terminal) {
  const auto& s = v.storage();
  if (std::holds_alternative<std::monostate>(s) || std::holds_alternative<bool>(s) ||
      std::holds_alternative<int64_t>(s) || std::holds_alternative<uint64_t>(s) ||
      std::holds_alternative<double>(s) || std::holds_alternative<Time>(s)) {
    AppendPlain(out, v, terminal);  // never needs quoting
    return;
  }
  // Plain text is escaped straight into out, without the temporary string that the remaining kinds
  // need.
  if (const std::string* text = v.Text()) {
    AppendEscaped(out, *text);
    return;
  }
  std::string plain;  // not shared: a String() of a value may itself log
  AppendPlain(plain, v, terminal);
  AppendEscaped(out, plain);
}

}  // namespace

void AppendColoured(std::string& out, std::string_view text, int colour) {
  if (colour > 0) {
    fmt::format_int n(colour);
    out.append("\x1b[");
    out.append(n.data(), n.size());
    out.push_back('m');
    out.append(text);
    out.append("\x1b[0m");
  } else {
    out.append(text);
  }
}

namespace {

// Returns the width to pad to. The common case, a column that is already wide enough, needs just
// the shared lock. A key not in the table whose value is over the limit yields 0, so it is not
// padded.
int Widen(std::string_view key, int length) {
  int width = 0;
  {
    std::shared_lock<std::shared_mutex> lock(fieldPaddingLock);
    if (auto it = fieldPadding.find(key); it != fieldPadding.end()) width = it->second;
  }
  if (width < length && length <= termCtxMaxPadding) {
    std::unique_lock<std::shared_mutex> lock(fieldPaddingLock);
    // The shared lock was released before this one was taken, so another thread may have added or
    // widened the key. Comparing again keeps a larger width from being overwritten.
    auto [it, inserted] = fieldPadding.try_emplace(std::string(key), length);
    if (!inserted && it->second < length) it->second = length;
    width = it->second;
  }
  return width;
}

}  // namespace

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the top bits 10 and are skipped, so the two bytes of é count
  // once.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string escapeString(std::string_view s) {
  std::string out;
  AppendEscaped(out, s);
  return out;
}

std::string formatLogfmtValue(const LogValue& v, bool terminal) {
  std::string out;
  AppendValue(out, v, terminal);
  return out;
}

void WritePair(std::string& out, std::string_view key, std::string_view value, bool last,
               int colour) {
  // The length is taken from the value alone, so colour codes around the key do not disturb the
  // alignment.
  int length = static_cast<int>(CodePoints(value));
  // Widening comes before the test for the last pair, so a last value still sets the width for
  // later lines.
  int width = Widen(key, length);
  AppendColoured(out, key, colour);
  out.push_back('=');
  out.append(value);
  if (!last && length < width) out.append(static_cast<size_t>(width - length), ' ');
}

void logfmt(std::string& out, const std::vector<LogValue>& ctx, int colour, bool terminal) {
  std::string value;
  for (size_t i = 0; i < ctx.size(); i += 2) {
    if (i > 0) out.push_back(' ');
    value.clear();
    std::string_view key;
    // The key's text is used as it is, with no quoting or escaping.
    if (const std::string* k = ctx[i].Text()) {
      key = *k;
      if (i + 1 < ctx.size())
        AppendValue(value, ctx[i + 1], terminal);
      else
        value.append("nil");
    } else {
      // The offending key is more telling than the value it displaced.
      key = "LOG15_ERROR";
      AppendValue(value, ctx[i], terminal);
    }
    // This also holds for an odd count: with three entries, the dangling key at index 2 is the
    // last pair.
    WritePair(out, key, value, i + 2 >= ctx.size(), colour);
  }
  out.push_back('\n');
}

void ResetFieldPadding() {
  std::unique_lock<std::shared_mutex> lock(fieldPaddingLock);
  fieldPadding.clear();
}

}  // namespace state::log
