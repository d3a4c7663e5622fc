/*
 * Builds the subscription's JSON form with nlohmann::json, which quotes and escapes.
 */
#include "rpc/subscription.h"

#include <nlohmann/json.hpp>

namespace state::rpc {

std::pair<std::string, Error> Subscription::MarshalJSON() const {
  return {nlohmann::json(ID).dump(), Error()};
}

}  // namespace state::rpc
