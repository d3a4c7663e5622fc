// Civil-time rendering of record times without the C library's zone state.
#include "log/time_text.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

namespace state::log {

namespace {

struct Civil {
  int year;
  unsigned month, day, hour, minute, second, milli;
};

Civil ToCivil(const Time& t) {
  using namespace std::chrono;
  auto local = t.at + t.utc_offset;
  auto day = floor<days>(local);
  year_month_day ymd{day};
  auto ms = floor<milliseconds>(local - day).count();
  return Civil{static_cast<int>(ymd.year()),           static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),       static_cast<unsigned>(ms / 3600000),
               static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
               static_cast<unsigned>(ms % 1000)};
}

}  // namespace

void AppendTimeText(std::string& out, const Time& t) {
  Civil c = ToCivil(t);
  long off = static_cast<long>(t.utc_offset.count());
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{:02d}{:02d}",
                 c.year, c.month, c.day, c.hour, c.minute, c.second, sign, off / 3600,
                 off / 60 % 60);
}

void AppendTerminalTime(std::string& out, const Time& t) {
  Civil c = ToCivil(t);
  fmt::format_to(std::back_inserter(out), "{:02d}-{:02d}|{:02d}:{:02d}:{:02d}.{:03d}", c.month,
                 c.day, c.hour, c.minute, c.second, c.milli);
}

}  // namespace state::log
