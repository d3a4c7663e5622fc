/*
 * Checks and rewrites the arguments before CLI11 parses them, and words the refusals of unknown
 * flags and commands. PrepareArgs walks the list once, left to right, with a Scope that starts at
 * the root and moves to a subcommand once one is named, so a flag is looked up among those valid
 * at its place. Accepted arguments are collected in a second list that replaces the caller's only
 * if the whole walk succeeds. For a refusal, Closest looks for a known name within a few edits of
 * the unknown word.
 */
#include "cmd/state/commands/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "common/errors/quote.h"

namespace state::cmd::state::commands {

using common::errors::Quote;

namespace {

// std::tolower is undefined for negative values other than EOF, and a plain char may be negative,
// hence the cast.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits between a and b, ignoring letter case: insertions, deletions,
// substitutions and swaps of neighbours.
size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the number of edits between the first i letters of a and the first j of b. Row 0
  // and column 0 compare with an empty word, so they hold plain lengths.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Counts two swapped neighbours as one edit instead of two substitutions, so "hlep" is 1
      // away from "help". The tests on i and j come first to keep the - 2 indexes in range.
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The command line's view of one command: its own flags, then those of the
// root, which every command accepts.
class Scope {
 public:
  Scope(const CLI::App& root, const CLI::App& cmd) : root_(&root), cmd_(&cmd) {}

  const CLI::App& command() const { return *cmd_; }
  std::string path() const {
    return cmd_ == root_ ? root_->get_name() : root_->get_name() + " " + cmd_->get_name();
  }
  const CLI::Option* Long(std::string_view name) const { return find(name, true); }
  const CLI::Option* Short(char c) const { return find(std::string_view(&c, 1), false); }
  // "--name" of every long flag, the command's first.
  std::vector<std::string> LongNames() const {
    std::vector<std::string> out;
    for (const CLI::App* app : apps()) {
      for (const CLI::Option* o : app->get_options()) {
        for (const std::string& n : o->get_lnames()) out.push_back("--" + n);
      }
    }
    return out;
  }
  // Whether arg is a flag of the scope rather than a value ("-1" is a value).
  bool IsFlag(std::string_view arg) const {
    // Two dashes mark a flag even when the name is unknown, so a misspelt flag is not swallowed as
    // the value of the one before it but refused on its own turn.
    if (arg.starts_with("--")) return true;
    if (arg.size() < 2 || arg[0] != '-') return false;
    // Without an '=' find returns npos, and npos - 1 is still far longer than the argument, so
    // substr takes all the rest.
    const std::string_view name = arg.substr(1, arg.find('=') - 1);
    return Long(name) != nullptr || Short(name[0]) != nullptr;
  }
  // The refusal of an unknown flag or an unexpected argument, with a hint.
  std::string Refuse(std::string_view what, std::string_view arg, std::string_view name) const {
    std::string line = fmt::format("{} {} for {}", what, Quote(arg), Quote(path()));
    if (std::string near = Closest(name, LongNames()); !near.empty()) {
      return line + fmt::format(": did you mean {}?", near);
    }
    return line + fmt::format(": see {}", Quote(path() + " --help"));
  }

 private:
  // The order decides lookups: a flag of the command hides one of the root with the same name. At
  // the root the single entry keeps its flags from being listed twice.
  std::vector<const CLI::App*> apps() const {
    if (cmd_ == root_) return {root_};
    return {cmd_, root_};
  }
  const CLI::Option* find(std::string_view name, bool isLong) const {
    for (const CLI::App* app : apps()) {
      for (const CLI::Option* o : app->get_options()) {
        for (const std::string& n : isLong ? o->get_lnames() : o->get_snames()) {
          if (n == name) return o;
        }
      }
    }
    return nullptr;
  }
  // Pointers rather than references, so that PrepareArgs can assign a new Scope over the old one.
  // Both apps must outlive it.
  const CLI::App* root_;
  const CLI::App* cmd_;
};

// CLI11 gives a plain on/off flag a type size of 0.
bool TakesValue(const CLI::Option& o) { return o.get_type_size_max() > 0; }
bool TakesValues(const CLI::Option& o) { return o.get_expected_max() > 1; }

const CLI::App* Subcommand(const CLI::App& root, std::string_view name) {
  // The filter accepts every subcommand; called without one, CLI11 would return only those already
  // parsed.
  for (const CLI::App* sub : root.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

std::string UnknownCommand(const CLI::App& root, std::string_view name) {
  std::vector<std::string> names;
  for (const CLI::App* sub : root.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  // PrepareArgs handles this word itself, so it is added by hand to be suggested for "hlep".
  names.push_back("help");
  std::string line = fmt::format("unknown command {} for {}", Quote(name), Quote(root.get_name()));
  if (std::string near = Closest(name, names); !near.empty()) {
    return line + fmt::format(": did you mean {}?", Quote(near));
  }
  return line + fmt::format(": see {}", Quote(root.get_name() + " --help"));
}

}  // namespace

std::string Closest(std::string_view word, std::span<const std::string> names) {
  // Short words allow fewer edits, or almost any name would be near them. Starting at limit + 1
  // with a strict comparison rejects names beyond the limit, and of equally near names the first
  // wins.
  const size_t limit = word.size() <= 3 ? 1 : word.size() <= 7 ? 2 : 3;
  std::string best;
  size_t bestDistance = limit + 1;
  for (const std::string& n : names) {
    // Leading dashes are left out of the comparison but kept in the result, so a hint can read
    // "--filter".
    std::string_view bare = n;
    while (bare.starts_with('-')) bare.remove_prefix(1);
    const size_t d = Distance(word, bare);
    if (d < bestDistance) {
      best = n;
      bestDistance = d;
    }
  }
  return best;
}

std::string PrepareArgs(const CLI::App& root, std::vector<std::string>& args) {
  Scope scope(root, root);
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      const bool dashes = arg[1] == '-';
      const std::string body = arg.substr(dashes ? 2 : 1);
      const size_t eq = body.find('=');
      const std::string name = body.substr(0, eq);
      // After a single dash, a name of several letters is tried as a long flag first, so
      // "-filter=1" goes on as "--filter=1". If there is none, the first letter is tried as a
      // shorthand, and "-ochart.png" passes unchanged.
      const CLI::Option* opt = dashes || name.size() > 1 ? scope.Long(name) : nullptr;
      bool valueGiven = eq != std::string::npos;
      if (opt != nullptr) {
        out.push_back(dashes ? arg : "--" + body);
      } else if (!dashes && !name.empty() && (opt = scope.Short(name[0])) != nullptr) {
        // "-o", "-ochart.png": a shorthand with its value, if any, attached.
        valueGiven = valueGiven || body.size() > 1;
        out.push_back(arg);
      } else {
        return scope.Refuse("unknown flag", arg, name);
      }
      if (!TakesValue(*opt) || valueGiven) continue;
      // The value follows unless a flag does (the parser reports the gap).
      while (i + 1 < args.size() && args[i + 1] != "--" && !scope.IsFlag(args[i + 1])) {
        // Taking the value here keeps the outer loop from reading it as a command. An option with
        // several values goes on until a flag, "--" or the end.
        out.push_back(args[++i]);
        if (!TakesValues(*opt)) break;
      }
      continue;
    }
    // Once a subcommand is chosen, a bare word that no flag has claimed has no place.
    if (&scope.command() != &root) return scope.Refuse("unexpected argument", arg, arg);
    if (arg == "help") {
      if (i + 1 == args.size()) {
        out.push_back("--help");
      } else if (Subcommand(root, args[i + 1]) != nullptr) {
        // Turns "help name" into "name --help".
        out.insert(out.end(), {args[i + 1], "--help"});
      } else {
        return UnknownCommand(root, args[i + 1]);
      }
      break;
    }
    const CLI::App* sub = Subcommand(root, arg);
    if (sub == nullptr) return UnknownCommand(root, arg);
    scope = Scope(root, *sub);
    out.push_back(arg);
  }
  // Done last because arg refers into args, and so that a refusal leaves the caller's list
  // unchanged.
  args = std::move(out);
  return "";
}

// Must run after the subcommands are added, since the loop reaches only those present at the call.
void AddCommonParts(CLI::App& root, std::string_view version) {
  root.set_version_flag("--version", fmt::format("{} version {}", root.get_name(), version));
  root.footer(fmt::format("Run \"{} help <command>\" for the flags of a command.", root.get_name()));
  for (CLI::App* sub : root.get_subcommands([](CLI::App*) { return true; })) {
    sub->footer(fmt::format("global flags: {} --help", root.get_name()));
  }
}

}  // namespace state::cmd::state::commands
