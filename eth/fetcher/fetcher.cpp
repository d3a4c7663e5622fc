/*
 * Builds the fetchers' metric set once and hands out a reference to it. Init registers each meter,
 * timer and gauge under its path, then publishes the finished set through one file-level pointer,
 * which metricSet dereferences. Init must therefore run before the first metricSet call; from then
 * on callers see the set as const, and a later Init changes nothing.
 */
#include "eth/fetcher/fetcher.h"

namespace state::eth::fetcher {

namespace {
// Never destroyed: metrics may be read until exit.
const Metrics* made = nullptr;
}  // namespace

// The pointer is null until Init has finished. Afterwards the set is neither replaced nor freed,
// so a caller may keep the reference.
const Metrics& metricSet() { return *made; }

void Init() {
  // A repeated call ends here, so no path is registered twice and references handed out earlier
  // still name the current set.
  if (made != nullptr) return;
  // Filled through a local pointer because made points to const. A field left out below would stay
  // a null shared_ptr, so a new field in Metrics needs its own line here.
  auto* m = new Metrics();
  m->blockAnnounceInMeter = metrics::NewRegisteredMeter("eth/fetcher/block/announces/in");
  // The two block "out" metrics are timers, unlike the meters around them.
  m->blockAnnounceOutTimer = metrics::NewRegisteredTimer("eth/fetcher/block/announces/out");
  m->blockAnnounceDropMeter = metrics::NewRegisteredMeter("eth/fetcher/block/announces/drop");
  m->blockAnnounceDOSMeter = metrics::NewRegisteredMeter("eth/fetcher/block/announces/dos");
  m->blockBroadcastInMeter = metrics::NewRegisteredMeter("eth/fetcher/block/broadcasts/in");
  m->blockBroadcastOutTimer = metrics::NewRegisteredTimer("eth/fetcher/block/broadcasts/out");
  m->blockBroadcastDropMeter = metrics::NewRegisteredMeter("eth/fetcher/block/broadcasts/drop");
  m->blockBroadcastDOSMeter = metrics::NewRegisteredMeter("eth/fetcher/block/broadcasts/dos");
  // Paths do not always mirror field names: headerFetchMeter is "block/headers" and bodyFetchMeter
  // "block/bodies".
  m->headerFetchMeter = metrics::NewRegisteredMeter("eth/fetcher/block/headers");
  m->bodyFetchMeter = metrics::NewRegisteredMeter("eth/fetcher/block/bodies");
  m->headerFilterInMeter = metrics::NewRegisteredMeter("eth/fetcher/block/filter/headers/in");
  m->headerFilterOutMeter = metrics::NewRegisteredMeter("eth/fetcher/block/filter/headers/out");
  m->bodyFilterInMeter = metrics::NewRegisteredMeter("eth/fetcher/block/filter/bodies/in");
  m->bodyFilterOutMeter = metrics::NewRegisteredMeter("eth/fetcher/block/filter/bodies/out");
  // errTerminated comes here; it is a constant.
  m->txAnnounceInMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/announces/in");
  m->txAnnounceKnownMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/announces/known");
  m->txAnnounceUnderpricedMeter =
      metrics::NewRegisteredMeter("eth/fetcher/transaction/announces/underpriced");
  m->txAnnounceDOSMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/announces/dos");
  m->txBroadcastInMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/broadcasts/in");
  m->txBroadcastKnownMeter =
      metrics::NewRegisteredMeter("eth/fetcher/transaction/broadcasts/known");
  m->txBroadcastUnderpricedMeter =
      metrics::NewRegisteredMeter("eth/fetcher/transaction/broadcasts/underpriced");
  m->txBroadcastOtherRejectMeter =
      metrics::NewRegisteredMeter("eth/fetcher/transaction/broadcasts/otherreject");
  m->txRequestOutMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/request/out");
  m->txRequestFailMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/request/fail");
  m->txRequestDoneMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/request/done");
  m->txRequestTimeoutMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/request/timeout");
  m->txReplyInMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/replies/in");
  m->txReplyKnownMeter = metrics::NewRegisteredMeter("eth/fetcher/transaction/replies/known");
  m->txReplyUnderpricedMeter =
      metrics::NewRegisteredMeter("eth/fetcher/transaction/replies/underpriced");
  m->txReplyOtherRejectMeter =
      metrics::NewRegisteredMeter("eth/fetcher/transaction/replies/otherreject");
  // Gauges from here on, as these hold a current level rather than count events: one for peers and
  // one for hashes in each of the waiting, queueing and fetching stages.
  m->txFetcherWaitingPeers = metrics::NewRegisteredGauge("eth/fetcher/transaction/waiting/peers");
  m->txFetcherWaitingHashes = metrics::NewRegisteredGauge("eth/fetcher/transaction/waiting/hashes");
  m->txFetcherQueueingPeers = metrics::NewRegisteredGauge("eth/fetcher/transaction/queueing/peers");
  m->txFetcherQueueingHashes =
      metrics::NewRegisteredGauge("eth/fetcher/transaction/queueing/hashes");
  m->txFetcherFetchingPeers = metrics::NewRegisteredGauge("eth/fetcher/transaction/fetching/peers");
  m->txFetcherFetchingHashes =
      metrics::NewRegisteredGauge("eth/fetcher/transaction/fetching/hashes");
  // Assigned last, so made is either null or points to a set with all its fields filled.
  made = m;
}

}  // namespace state::eth::fetcher
