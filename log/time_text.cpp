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

// Adds the zone offset before splitting off the day, so the date is the local one. floor rounds
// down for times before 1970 too, which keeps the time of day non-negative. For example, 77405123
// ms gives 21 h, 30 min, 5 s and 123 ms.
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

// Keeps just the last two decimal digits, zero-padded: 5 gives "05".
void Two(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

void AppendTimeText(std::string& out, const Time& t) {
  Civil c = ToCivil(t);
  long off = static_cast<long>(t.utc_offset.count());
  // The sign is taken before labs drops it. An offset of -5400 s then gives 1 h and 90 % 60 = 30
  // min, printed as "-0130".
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  // Two writes two digits, so 2026 goes out as 20 and 26; a year outside this range is printed as
  // a plain number.
  if (c.year >= 0 && c.year <= 9999) {
    Two(out, static_cast<unsigned>(c.year) / 100);
    Two(out, static_cast<unsigned>(c.year) % 100);
  } else {
    out += fmt::format_int(c.year).str();
  }
  out.push_back('-');
  Two(out, c.month);
  out.push_back('-');
  Two(out, c.day);
  out.push_back('T');
  Two(out, c.hour);
  out.push_back(':');
  Two(out, c.minute);
  out.push_back(':');
  Two(out, c.second);
  out.push_back(sign);
  Two(out, static_cast<unsigned>(off / 3600));
  Two(out, static_cast<unsigned>(off / 60 % 60));
}

void AppendTerminalTime(std::string& out, const Time& t) {
  Civil c = ToCivil(t);
  Two(out, c.month);
  out.push_back('-');
  Two(out, c.day);
  out.push_back('|');
  Two(out, c.hour);
  out.push_back(':');
  Two(out, c.minute);
  out.push_back(':');
  Two(out, c.second);
  out.push_back('.');
  // Hundreds first, then the remaining two digits padded, so 7 ms prints as "007".
  out.push_back(static_cast<char>('0' + c.milli / 100));
  Two(out, c.milli % 100);
}

}  // namespace state::log
