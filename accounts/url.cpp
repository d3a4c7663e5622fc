// Wallet URLs: text and JSON forms, parsing and order.
#include "accounts/url.h"

#include "accounts/json_fields.h"

namespace state::accounts {

namespace {

constexpr std::string_view kSeparator = "://";
constexpr size_t kTerminalBytes = 32;

int CompareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  // compare promises only the sign of its result, so it is reduced to -1, 0 or +1, as Cmp
  // requires.
  return (c > 0) - (c < 0);
}

}  // namespace

std::string URL::String() const {
  if (Scheme.empty()) return Path;
  std::string s;
  s.reserve(Scheme.size() + kSeparator.size() + Path.size());
  s.append(Scheme).append(kSeparator).append(Path);
  return s;
}

std::string URL::TerminalString() const {
  std::string s = String();
  if (s.size() <= kTerminalBytes) return s;
  // A text of 33 bytes keeps 31, and the ellipsis takes the place of the last two; in UTF-8 it
  // adds three bytes, so the result is 34 bytes long.
  s.resize(kTerminalBytes - 1);
  s.append("\u2026");
  return s;
}

std::string URL::MarshalJSON() const { return JSONString(String()); }

Error URL::UnmarshalJSON(std::string_view input) {
  auto [text, err] = ReadJSONString(input, "URL");
  if (err) return err;
  // Parsed into a local, so *this changes only once both steps have succeeded.
  auto [url, perr] = parseURL(text);
  if (perr) return perr;
  *this = std::move(url);
  return {};
}

int URL::Cmp(const URL& other) const {
  if (Scheme == other.Scheme) return CompareBytes(Path, other.Path);
  return CompareBytes(Scheme, other.Scheme);
}

std::pair<URL, Error> parseURL(std::string_view url) {
  size_t at = url.find(kSeparator);
  if (at == std::string_view::npos || at == 0 ||
      url.find(kSeparator, at + kSeparator.size()) != std::string_view::npos) {
    return {URL{}, errProtocolSchemeMissing};
  }
  return {URL{std::string(url.substr(0, at)), std::string(url.substr(at + kSeparator.size()))}, {}};
}

}  // namespace state::accounts
