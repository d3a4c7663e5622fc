// Records of this package go to the root logger.
#include "metrics/logging.h"

namespace state::metrics::detail {

void LogInfo(std::string_view) {}
void LogWarn(std::string_view, std::string_view, std::string_view) {}

}  // namespace state::metrics::detail
