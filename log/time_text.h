// Text forms of record times.
#pragma once

#include <string>

#include "log/clock.h"

namespace state::log {

// "2026-12-24T21:30:05+0000": the time in its own zone, offset without a colon.
void AppendTimeText(std::string& out, const Time& t);

// "12-24|21:30:05.123": month, day and time of day with milliseconds.
void AppendTerminalTime(std::string& out, const Time& t);

}  // namespace state::log
