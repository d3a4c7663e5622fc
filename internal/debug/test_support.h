// Helpers shared by the diagnostics tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "internal/debug/setup.h"
#include "log/format.h"
#include "log/handler.h"
#include "log/logger.h"

namespace debugtest {

// Collects the records that reach glogger's target as logfmt lines
// (without the time, runs of blanks as one) while it lives; afterwards glogger writes to ostream
// again and the root logger discards.
class GloggerCapture {
 public:
  GloggerCapture() {
    state::internal::debug::Glogger()->SetHandler(
        state::log::FuncHandler([this](state::log::Record& r) {
          std::string line = state::log::LogfmtFormat()->Render(r);
          line.erase(0, line.find(' ') + 1);  // the time changes from run to run
          if (!line.empty() && line.back() == '\n') line.pop_back();
          // The message's padding depends on what was logged before.
          for (size_t at; (at = line.find("  ")) != std::string::npos;) line.erase(at, 1);
          std::lock_guard<std::mutex> lock(mu_);
          lines_.push_back(line);
          return state::common::errors::Error();
        }));
  }
  ~GloggerCapture() {
    state::log::Root().SetHandler(state::log::DiscardHandler());
    state::internal::debug::Glogger()->SetHandler(state::internal::debug::Ostream());
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace debugtest
