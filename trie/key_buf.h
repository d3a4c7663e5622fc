// A key buffer that keeps state-sized keys on the stack, so that reads and
// writes convert their keys without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace state::trie {

class KeyBuf {
 public:
  KeyBuf() = default;
  KeyBuf(const KeyBuf&) = delete;
  KeyBuf& operator=(const KeyBuf&) = delete;

  // Makes room for n elements (contents unspecified) and returns them.
  uint8_t* resize(size_t n) {
    if (n > kInline) {
      heap_.resize(n);
      p_ = heap_.data();
    } else {
      p_ = inline_;
    }
    n_ = n;
    return p_;
  }
  std::span<const uint8_t> view() const { return {p_, n_}; }

 private:
  // A 64-byte storage key as hex: 129 elements.
  static constexpr size_t kInline = 136;
  uint8_t inline_[kInline];
  std::vector<uint8_t> heap_;
  uint8_t* p_ = inline_;
  size_t n_ = 0;
};

}  // namespace state::trie
