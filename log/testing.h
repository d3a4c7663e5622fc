// Test helpers: a fixed clock, a capturing handler and a line-collecting writer.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "log/clock.h"
#include "log/format.h"
#include "log/format_internal.h"
#include "log/handler.h"

namespace state::log::testing {

// 2026-12-24 21:30:05.123 UTC.
inline std::chrono::system_clock::time_point GoldenInstant() {
  using namespace std::chrono;
  return sys_days{year{2026} / 12 / 24} + hours(21) + minutes(30) + seconds(5) + milliseconds(123);
}

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::seconds offset = std::chrono::seconds(0)) : offset_(offset) {}
  std::chrono::system_clock::time_point Now() const override { return GoldenInstant(); }
  std::chrono::seconds UtcOffset(std::chrono::system_clock::time_point) const override {
    return offset_;
  }

 private:
  std::chrono::seconds offset_;
};

// Keeps a copy of every record it is given.
class Capture {
 public:
  HandlerPtr Handler() {
    return FuncHandler([this](Record& r) {
      std::lock_guard<std::mutex> lock(mu_);
      records_.push_back(r);
      return common::errors::Error();
    });
  }
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }
  // Each record's message followed by its context keys, one blank apart:
  // what tests of log texts and keys compare.
  std::vector<std::string> MessagesWithKeys() {
    std::vector<std::string> out;
    for (const auto& r : Records()) {
      std::string line = r.msg;
      for (size_t i = 0; i < r.ctx.size(); i += 2)
        line += " " + std::get<std::string>(r.ctx[i].storage());
      out.push_back(line);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Record> records_;
};

class StringWriter final : public Writer {
 public:
  common::errors::Error Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    out_.append(bytes);
    return {};
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
  }

 private:
  std::mutex mu_;
  std::string out_;
};

// A record at the golden instant in UTC.
inline Record MakeRecord(Lvl lvl, std::string msg, std::vector<LogValue> ctx = {}) {
  Record r;
  r.time = Time{GoldenInstant(), std::chrono::seconds(0)};
  r.lvl = lvl;
  r.msg = std::move(msg);
  r.ctx = std::move(ctx);
  return r;
}

// Process-wide format state back to its start.
inline void ResetFormatState() {
  ResetFieldPadding();
  ResetLocationLength();
  PrintOrigins(false);
}

}  // namespace state::log::testing
