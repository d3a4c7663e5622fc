// Subscription: a consumer's handle on a stream of events.
#pragma once

#include <memory>

#include "common/chan/chan.h"
#include "common/errors/error.h"

namespace state::event {

class Subscription {
 public:
  virtual ~Subscription() = default;
  // A channel that is closed when the subscription ends. Feeds never send an
  // error on it.
  virtual common::chan::RecvOnly<common::errors::Error> Err() = 0;
  // Ends the subscription; only the first call has an effect, later calls
  // return at once (or wait for the first to finish). Thread-safe.
  virtual void Unsubscribe() = 0;
};

using SubscriptionPtr = std::shared_ptr<Subscription>;

}  // namespace state::event
