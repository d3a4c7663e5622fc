/*
 * Builds the downloader's named meters and timers once and hands them out by reference. Init must
 * run before metricSet, which dereferences the shared pointer without a test.
 */
#include "eth/downloader/downloader.h"

namespace state::eth::downloader {

namespace {
// Never destroyed: metrics may be read until exit.
const Metrics* made = nullptr;
}  // namespace

const Metrics& metricSet() { return *made; }

void Init() {
  // A repeated call stops here, so no name is registered twice and references handed out earlier
  // still refer to the current set.
  if (made != nullptr) return;
  auto* m = new Metrics();
  m->headerInMeter = metrics::NewRegisteredMeter("eth/downloader/headers/in");
  m->headerReqTimer = metrics::NewRegisteredTimer("eth/downloader/headers/req");
  m->headerDropMeter = metrics::NewRegisteredMeter("eth/downloader/headers/drop");
  m->headerTimeoutMeter = metrics::NewRegisteredMeter("eth/downloader/headers/timeout");
  m->bodyInMeter = metrics::NewRegisteredMeter("eth/downloader/bodies/in");
  m->bodyReqTimer = metrics::NewRegisteredTimer("eth/downloader/bodies/req");
  m->bodyDropMeter = metrics::NewRegisteredMeter("eth/downloader/bodies/drop");
  m->bodyTimeoutMeter = metrics::NewRegisteredMeter("eth/downloader/bodies/timeout");
  m->receiptInMeter = metrics::NewRegisteredMeter("eth/downloader/receipts/in");
  m->receiptReqTimer = metrics::NewRegisteredTimer("eth/downloader/receipts/req");
  m->receiptDropMeter = metrics::NewRegisteredMeter("eth/downloader/receipts/drop");
  m->receiptTimeoutMeter = metrics::NewRegisteredMeter("eth/downloader/receipts/timeout");
  m->stateInMeter = metrics::NewRegisteredMeter("eth/downloader/states/in");
  m->stateDropMeter = metrics::NewRegisteredMeter("eth/downloader/states/drop");
  // Stored last, after every field is filled, so the pointer never leads to a partly built set.
  made = m;
}

}  // namespace state::eth::downloader
