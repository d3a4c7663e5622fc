// Log levels: a smaller value is more severe.
#pragma once

#include <string_view>

namespace state::log {

// A signed level. Values outside LvlCrit..LvlTrace can be formed (a cast from an
// integer) but are rejected by the name functions below.
enum Lvl : int {
  LvlCrit = 0,
  LvlError = 1,
  LvlWarn = 2,
  LvlInfo = 3,
  LvlDebug = 4,
  LvlTrace = 5,
};

// The 4-character name ("crit", "eror", "warn", "info", "dbug", "trce").
// A level outside 0..5 is a broken invariant: Fatal("bad level").
std::string_view String(Lvl l);

// The 5-character name, blank-padded ("CRIT ", "ERROR", "WARN ", "INFO ", "DEBUG",
// "TRACE"). A level outside 0..5: Fatal("bad level").
std::string_view AlignedString(Lvl l);

}  // namespace state::log
