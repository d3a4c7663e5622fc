// Binding of the diagnostics flags to CLI11 options.
#include "internal/debug/cli.h"

#include "common/errors/panic.h"

namespace state::internal::debug {

void AddFlags(CLI::App& app, FlagValues& values) {
  app.fallthrough();
  for (const Flag& f : Flags) {
    FlagValue* cell = values.Cell(f.Name);
    // Equal kinds are what let the string branch below read f.Value with std::get, which throws on
    // any other alternative.
    if (cell == nullptr || cell->index() != f.Value.index()) {
      common::errors::Fatalf("flag set lacks the {} flag {}", KindName(f.Value), f.Name);
    }
    const std::string name = "--" + f.Name;
    if (auto* b = std::get_if<bool>(cell)) {
      app.add_flag(name, *b, f.Usage);
    } else if (auto* i = std::get_if<int64_t>(cell)) {
      // The default shown in the help is the cell's current value, not f.Value.
      app.add_option(name, *i, f.Usage)->capture_default_str();
    } else {
      auto* opt = app.add_option(name, std::get<std::string>(*cell), f.Usage);
      // An empty default in f.Value leaves the help without one.
      if (!std::get<std::string>(f.Value).empty()) opt->capture_default_str();
    }
  }
}

}  // namespace state::internal::debug
