// The error value of the GraphQL block resolver; the tool serves no GraphQL.
#pragma once

#include "common/errors/error.h"

namespace state::graphql {

inline constexpr common::errors::FixedError errBlockInvariant{
    "block objects must be instantiated with at least one of num or hash"};

}  // namespace state::graphql
