// nlohmann-json bridge of the hex readers.
#include "common/hexutil/json.h"

#include <nlohmann/json.hpp>

namespace state::common::hexutil {

// A returned Error() tests as false, so callers check the error before using the text; an empty
// JSON string succeeds with empty text.
std::pair<std::string_view, Error> JSONStringText(const nlohmann::json& j, std::string_view type) {
  if (!j.is_string()) return {{}, NonStringError(type)};
  return {j.get_ref<const std::string&>(), Error()};
}

void ThrowIfError(const Error& err) {
  if (err) throw JSONError(err);
}

}  // namespace state::common::hexutil
