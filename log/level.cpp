// Names of the log levels.
#include "log/level.h"

#include "common/errors/panic.h"

namespace state::log {

namespace {
// Turns a level into its name by using its number as a table index, after a range check, so both
// tables must keep the enum's order: 3 gives "info" and "INFO ".
constexpr std::string_view kShort[] = {"crit", "eror", "warn", "info", "dbug", "trce"};
constexpr std::string_view kAligned[] = {"CRIT ", "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

int Checked(Lvl l) {
  int i = static_cast<int>(l);
  if (i < LvlCrit || i > LvlTrace) common::errors::Fatal("bad level");
  return i;
}
}  // namespace

std::string_view String(Lvl l) { return kShort[Checked(l)]; }

std::string_view AlignedString(Lvl l) { return kAligned[Checked(l)]; }

}  // namespace state::log
