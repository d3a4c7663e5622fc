// The epochs of one kind of item (caches or datasets) kept in memory: a small
// LRU, plus the item of the next epoch made ahead of time so that crossing an
// epoch boundary finds it already generating.
//
// Thread-safety: get may be called from any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/lru/lru.h"
#include "consensus/ethash/algorithm.h"
#include "log/logger.h"

namespace state::consensus::ethash {

// No future item is made past this epoch: the size tables end there.
inline constexpr uint64_t maxFutureEpoch = maxEpoch - 1;

template <class T>
class lru {
 public:
  using Item = std::shared_ptr<T>;
  using New = std::function<Item(uint64_t epoch)>;

  // what ("cache" or "dataset") names the kind in log records; a capacity
  // below 1 keeps one item.
  lru(std::string what, int capacity, New make)
      : what_(std::move(what)),
        new_(std::move(make)),
        cache_(capacity < 1 ? 1 : static_cast<size_t>(capacity),
               [this](const uint64_t& epoch, const Item&) {
                 log::Trace("Evicted ethash " + what_, "epoch", epoch);
               }) {}

  // The item of epoch, and the item of epoch + 1 when this call made it (the
  // caller starts generating it), else null.
  std::pair<Item, Item> get(uint64_t epoch) {
    std::lock_guard lock(mu_);
    Item item;
    if (auto cached = cache_.Get(epoch)) return {*cached, nullptr};
    if (future_ > 0 && future_ == epoch) {
      item = futureItem_;
    } else {
      log::Trace("Requiring new ethash " + what_, "epoch", epoch);
      item = new_(epoch);
    }
    cache_.Add(epoch, item);
    Item next;
    if (epoch < maxFutureEpoch && future_ < epoch + 1) {
      log::Trace("Requiring new future ethash " + what_, "epoch", epoch + 1);
      next = new_(epoch + 1);
      future_ = epoch + 1;
      futureItem_ = next;
    }
    return {item, next};
  }

 private:
  std::string what_;
  New new_;
  std::mutex mu_;
  common::lru::Cache<uint64_t, Item> cache_;
  uint64_t future_ = 0;  // epoch of futureItem_; 0 when none
  Item futureItem_;
};

template <class T>
std::unique_ptr<lru<T>> newlru(std::string what, int capacity,
                               typename lru<T>::New make) {
  return std::make_unique<lru<T>>(std::move(what), capacity, std::move(make));
}

}  // namespace state::consensus::ethash
