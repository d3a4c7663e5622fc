/*
 * Sends one event of each kind through a mux with two recording children and compares what each
 * child received. The children also append their tags to a shared log, which shows the order of
 * delivery.
 */
#include "trie/observer.h"

#include <gtest/gtest.h>

#include "trie/trie_testing.h"

namespace state::trie {
namespace {

using testing::RecordingObserver;

// Every event reaches every child, in the order the children were added.
TEST(ObserverMux, FansOutInOrder) {
  ObserverMux mux;
  // No children: every event is ignored.
  uint8_t p[] = {1, 2};
  mux.BranchNodeTouched(p);

  std::vector<std::string> log;
  struct Tagged : RecordingObserver {
    Tagged(std::vector<std::string>* l, const char* t) : log(l), tag(t) {}
    std::vector<std::string>* log;
    const char* tag;
    void BranchNodeTouched(Path hex) override {
      // The base call still records the event, so the same child serves both the event comparison
      // and the order check.
      RecordingObserver::BranchNodeTouched(hex);
      log->push_back(tag);
    }
  };
  Tagged a(&log, "a"), b(&log, "b");
  mux.AddChild(&a);
  mux.AddChild(nullptr);
  mux.AddChild(&b);
  // The null child was dropped, so two remain.
  EXPECT_EQ(mux.children().size(), 2u);

  Hash h;
  mux.BranchNodeCreated(p);
  mux.BranchNodeDeleted(p);
  mux.BranchNodeLoaded(p, 7);
  mux.BranchNodeTouched(p);
  mux.CodeNodeCreated(p, 3);
  mux.CodeNodeDeleted(p);
  mux.CodeNodeSizeChanged(p, 4);
  mux.CodeNodeTouched(p);
  mux.WillUnloadBranchNode(p, h, 9);
  std::vector<std::string> want{
      "Created 0102",    "Deleted 0102",       "Loaded 0102 7",
      "Touched 0102",    "CodeCreated 0102 3", "CodeDeleted 0102",
      "CodeSize 0102 4", "CodeTouched 0102",   fmt::format("WillUnload 0102 {:064} 9", 0)};
  EXPECT_EQ(a.events, want);
  EXPECT_EQ(b.events, want);
  // The touch sent before any child was added left no trace, so the log holds one entry per child.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace state::trie
