// The chain downloader's error values and metrics. The tool downloads
// nothing: the metrics are registered at start-up and stay at zero.
#pragma once

#include <memory>

#include "common/errors/error.h"
#include "metrics/meter.h"
#include "metrics/timer.h"

namespace state::eth::downloader {

using common::errors::FixedError;

inline constexpr FixedError errBusy{"busy"};
inline constexpr FixedError errUnknownPeer{"peer is unknown or unhealthy"};
inline constexpr FixedError errBadPeer{"action from bad peer ignored"};
inline constexpr FixedError errStallingPeer{"peer is stalling"};
inline constexpr FixedError errUnsyncedPeer{"unsynced peer"};
inline constexpr FixedError errNoPeers{"no peers to keep download active"};
inline constexpr FixedError errTimeout{"timeout"};
inline constexpr FixedError errEmptyHeaderSet{"empty header set by peer"};
inline constexpr FixedError errPeersUnavailable{"no peers available or all tried for download"};
inline constexpr FixedError errInvalidAncestor{"retrieved ancestor is invalid"};
inline constexpr FixedError errInvalidChain{"retrieved hash chain is invalid"};
inline constexpr FixedError errInvalidBody{"retrieved block body is invalid"};
inline constexpr FixedError errInvalidReceipt{"retrieved receipt is invalid"};
inline constexpr FixedError errCancelStateFetch{"state data download canceled (requested)"};
inline constexpr FixedError errCancelContentProcessing{"content processing canceled (requested)"};
inline constexpr FixedError errCanceled{"syncing canceled (requested)"};
inline constexpr FixedError errNoSyncActive{"no sync active"};
inline constexpr FixedError errTooOld{
    "peer doesn't speak recent enough protocol version (need version >= 62)"};

// The metrics, registered in the default registry under
// "eth/downloader/...": live ones when metrics were on before start-up, no-op
// ones otherwise.
struct Metrics {
  std::shared_ptr<metrics::Meter> headerInMeter;
  std::shared_ptr<metrics::Timer> headerReqTimer;
  std::shared_ptr<metrics::Meter> headerDropMeter;
  std::shared_ptr<metrics::Meter> headerTimeoutMeter;
  std::shared_ptr<metrics::Meter> bodyInMeter;
  std::shared_ptr<metrics::Timer> bodyReqTimer;
  std::shared_ptr<metrics::Meter> bodyDropMeter;
  std::shared_ptr<metrics::Meter> bodyTimeoutMeter;
  std::shared_ptr<metrics::Meter> receiptInMeter;
  std::shared_ptr<metrics::Timer> receiptReqTimer;
  std::shared_ptr<metrics::Meter> receiptDropMeter;
  std::shared_ptr<metrics::Meter> receiptTimeoutMeter;
  std::shared_ptr<metrics::Meter> stateInMeter;
  std::shared_ptr<metrics::Meter> stateDropMeter;
};

inline constexpr FixedError errAlreadyFetching{"already fetching blocks from peer"};
inline constexpr FixedError errAlreadyRegistered{"peer is already registered"};
inline constexpr FixedError errNotRegistered{"peer is not registered"};
inline constexpr FixedError errNoFetchesPending{"no fetches pending"};
inline constexpr FixedError errStaleDelivery{"stale delivery"};

// REQUIRES: Init has run.
const Metrics& metricSet();

// Start-up: makes the metrics, once. The sync mode and the error values are
// constants.
void Init();

}  // namespace state::eth::downloader
