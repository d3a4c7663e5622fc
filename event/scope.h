// SubscriptionScope: subscriptions tracked together so that they can all be
// ended at once (a chain manager's Stop ends every subscription it handed out).
//
// Thread-safety: all operations may be called from any thread. Close calls
// the tracked Unsubscribe operations while holding the scope's mutex. The
// scope must outlive the Unsubscribe calls of the subscriptions it returned.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_set>

#include "event/subscription.h"

namespace state::event {

class SubscriptionScope;

// A tracked subscription.
class scopeSub final : public Subscription, public std::enable_shared_from_this<scopeSub> {
 public:
  scopeSub(SubscriptionScope* sc, SubscriptionPtr s) : sc(sc), s(std::move(s)) {}
  // Ends the wrapped subscription, then leaves the scope.
  void Unsubscribe() override;
  common::chan::RecvOnly<common::errors::Error> Err() override { return s->Err(); }

  SubscriptionScope* const sc;
  const SubscriptionPtr s;
};

class SubscriptionScope {
 public:
  SubscriptionScope() = default;
  SubscriptionScope(const SubscriptionScope&) = delete;
  SubscriptionScope& operator=(const SubscriptionScope&) = delete;

  // Tracks s and returns the tracked handle; after Close, returns null and
  // leaves s as it is (still active). REQUIRES: s is not null.
  SubscriptionPtr Track(SubscriptionPtr s);
  // Ends every tracked subscription; closing is final. A second call does
  // nothing.
  void Close();
  // The number of tracked subscriptions.
  int Count();

 private:
  friend class scopeSub;
  std::mutex mu_;
  std::unordered_set<std::shared_ptr<scopeSub>> subs_;
  bool closed_ = false;
};

}  // namespace state::event
