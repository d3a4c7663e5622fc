// Feed: one producer's values delivered to every subscribed channel.
//
//   Feed<ChainEvent> chainFeed;              // usable as it stands
//   Chan<ChainEvent> ch(10);
//   SubscriptionPtr sub = chainFeed.Subscribe(&ch);
//   int n = chainFeed.Send(ev);              // subscribers that took ev
//   sub->Unsubscribe();
//
// A Send hands its value to every channel subscribed when it started, and
// returns only when each has taken it (a full or hand-over channel makes it
// wait), except for subscribers that unsubscribe meanwhile: they are dropped
// and not counted. A subscription made during a Send sees only later values.
// The order among subscribers is not fixed. A subscriber whose channel is
// closed receives nothing and is not counted.
//
// Thread-safety: Subscribe, Send and Unsubscribe may be called from any
// thread. Sends on one feed run one at a time; mu_ is never held while a
// send waits on subscribers. The feed must outlive its subscriptions'
// Unsubscribe calls, and a subscribed channel must live until its
// subscription is ended.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>

#include "common/chan/chan.h"
#include "common/errors/panic.h"
#include "event/case_list.h"
#include "event/errors.h"
#include "event/subscription.h"

namespace state::event {

template <class T>
class Feed;

// One subscription to a feed.
template <class T>
class feedSub final : public Subscription {
 public:
  feedSub(Feed<T>* feed, common::chan::Chan<T>* channel) : feed(feed), channel(channel) {}

  void Unsubscribe() override {
    std::call_once(errOnce, [this] {
      feed->remove(this);
      err.Close();
    });
  }
  common::chan::RecvOnly<common::errors::Error> Err() override {
    return common::chan::RecvOnly<common::errors::Error>(err);
  }

  Feed<T>* const feed;
  common::chan::Chan<T>* const channel;

 private:
  std::once_flag errOnce;
  common::chan::Chan<common::errors::Error> err{1};
};

template <class T>
class Feed {
 public:
  Feed() = default;
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Subscribes channel; it takes part in the first Send that starts after
  // this returns. A null channel is fatal (errBadChannel).
  SubscriptionPtr Subscribe(common::chan::Chan<T>* channel) {
    std::call_once(once_, [this] { init(); });
    if (channel == nullptr) common::errors::Fatal(errBadChannel.Text());
    auto sub = std::make_shared<feedSub<T>>(this, channel);
    std::lock_guard lock(mu_);
    inbox_.items.push_back(common::chan::SendCase<T>(*channel, nullptr));
    inboxFilled_.store(true);
    return sub;
  }

  // Delivers value to every current subscriber; returns how many took it.
  int Send(const T& value) {
    using common::chan::Case;
    using common::chan::Status;
    std::call_once(once_, [this] { init(); });
    Token token;
    sendLock_.Recv();
    if (inboxFilled_.load()) {
      std::lock_guard lock(mu_);
      sendCases_.items.insert(sendCases_.items.end(), inbox_.items.begin(), inbox_.items.end());
      inbox_.items.clear();
      inboxFilled_.store(false);
    }
    for (size_t i = 1; i < sendCases_.items.size(); ++i) sendCases_.items[i].SetSendValue(&value);

    std::span<Case> cases(sendCases_.items);
    int nsent = 0;
    for (;;) {
      // Subscribers with room take the value without waiting. A success
      // swaps another case into index i, so i is tried again.
      for (size_t i = 1; i < cases.size();) {
        Status st = common::chan::Try(cases[i]);
        if (st == Status::kNotReady) {
          ++i;
          continue;
        }
        if (st == Status::kOk) ++nsent;
        cases = caseList::deactivate(cases, i);
      }
      if (cases.size() == 1) break;
      // Wait for a slow subscriber, or for one that leaves.
      common::chan::SelectResult r = common::chan::Select(cases);
      if (r.index == 0) {
        int index = sendCases_.find(removed_);
        if (index >= 0) {
          sendCases_.deleteAt(static_cast<size_t>(index));
          if (static_cast<size_t>(index) < cases.size()) {
            cases = std::span<Case>(sendCases_.items).first(cases.size() - 1);
          }
        }
        // The select has left every channel's wait list: the unsubscriber
        // may free its channel from here on.
        removeDone_.Send(Token{});
      } else {
        if (r.ok()) ++nsent;
        cases = caseList::deactivate(cases, static_cast<size_t>(r.index));
      }
    }
    // The feed keeps no reference to the value.
    for (size_t i = 1; i < sendCases_.items.size(); ++i) sendCases_.items[i].SetSendValue(nullptr);
    sendLock_.TrySend(token);
    return nsent;
  }

 private:
  friend class feedSub<T>;
  struct Token {};

  void init() {
    sendLock_.TrySend(Token{});
    sendCases_.items.push_back(common::chan::RecvCase(removeSub_, &removed_));
  }

  // Takes sub's channel out of the feed: from the inbox when no Send has
  // taken it over yet, else through a running Send, else directly while
  // holding the send token.
  void remove(feedSub<T>* sub) {
    const common::chan::ChanBase* ch = sub->channel;
    {
      std::lock_guard lock(mu_);
      int index = inbox_.find(ch);
      if (index >= 0) {
        inbox_.deleteAt(static_cast<size_t>(index));
        return;
      }
    }
    Token token;
    std::array<common::chan::Case, 2> cases{common::chan::SendCase(removeSub_, &ch),
                                            common::chan::RecvCase(sendLock_, &token)};
    if (common::chan::Select(cases).index == 1) {
      int index = sendCases_.find(ch);
      if (index >= 0) sendCases_.deleteAt(static_cast<size_t>(index));
      sendLock_.TrySend(token);
    } else {
      // Handed over: the Send still has a waiter on the channel until it
      // confirms, and the channel must not be freed before.
      removeDone_.Recv();
    }
  }

  std::once_flag once_;
  // Holds one token while no Send runs.
  common::chan::Chan<Token> sendLock_{1};
  // An unsubscriber hands its channel to the running Send here.
  common::chan::Chan<const common::chan::ChanBase*> removeSub_{0};
  // The Send confirms each hand-over here once it no longer touches the
  // handed channel.
  common::chan::Chan<Token> removeDone_{0};
  // Case 0 receives on removeSub_ into removed_; then one send case per
  // subscriber. Only the holder of the send token touches these.
  caseList sendCases_;
  const common::chan::ChanBase* removed_ = nullptr;

  std::mutex mu_;
  caseList inbox_;  // subscriptions since the last Send took the inbox over
  // Set with a subscription into inbox_ (under mu_), so a Send with nothing
  // to take over skips the mutex; cleared when a Send takes the inbox.
  std::atomic<bool> inboxFilled_{false};
};

}  // namespace state::event
