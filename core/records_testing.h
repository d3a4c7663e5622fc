// Test support: the log records written while a Records object lives.
#pragma once

#include <string>
#include <vector>

#include "log/format_internal.h"
#include "log/handler.h"
#include "log/logger.h"
#include "log/testing.h"

namespace state::core::testing {

// Points the root logger at a capture while it lives.
class Records {
 public:
  Records() { log::Root().SetHandler(capture_.Handler()); }
  ~Records() { log::Root().SetHandler(log::DiscardHandler()); }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  // "msg key=value ..." of each record at atMost or more severe.
  std::vector<std::string> Pairs(log::Lvl atMost = log::LvlTrace) {
    std::vector<std::string> out;
    for (const auto& r : capture_.Records()) {
      if (r.lvl > atMost) continue;
      std::string line = r.msg;
      for (size_t i = 0; i + 1 < r.ctx.size(); i += 2)
        line += " " + std::get<std::string>(r.ctx[i].storage()) + "=" +
                log::formatLogfmtValue(r.ctx[i + 1], false);
      out.push_back(line);
    }
    return out;
  }
  // "msg key key ..." of each record.
  std::vector<std::string> Lines() { return capture_.MessagesWithKeys(); }

 private:
  log::testing::Capture capture_;
};

}  // namespace state::core::testing
