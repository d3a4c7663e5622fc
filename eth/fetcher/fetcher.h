// The block and transaction fetchers' error value and metrics. The tool
// fetches nothing: the metrics are registered at start-up and stay at zero.
#pragma once

#include <memory>

#include "common/errors/error.h"
#include "metrics/gauge.h"
#include "metrics/meter.h"
#include "metrics/timer.h"

namespace state::eth::fetcher {

inline constexpr common::errors::FixedError errTerminated{"terminated"};

// The metrics, registered in the default registry under
// "eth/fetcher/block/..." and "eth/fetcher/transaction/...": live ones when
// metrics were on before start-up, no-op ones otherwise.
struct Metrics {
  std::shared_ptr<metrics::Meter> blockAnnounceInMeter;
  std::shared_ptr<metrics::Timer> blockAnnounceOutTimer;
  std::shared_ptr<metrics::Meter> blockAnnounceDropMeter;
  std::shared_ptr<metrics::Meter> blockAnnounceDOSMeter;
  std::shared_ptr<metrics::Meter> blockBroadcastInMeter;
  std::shared_ptr<metrics::Timer> blockBroadcastOutTimer;
  std::shared_ptr<metrics::Meter> blockBroadcastDropMeter;
  std::shared_ptr<metrics::Meter> blockBroadcastDOSMeter;
  std::shared_ptr<metrics::Meter> headerFetchMeter;
  std::shared_ptr<metrics::Meter> bodyFetchMeter;
  std::shared_ptr<metrics::Meter> headerFilterInMeter;
  std::shared_ptr<metrics::Meter> headerFilterOutMeter;
  std::shared_ptr<metrics::Meter> bodyFilterInMeter;
  std::shared_ptr<metrics::Meter> bodyFilterOutMeter;
  std::shared_ptr<metrics::Meter> txAnnounceInMeter;
  std::shared_ptr<metrics::Meter> txAnnounceKnownMeter;
  std::shared_ptr<metrics::Meter> txAnnounceUnderpricedMeter;
  std::shared_ptr<metrics::Meter> txAnnounceDOSMeter;
  std::shared_ptr<metrics::Meter> txBroadcastInMeter;
  std::shared_ptr<metrics::Meter> txBroadcastKnownMeter;
  std::shared_ptr<metrics::Meter> txBroadcastUnderpricedMeter;
  std::shared_ptr<metrics::Meter> txBroadcastOtherRejectMeter;
  std::shared_ptr<metrics::Meter> txRequestOutMeter;
  std::shared_ptr<metrics::Meter> txRequestFailMeter;
  std::shared_ptr<metrics::Meter> txRequestDoneMeter;
  std::shared_ptr<metrics::Meter> txRequestTimeoutMeter;
  std::shared_ptr<metrics::Meter> txReplyInMeter;
  std::shared_ptr<metrics::Meter> txReplyKnownMeter;
  std::shared_ptr<metrics::Meter> txReplyUnderpricedMeter;
  std::shared_ptr<metrics::Meter> txReplyOtherRejectMeter;
  std::shared_ptr<metrics::Gauge> txFetcherWaitingPeers;
  std::shared_ptr<metrics::Gauge> txFetcherWaitingHashes;
  std::shared_ptr<metrics::Gauge> txFetcherQueueingPeers;
  std::shared_ptr<metrics::Gauge> txFetcherQueueingHashes;
  std::shared_ptr<metrics::Gauge> txFetcherFetchingPeers;
  std::shared_ptr<metrics::Gauge> txFetcherFetchingHashes;
};

// REQUIRES: Init has run.
const Metrics& metricSet();

// Start-up: makes the block metrics, then the transaction metrics, once.
void Init();

}  // namespace state::eth::fetcher
