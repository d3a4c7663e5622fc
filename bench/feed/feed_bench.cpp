// Cost of a feed's Send to 1, 4 and 16 buffered subscribers against the
// bound of sending the same value straight into the same channels. Both
// drain the channels the same way when they fill. Each case reports
// allocations per Send from the counting allocator.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "event/feed.h"
#include "testutil/alloc_counter.h"

namespace {

using state::common::chan::Chan;
using state::common::chan::Status;

constexpr size_t kCapacity = 256;

struct Subscribers {
  explicit Subscribers(int n) {
    for (int i = 0; i < n; ++i) chans.push_back(std::make_unique<Chan<uint64_t>>(kCapacity));
  }
  void Drain() {
    uint64_t v;
    for (auto& ch : chans) {
      while (ch->TryRecv(&v) == Status::kOk) benchmark::DoNotOptimize(v);
    }
  }
  std::vector<std::unique_ptr<Chan<uint64_t>>> chans;
};

template <class F>
void Measure(benchmark::State& st, Subscribers& subs, F&& send) {
  uint64_t allocs = 0;
  size_t pending = 0;
  for (auto _ : st) {
    uint64_t before = state::testutil::Allocations();
    send();
    allocs += state::testutil::Allocations() - before;
    if (++pending == kCapacity) {
      subs.Drain();
      pending = 0;
    }
  }
  st.counters["allocs_per_send"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(st.iterations()));
}

void BM_FeedSend(benchmark::State& st) {
  Subscribers subs(static_cast<int>(st.range(0)));
  state::event::Feed<uint64_t> feed;
  std::vector<state::event::SubscriptionPtr> handles;
  for (auto& ch : subs.chans) handles.push_back(feed.Subscribe(ch.get()));
  feed.Send(0);  // takes the subscriptions over: the set is stable from here
  subs.Drain();
  uint64_t v = 1;
  Measure(st, subs, [&] { benchmark::DoNotOptimize(feed.Send(v++)); });
  for (auto& h : handles) h->Unsubscribe();
}

void BM_FeedSend_peer(benchmark::State& st) {
  Subscribers subs(static_cast<int>(st.range(0)));
  uint64_t v = 1;
  Measure(st, subs, [&] {
    int n = 0;
    for (auto& ch : subs.chans) n += ch->TrySend(v) == Status::kOk;
    ++v;
    benchmark::DoNotOptimize(n);
  });
}

BENCHMARK(BM_FeedSend)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_FeedSend_peer)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
