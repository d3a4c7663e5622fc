// Preimage counters; see preimage_metrics.h.
#include "common/dbutils/preimage_metrics.h"

#include "metrics/counter.h"

namespace state::common::dbutils {

// Hands out two process-wide counters, each created and registered on first request, which Startup
// forces for both.
const std::shared_ptr<metrics::Counter>& PreimageCounter() {
  // The heap-held pointer is never deleted, so the returned reference stays valid even while
  // static objects are destroyed at exit.
  static const std::shared_ptr<metrics::Counter>* c =
      new std::shared_ptr<metrics::Counter>(metrics::NewRegisteredCounter(kPreimageCounterName));
  return *c;
}

const std::shared_ptr<metrics::Counter>& PreimageHitCounter() {
  static const std::shared_ptr<metrics::Counter>* c =
      new std::shared_ptr<metrics::Counter>(metrics::NewRegisteredCounter(kPreimageHitCounterName));
  return *c;
}

void Startup() {
  PreimageCounter();
  PreimageHitCounter();
}

}  // namespace state::common::dbutils
