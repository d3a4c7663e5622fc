// The one place where this package writes log records.
#pragma once

#include <string_view>

namespace state::metrics::detail {

// A record at Info with no pairs.
void LogInfo(std::string_view msg);
// A record at Warn with one key/value pair.
void LogWarn(std::string_view msg, std::string_view key, std::string_view value);

}  // namespace state::metrics::detail
