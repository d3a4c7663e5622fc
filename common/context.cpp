// The context tree: cancel nodes that propagate cancellation to their
// children, and value nodes that only chain to their parent.
#include "common/context.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace state::common {

using errors::Error;
using Clock = Context::Clock;

namespace detail {

class CancelNode : public std::enable_shared_from_this<CancelNode> {
 public:
  // parent is the nearest cancellable ancestor (or null); deadline is already
  // the earliest of this node's and the inherited ones.
  CancelNode(std::shared_ptr<CancelNode> parent, std::optional<Clock::time_point> deadline)
      : parent_(std::move(parent)), deadline_(deadline) {}

  ~CancelNode() {
    if (parent_) {
      std::lock_guard lk(parent_->mu_);
      parent_->children_.erase(this);
    }
  }

  // Registers with the parent, or starts done when the parent already is.
  // Called once, before the node is visible to anyone else.
  void Attach() {
    if (!parent_) return;
    Error perr = parent_->Err();
    if (!perr) {
      std::lock_guard lk(parent_->mu_);
      if (!parent_->err_) {
        parent_->children_.emplace(this, weak_from_this());
        return;
      }
      perr = parent_->err_;
    }
    std::lock_guard lk(mu_);
    err_ = perr;
  }

  void Cancel(const Error& why) {
    std::vector<std::shared_ptr<CancelNode>> kids;
    {
      std::lock_guard lk(mu_);
      if (err_) return;
      err_ = why;
      for (auto& [raw, weak] : children_) {
        if (auto kid = weak.lock()) kids.push_back(std::move(kid));
      }
      children_.clear();
    }
    cv_.notify_all();
    for (auto& kid : kids) kid->Cancel(why);
    if (parent_) {
      std::lock_guard lk(parent_->mu_);
      parent_->children_.erase(this);
    }
  }

  Error Err() {
    {
      std::lock_guard lk(mu_);
      if (err_ || !deadline_ || Clock::now() < *deadline_) return err_;
    }
    Cancel(ErrDeadlineExceeded);
    std::lock_guard lk(mu_);
    return err_;
  }

  // Waits until done or until `until`; true when done.
  bool Wait(std::optional<Clock::time_point> until) {
    std::unique_lock lk(mu_);
    for (;;) {
      if (err_) return true;
      std::optional<Clock::time_point> limit = deadline_;
      if (until && (!limit || *until < *limit)) limit = until;
      if (!limit) {
        cv_.wait(lk);
        continue;
      }
      if (cv_.wait_until(lk, *limit) != std::cv_status::timeout || err_) continue;
      Clock::time_point now = Clock::now();
      if (deadline_ && now >= *deadline_) {
        lk.unlock();
        Cancel(ErrDeadlineExceeded);
        return true;
      }
      if (until && now >= *until) return false;
    }
  }

  std::optional<Clock::time_point> deadline() const { return deadline_; }

 private:
  const std::shared_ptr<CancelNode> parent_;
  const std::optional<Clock::time_point> deadline_;
  std::mutex mu_;
  std::condition_variable cv_;
  Error err_;
  std::unordered_map<CancelNode*, std::weak_ptr<CancelNode>> children_;
};

struct ContextNode {
  std::shared_ptr<const ContextNode> parent;
  // The node binds the keys first .. first + count - 1 of `key` (a plain key
  // binds only 0); the value of key first + i is at value + i * stride.
  const void* key = nullptr;
  int64_t first = 0;
  uint64_t count = 0;
  size_t stride = 0;
  std::shared_ptr<const void> value;
  // The nearest cancellable context at or above this one; null below the
  // background context only.
  std::shared_ptr<CancelNode> cancel;
};

}  // namespace detail

struct ContextAccess {
  static Context Make(std::shared_ptr<const detail::ContextNode> node) {
    return Context(std::move(node));
  }
  static const std::shared_ptr<const detail::ContextNode>& Node(const Context& c) {
    return c.node_;
  }
  static detail::CancelNode* Canceller(const Context& c) {
    return c.node_ ? c.node_->cancel.get() : nullptr;
  }
};

Error Context::Err() const {
  detail::CancelNode* c = ContextAccess::Canceller(*this);
  return c ? c->Err() : Error();
}

void Context::Wait() const {
  if (detail::CancelNode* c = ContextAccess::Canceller(*this)) {
    c->Wait(std::nullopt);
    return;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

bool Context::WaitFor(Clock::duration timeout) const {
  if (detail::CancelNode* c = ContextAccess::Canceller(*this)) {
    return c->Wait(Clock::now() + timeout);
  }
  std::this_thread::sleep_for(timeout);
  return false;
}

std::optional<Clock::time_point> Context::Deadline() const {
  detail::CancelNode* c = ContextAccess::Canceller(*this);
  return c ? c->deadline() : std::nullopt;
}

const void* Context::LookupValue(const void* key, int64_t sub) const {
  for (const detail::ContextNode* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key != key || sub < n->first) continue;
    // sub >= first, so the difference fits in 64 unsigned bits.
    uint64_t i = static_cast<uint64_t>(sub) - static_cast<uint64_t>(n->first);
    if (i < n->count) return static_cast<const char*>(n->value.get()) + i * n->stride;
  }
  return nullptr;
}

Context Background() { return Context(); }

namespace {

std::pair<Context, CancelFunc> WithCanceller(const Context& parent,
                                             std::optional<Clock::time_point> deadline) {
  const auto& pnode = ContextAccess::Node(parent);
  std::shared_ptr<detail::CancelNode> pc = pnode ? pnode->cancel : nullptr;
  if (pc && pc->deadline() && (!deadline || *pc->deadline() < *deadline)) {
    deadline = pc->deadline();
  }
  auto c = std::make_shared<detail::CancelNode>(pc, deadline);
  c->Attach();
  auto node = std::make_shared<detail::ContextNode>();
  node->parent = pnode;
  node->cancel = c;
  return {ContextAccess::Make(std::move(node)), [c] { c->Cancel(ErrCanceled); }};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return WithCanceller(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  return WithCanceller(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Context::Clock::duration timeout) {
  return WithCanceller(parent, Clock::now() + timeout);
}

namespace detail {

Context WithValueImpl(const Context& parent, const void* key, int64_t first, uint64_t count,
                      size_t stride, std::shared_ptr<const void> values) {
  const auto& pnode = ContextAccess::Node(parent);
  auto node = std::make_shared<ContextNode>();
  node->parent = pnode;
  node->key = key;
  node->first = first;
  node->count = count;
  node->stride = stride;
  node->value = std::move(values);
  node->cancel = pnode ? pnode->cancel : nullptr;
  return ContextAccess::Make(std::move(node));
}

}  // namespace detail

bool IsCanceled(const Context& ctx) { return static_cast<bool>(ctx.Err()); }

}  // namespace state::common
