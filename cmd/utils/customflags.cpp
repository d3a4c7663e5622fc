/*
 * Turns the text of directory and big-integer flags into values and ties the flags to CLI11.
 * Applying a flag registers its names with a callback that runs Set on the text given. A directory
 * flag parses into a copy that the caller reads through the returned pointer, while a big-integer
 * flag writes to the integer it shares with its owner. Help lines are built from the same
 * comma-separated name lists.
 */
#include "cmd/utils/customflags.h"

#include <cstdlib>

#include "common/math/big.h"
#include "internal/debug/expand_home.h"
#include "node/defaults.h"

namespace state::cmd::utils {

namespace {

bool NameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An unset variable and an empty one look the same to the caller: both expand to nothing.
std::string Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v == nullptr ? std::string() : std::string(v);
}

// Replaces $NAME and ${NAME} in one pass; a "$" inside a variable's value is not expanded again.
// With D=/data, "$D/x" and "${D}/x" both give "/data/x".
std::string ExpandEnv(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '$' || i + 1 == s.size()) {
      out += s[i++];
      continue;
    }
    if (s[i + 1] == '{') {
      size_t close = s.find('}', i + 2);
      if (close == std::string_view::npos || close == i + 2) {  // unclosed or "${}"
        // Only the "$" is copied here; what follows goes through the loop as ordinary text, so
        // "${D" comes out unchanged.
        out += s[i++];
        continue;
      }
      out += Getenv(std::string(s.substr(i + 2, close - i - 2)));
      i = close + 1;
      continue;
    }
    size_t j = i + 1;
    while (j < s.size() && NameChar(s[j])) ++j;
    if (j == i + 1) {
      out += s[i++];
      continue;
    }
    out += Getenv(std::string(s.substr(i + 1, j - i - 1)));
    i = j;
  }
  return out;
}

}  // namespace

std::string expandPath(std::string_view p) {
  std::string path(p);
  // A lone "~" or "~name/x" stays as it is, and so does the tilde when no home directory is known.
  // Variables are expanded afterwards, so a "~" that comes from one is not replaced.
  if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
    if (std::string home = node::homeDir(); !home.empty()) path = home + path.substr(1);
  }
  return internal::debug::CleanPath(ExpandEnv(path));
}

// Empty parts are passed on too: "a, b," calls fn with "a", "b" and "", and an empty list calls it
// once.
void eachName(std::string_view names, const std::function<void(std::string_view)>& fn) {
  size_t start = 0;
  while (true) {
    size_t comma = names.find(',', start);
    std::string_view part =
        names.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    fn(part);
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

Error DirectoryString::Set(std::string_view text) {
  Value = expandPath(text);
  return Error();
}

// Names "datadir, d" with placeholder "value" begin the line as "--datadir, -d value", then a tab
// and the usage.
std::string helpLine(std::string_view names, std::string_view placeholder, std::string_view usage,
                     std::string_view defaultText) {
  std::string line;
  eachName(names, [&](std::string_view n) {
    if (!line.empty()) line += ", ";
    line += n.size() == 1 ? "-" : "--";
    line += n;
  });
  if (!placeholder.empty()) {
    line += ' ';
    line += placeholder;
  }
  line += '\t';
  line += usage;
  if (!defaultText.empty()) {
    line += " (default: ";
    line += defaultText;
    line += ')';
  }
  return line;
}

namespace {

// Every non-empty name of the list as a CLI11 option name; an empty part has
// no option form and is passed over.
std::string OptionNames(std::string_view names) {
  std::string out;
  eachName(names, [&](std::string_view n) {
    if (n.empty()) return;
    if (!out.empty()) out += ',';
    out += n.size() == 1 ? "-" : "--";
    out += n;
  });
  return out;
}

}  // namespace

std::string DirectoryFlag::String() const {
  // The quotes make the default text non-empty, so even an empty directory is shown, as "".
  return helpLine(Name, "value", Usage, "\"" + Value.Value + "\"");
}

std::shared_ptr<const DirectoryString> DirectoryFlag::Apply(CLI::App& app) const {
  auto copy = std::make_shared<DirectoryFlag>(*this);
  std::string names = OptionNames(Name);
  if (!names.empty()) {
    app.add_option_function<std::string>(
        names, [copy](const std::string& v) { copy->Set(v); }, Usage);
  }
  // Points at the copy's value but shares ownership of the whole copy, so it stays valid after the
  // flag is gone.
  return std::shared_ptr<const DirectoryString>(copy, &copy->Value);
}

std::string bigValue::String() const { return v_ == nullptr ? std::string() : v_->String(); }

Error bigValue::Set(std::string_view text) {
  std::optional<BigInt> parsed = common::math::ParseBig256(text);
  // Returns before the assignment, so text that does not parse leaves the old value in place.
  if (!parsed) return ErrInvalidIntegerSyntax;
  *v_ = std::move(*parsed);
  return Error();
}

std::string BigFlag::String() const {
  return helpLine(Name, "value", Usage, bigValue(Value.get()).String());
}

void BigFlag::Apply(CLI::App& app) const {
  std::string names = OptionNames(Name);
  if (names.empty()) return;
  std::shared_ptr<BigInt> shared = Value;
  app.add_option_function<std::string>(
      names,
      [shared](const std::string& v) {
        // CLI11 callbacks return nothing, so the error leaves as an exception of CLI11's own type.
        if (Error err = bigValue(shared.get()).Set(v)) throw CLI::ValidationError(fmt::format("{}", err));
      },
      Usage);
}

}  // namespace state::cmd::utils
