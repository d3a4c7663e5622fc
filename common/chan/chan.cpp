// Wait lists, closing, and Select.
#include "common/chan/chan.h"

#include <algorithm>

#include "common/errors/panic.h"

namespace state::common::chan {

void WaitList::PushBack(Case* c) {
  c->prev_ = tail_;
  c->next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = c;
  } else {
    head_ = c;
  }
  tail_ = c;
  c->linked_ = true;
}

void WaitList::Unlink(Case* c) {
  if (c->prev_ != nullptr) {
    c->prev_->next_ = c->next_;
  } else {
    head_ = c->next_;
  }
  if (c->next_ != nullptr) {
    c->next_->prev_ = c->prev_;
  } else {
    tail_ = c->prev_;
  }
  c->prev_ = c->next_ = nullptr;
  c->linked_ = false;
}

Case* ChanBase::ClaimFirst(WaitList& q) {
  while (Case* c = q.Front()) {
    q.Unlink(c);
    if (c->waiter_->TryClaim()) return c;
  }
  return nullptr;
}

void ChanBase::Close() {
  std::lock_guard lock(mu_);
  if (closed_) errors::Fatal("close of closed channel");
  closed_ = true;
  for (WaitList* q : {&recvq_, &sendq_}) {
    while (Case* c = ClaimFirst(*q)) Finish(c, false);
  }
}

bool ChanBase::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void ChanBase::Enqueue(Case& c, Waiter* w, int index) {
  c.waiter_ = w;
  c.index_ = index;
  (c.Direction() == Dir::kSend ? sendq_ : recvq_).PushBack(&c);
}

void ChanBase::Dequeue(Case& c) {
  if (c.linked_) (c.Direction() == Dir::kSend ? sendq_ : recvq_).Unlink(&c);
}

namespace {

// The distinct channels of a case list in address order, the one order in
// which a select takes their locks, so two selects never deadlock. Reused
// per thread so that a select allocates nothing once warm.
std::vector<ChanBase*>& LockOrder(std::span<Case> cases) {
  thread_local std::vector<ChanBase*> order;
  order.clear();
  for (const Case& c : cases) order.push_back(c.Channel());
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  return order;
}

}  // namespace

SelectResult SelectCases(std::span<Case> cases, bool wait) {
  if (cases.empty()) {
    if (!wait) return {-1, Status::kNotReady};
    errors::Fatal("chan: select with no cases waits forever");
  }
  ChanBase* single = cases.size() == 1 ? cases[0].Channel() : nullptr;
  std::span<ChanBase* const> chans =
      single != nullptr ? std::span<ChanBase* const>(&single, 1) : LockOrder(cases);
  for (ChanBase* ch : chans) ch->mu_.lock();
  auto unlockAll = [&] {
    for (ChanBase* ch : chans) ch->mu_.unlock();
  };
  // Nobody can win this select before it is on a wait list, so the first
  // pass completes at most one case, with every lock held.
  for (size_t i = 0; i < cases.size(); ++i) {
    bool ok = false;
    if (cases[i].Channel()->TryLocked(cases[i], &ok)) {
      unlockAll();
      return {static_cast<int>(i), ok ? Status::kOk : Status::kClosed};
    }
  }
  if (!wait) {
    unlockAll();
    return {-1, Status::kNotReady};
  }
  Waiter w;
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].Channel()->Enqueue(cases[i], &w, static_cast<int>(i));
  }
  unlockAll();
  w.Wait();
  // Taking every lock again also waits out the winner, which completes the
  // waiter under its channel's lock.
  for (ChanBase* ch : chans) ch->mu_.lock();
  for (Case& c : cases) c.Channel()->Dequeue(c);
  unlockAll();
  return {w.Index(), w.Ok() ? Status::kOk : Status::kClosed};
}

SelectResult Select(std::span<Case> cases) { return SelectCases(cases, true); }
SelectResult TrySelect(std::span<Case> cases) { return SelectCases(cases, false); }
Status Try(Case& c) { return SelectCases(std::span<Case>(&c, 1), false).status; }

}  // namespace state::common::chan
