// A fixed-size, thread-safe cache that drops the least recently used entry
// when a new key would exceed its capacity.
//
//   Cache<Hash, uint64_t> numbers(2048, [](const Hash& k, const uint64_t& v) {...});
//   numbers.Add(h, 7);
//   std::optional<uint64_t> n = numbers.Get(h);   // marks h as just used
//
// "Recently used" means added or read with Get; Peek and Contains read
// without changing the order. The eviction callback runs for every entry
// that leaves the cache (pushed out by Add, taken out by Remove or Purge),
// with the cache's lock held: it must not call back into the cache.
//
// Thread-safety: every operation takes the one mutex; any thread may call.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors/panic.h"

namespace state::common::lru {

template <class K, class V, class Hash = std::hash<K>>
class Cache {
 public:
  using EvictCallback = std::function<void(const K&, const V&)>;

  // REQUIRES: capacity > 0 (a cache that holds nothing is a broken set-up:
  // fatal).
  explicit Cache(size_t capacity, EvictCallback onEvict = nullptr)
      : capacity_(capacity), onEvict_(std::move(onEvict)) {
    if (capacity_ == 0) errors::Fatal("lru: capacity must be positive");
    index_.reserve(capacity_ + 1);
  }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Adds or replaces the value of key and marks it as just used; true when
  // an older entry had to be evicted to make room.
  bool Add(const K& key, V value) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.end(), order_, it->second);
      return false;
    }
    order_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(order_.end()));
    if (index_.size() <= capacity_) return false;
    EvictLocked(order_.begin());
    return true;
  }

  // The value of key, which becomes the most recently used.
  std::optional<V> Get(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.end(), order_, it->second);
    return it->second->second;
  }

  // The value of key, leaving the order as it is.
  std::optional<V> Peek(const K& key) const {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second->second;
  }

  bool Contains(const K& key) const {
    std::lock_guard lock(mu_);
    return index_.count(key) != 0;
  }

  // True when key was present.
  bool Remove(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    EvictLocked(it->second);
    return true;
  }

  void Purge() {
    std::lock_guard lock(mu_);
    while (!order_.empty()) EvictLocked(order_.begin());
  }

  // The keys, least recently used first.
  std::vector<K> Keys() const {
    std::lock_guard lock(mu_);
    std::vector<K> keys;
    keys.reserve(order_.size());
    for (const auto& e : order_) keys.push_back(e.first);
    return keys;
  }

  size_t Len() const {
    std::lock_guard lock(mu_);
    return order_.size();
  }

 private:
  using Order = std::list<std::pair<K, V>>;

  void EvictLocked(typename Order::iterator e) {
    index_.erase(e->first);
    if (onEvict_) onEvict_(e->first, e->second);
    order_.erase(e);
  }

  const size_t capacity_;
  const EvictCallback onEvict_;
  mutable std::mutex mu_;
  Order order_;  // least recently used first
  std::unordered_map<K, typename Order::iterator, Hash> index_;
};

}  // namespace state::common::lru
