#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "common/chan/chan.h"
#include "testutil/watchdog.h"

namespace state::common::chan {
namespace {

using testutil::Watchdog;

// Three channels of capacity 1 (or 0) in a given state, and a case list over
// them built at run time.
enum ChanState { kEmpty, kHolds, kClosedEmpty, kClosedHolds, kHandOver };
struct Op {
  Dir dir;
  int ch;
};

struct Fixture {
  std::vector<std::unique_ptr<Chan<int>>> chans;
  std::vector<int> values;  // per case: the value to send, or where a receive lands
  std::vector<Case> cases;

  Fixture(std::vector<ChanState> states, std::vector<Op> ops) {
    for (ChanState s : states) {
      chans.push_back(std::make_unique<Chan<int>>(s == kHandOver ? 0 : 1));
      if (s == kHolds || s == kClosedHolds) chans.back()->TrySend(100 + int(chans.size()) - 1);
      if (s == kClosedEmpty || s == kClosedHolds) chans.back()->Close();
    }
    values.resize(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
      values[i] = ops[i].dir == Dir::kSend ? 200 + int(i) : -1;
      Chan<int>& ch = *chans[ops[i].ch];
      cases.push_back(ops[i].dir == Dir::kSend ? SendCase(ch, &values[i])
                                               : RecvCase(ch, &values[i]));
    }
  }
};

TEST(Select, ReportsWhichCaseCompleted) {
  struct Row {
    const char* name;
    std::vector<ChanState> states;
    std::vector<Op> ops;
    int index;
    Status status;
    int value;  // what a receive case got, or -1
  } rows[] = {
      {"the one ready receive",
       {kEmpty, kHolds},
       {{Dir::kRecv, 0}, {Dir::kRecv, 1}},
       1,
       Status::kOk,
       101},
      {"first ready in list order",
       {kHolds, kHolds},
       {{Dir::kRecv, 1}, {Dir::kRecv, 0}},
       0,
       Status::kOk,
       101},
      {"send with room", {kEmpty, kHolds}, {{Dir::kSend, 1}, {Dir::kSend, 0}}, 1, Status::kOk, -1},
      {"full send, empty receive",
       {kHolds, kEmpty},
       {{Dir::kSend, 0}, {Dir::kRecv, 1}},
       -1,
       Status::kNotReady,
       -1},
      {"hand-over without a partner",
       {kHandOver},
       {{Dir::kSend, 0}, {Dir::kRecv, 0}},
       -1,
       Status::kNotReady,
       -1},
      {"closed empty channel",
       {kEmpty, kClosedEmpty},
       {{Dir::kRecv, 0}, {Dir::kRecv, 1}},
       1,
       Status::kClosed,
       -1},
      {"value still buffered after close", {kClosedHolds}, {{Dir::kRecv, 0}}, 0, Status::kOk, 100},
      {"send on closed channel",
       {kHolds, kClosedEmpty},
       {{Dir::kSend, 0}, {Dir::kSend, 1}},
       1,
       Status::kClosed,
       -1},
      {"empty list", {}, {}, -1, Status::kNotReady, -1},
  };
  for (const auto& r : rows) {
    for (bool waiting : {false, true}) {
      if (waiting && r.index < 0) continue;  // would wait forever
      Fixture f(r.states, r.ops);
      SelectResult got = waiting ? Select(f.cases) : TrySelect(f.cases);
      EXPECT_EQ(got.index, r.index) << r.name << (waiting ? " (waiting)" : "");
      EXPECT_EQ(got.status, r.status) << r.name;
      if (r.index >= 0 && r.ops[r.index].dir == Dir::kRecv) {
        EXPECT_EQ(f.values[r.index], r.value) << r.name;
      }
      if (r.index >= 0 && r.ops[r.index].dir == Dir::kSend && r.status == Status::kOk) {
        EXPECT_EQ(f.chans[r.ops[r.index].ch]->Recv(), 200 + r.index) << r.name;
      }
      // Only the reported case happened: every other channel is as it was.
      for (size_t i = 0; i < r.ops.size(); ++i) {
        if (int(i) != r.index && r.ops[i].dir == Dir::kRecv) {
          EXPECT_EQ(f.values[i], -1) << r.name;
        }
      }
    }
  }
}

// A waiting select is completed by a counterpart on any one of its channels,
// and leaves no waiter behind on the others.
TEST(Select, WaitingSelectCompletesOnceAndLeavesNoWaiter) {
  Watchdog dog("waiting select");
  enum Action { kSendOnA, kRecvOnB, kCloseC };
  struct Row {
    const char* name;
    Action action;
    int index;
    Status status;
  } rows[] = {
      {"value arrives on a", kSendOnA, 0, Status::kOk},
      {"b takes the offered value", kRecvOnB, 1, Status::kOk},
      {"c closes", kCloseC, 2, Status::kClosed},
  };
  for (const auto& r : rows) {
    Chan<int> a(0), b(0), c(0);
    int gotA = -1, offer = 5, gotC = -1;
    std::array<Case, 3> cases{RecvCase(a, &gotA), SendCase(b, &offer), RecvCase(c, &gotC)};
    std::thread partner([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      switch (r.action) {
        case kSendOnA:
          EXPECT_TRUE(a.Send(9));
          break;
        case kRecvOnB:
          EXPECT_EQ(b.Recv(), 5);
          break;
        case kCloseC:
          c.Close();
          break;
      }
    });
    SelectResult got = Select(cases);
    partner.join();
    EXPECT_EQ(got.index, r.index) << r.name;
    EXPECT_EQ(got.status, r.status) << r.name;
    if (r.action == kSendOnA) {
      EXPECT_EQ(gotA, 9);
    }
    // A stale waiter would take these.
    EXPECT_EQ(a.TrySend(1), Status::kNotReady) << r.name;
    int out = -1;
    EXPECT_EQ(b.TryRecv(&out), Status::kNotReady) << r.name;
    if (r.action != kCloseC) {
      EXPECT_EQ(c.TrySend(1), Status::kNotReady) << r.name;
    }
  }
}

TEST(Select, EveryChannelCloses) {
  Watchdog dog("select over closing channels");
  Chan<int> a(0), b(2);
  int va = -1, vb = -1;
  std::array<Case, 2> cases{RecvCase(a, &va), RecvCase(b, &vb)};
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b.Close();
    a.Close();
  });
  SelectResult first = Select(cases);
  closer.join();
  EXPECT_EQ(first.status, Status::kClosed);
  EXPECT_EQ(first.index, 1);  // b closed first
  // Both closed now: the first case in list order reports it at once.
  SelectResult again = Select(cases);
  EXPECT_EQ(again.index, 0);
  EXPECT_EQ(again.status, Status::kClosed);
}

TEST(SelectDeathTest, WaitingOnNothingIsFatal) { EXPECT_DEATH(Select({}), "select with no cases"); }

// Selects of several threads over overlapping channel sets, against plain
// senders and receivers: every value is received exactly once, no party
// hangs (the lock order keeps overlapping selects from deadlocking).
TEST(Select, RandomisedOverlappingSelects) {
  Watchdog dog("randomised selects");
  unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  constexpr int kChans = 4, kSelectors = 4, kPerSelector = 1500;
  std::vector<std::unique_ptr<Chan<int>>> chans;
  for (int i = 0; i < kChans; ++i) chans.push_back(std::make_unique<Chan<int>>(i % 2));
  std::vector<std::atomic<int>> seen(kSelectors * kPerSelector);
  std::atomic<int> received{0};
  std::vector<std::thread> threads;
  // Senders: each sends its values through selects over a random pair of channels.
  for (int s = 0; s < kSelectors; ++s) {
    unsigned ts = rng();
    threads.emplace_back([&, s, ts] {
      std::mt19937 r(ts);
      for (int i = 0; i < kPerSelector; ++i) {
        int v = s * kPerSelector + i;
        int x = r() % kChans, y = r() % kChans;
        std::array<Case, 2> cases{SendCase(*chans[x], &v), SendCase(*chans[y], &v)};
        ASSERT_TRUE(Select(cases).ok());
      }
    });
  }
  // Receivers: selects over all channels.
  for (int s = 0; s < kSelectors; ++s) {
    threads.emplace_back([&] {
      std::array<int, kChans> got{};
      std::array<Case, kChans> cases;
      for (int i = 0; i < kChans; ++i) cases[i] = RecvCase(*chans[i], &got[i]);
      for (;;) {
        SelectResult res = Select(cases);
        if (!res.ok()) return;  // a channel closed: the run is over
        seen[got[res.index]].fetch_add(1);
        received.fetch_add(1);
      }
    });
  }
  for (int s = 0; s < kSelectors; ++s) threads[s].join();
  while (received.load() < kSelectors * kPerSelector) std::this_thread::yield();
  for (auto& ch : chans) ch->Close();
  for (size_t t = kSelectors; t < threads.size(); ++t) threads[t].join();
  for (size_t v = 0; v < seen.size(); ++v) ASSERT_EQ(seen[v].load(), 1) << "value " << v;
}

}  // namespace
}  // namespace state::common::chan
