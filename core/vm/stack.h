// The word stack of one frame: a fixed array of 1024 words, bottom first.
//
// No operation checks bounds: before each instruction the interpreter loop
// checks the instruction's minStack and maxStack, which keep every access
// inside the array. A Stack refers into itself, so it is neither copied nor
// moved; frames reuse one per call depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "common/u256/uint256.h"

namespace state::core::vm {

using common::u256::Uint256;

class Stack {
 public:
  static constexpr size_t kLimit = 1024;

  // The items are left unset: nothing reads an item the frame has not pushed.
  Stack() : sp_(data_) {}
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  void push(const Uint256& v) { *sp_++ = v; }
  Uint256 pop() { return *--sp_; }
  // The top item, to be overwritten with an instruction's result.
  Uint256& peek() { return sp_[-1]; }
  const Uint256& peek() const { return sp_[-1]; }
  // The item n below the top (0 is the top).
  Uint256& Back(size_t n) { return sp_[-1 - static_cast<ptrdiff_t>(n)]; }
  const Uint256& Back(size_t n) const { return sp_[-1 - static_cast<ptrdiff_t>(n)]; }
  // Exchanges the top with the item n places from the top (the top being 1).
  void swap(size_t n) { std::swap(sp_[-1], sp_[-1 - static_cast<ptrdiff_t>(n)]); }
  // Pushes a copy of the item n places from the top (the top being 1).
  void dup(size_t n) {
    *sp_ = sp_[-static_cast<ptrdiff_t>(n)];
    ++sp_;
  }

  // One past the top item, for code that works on the items in place
  // (instructions_words.h, the fast loop) and hands the new end back.
  Uint256* sp() { return sp_; }
  Uint256* base() { return data_; }
  void setSp(Uint256* sp) { sp_ = sp; }

  size_t len() const { return static_cast<size_t>(sp_ - data_); }
  size_t Len() const { return len(); }
  // The items, bottom first.
  std::span<const Uint256> Data() const { return {data_, len()}; }
  void Reset() { sp_ = data_; }

  // Debugging aid on standard output: "### stack ###", one "%-3d  %v" line
  // per item bottom first (or "-- empty --"), then 13 '#'.
  void Print() const;

 private:
  union {
    Uint256 data_[kLimit];
  };
  Uint256* sp_;
};

}  // namespace state::core::vm
