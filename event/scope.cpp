// Scopes of subscriptions.
#include "event/scope.h"

namespace state::event {

void scopeSub::Unsubscribe() {
  // Runs before mu_ is taken, so a wait for a running Send does not hold up the scope's other
  // callers.
  s->Unsubscribe();
  std::lock_guard lock(sc->mu_);
  sc->subs_.erase(shared_from_this());
}

SubscriptionPtr SubscriptionScope::Track(SubscriptionPtr s) {
  std::lock_guard lock(mu_);
  if (closed_) return nullptr;
  auto ss = std::make_shared<scopeSub>(this, std::move(s));
  subs_.insert(ss);
  return ss;
}

void SubscriptionScope::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  // Calls the wrapped s directly: the handle's own Unsubscribe would lock mu_ again and deadlock.
  for (const auto& ss : subs_) ss->s->Unsubscribe();
  subs_.clear();
}

int SubscriptionScope::Count() {
  std::lock_guard lock(mu_);
  return static_cast<int>(subs_.size());
}

}  // namespace state::event
