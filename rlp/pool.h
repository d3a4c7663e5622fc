// A small pool of reusable objects, safe for concurrent use.
//
// Get hands out an idle object (or a new one); Put takes it back. At most
// max_idle objects are kept; extra ones are dropped, so a burst of users
// does not pin memory for good, and so is an object whose Recyclable()
// (when T has one) says false. Objects keep their storage between uses;
// resetting them is the taker's job.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace state::rlp {

template <class T>
class Pool {
 public:
  explicit Pool(size_t max_idle = 64) : max_idle_(max_idle) {}

  std::unique_ptr<T> Get() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<T> p = std::move(idle_.back());
        idle_.pop_back();
        return p;
      }
    }
    return std::make_unique<T>();
  }

  void Put(std::unique_ptr<T> p) {
    if (!p) return;
    if constexpr (requires { p->Recyclable(); }) {
      if (!p->Recyclable()) return;  // e.g. grown too large to keep around
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < max_idle_) idle_.push_back(std::move(p));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> idle_;
  size_t max_idle_;
};

// Takes an object from a pool and gives it back when it goes out of scope.
template <class T>
class Pooled {
 public:
  explicit Pooled(Pool<T>& pool) : pool_(pool), obj_(pool.Get()) {}
  ~Pooled() { pool_.Put(std::move(obj_)); }
  Pooled(const Pooled&) = delete;
  Pooled& operator=(const Pooled&) = delete;

  T* operator->() const { return obj_.get(); }
  T& operator*() const { return *obj_; }
  // Takes the object out; it is no longer given back by this guard.
  std::unique_ptr<T> Release() { return std::move(obj_); }

 private:
  Pool<T>& pool_;
  std::unique_ptr<T> obj_;
};

}  // namespace state::rlp
