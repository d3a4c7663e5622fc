/*
 * Holds the range-checked reads and writes of Memory and the printing of both Memory and Stack.
 * Nothing here grows the memory: a range that does not fit ends in Fatal.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/errors/panic.h"
#include "common/u256/convert.h"
#include "common/u256/format.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"

namespace state::core::vm {

using common::errors::Fatal;

void Stack::Print() const {
  fmt::print("### stack ###\n");
  if (len() == 0) {
    fmt::print("-- empty --\n");
  } else {
    for (size_t i = 0; i < len(); ++i) fmt::print("{:<3}  {}\n", i, data_[i]);
  }
  fmt::print("#############\n");
  std::fflush(stdout);
}

namespace {
// True when [offset, offset + size) lies inside n bytes.
bool Inside(uint64_t offset, uint64_t size, size_t n) { return size <= n && offset <= n - size; }
}  // namespace

void Memory::Set(uint64_t offset, uint64_t size, std::span<const uint8_t> value) {
  // Comes before the range check, so an empty write is accepted at any offset.
  if (size == 0) return;
  // Inside compares offset with n - size instead of adding, so nothing wraps: in 32 bytes, size 2
  // allows offsets up to 30.
  if (!Inside(offset, size, store_.size())) Fatal("invalid memory: store empty");
  const size_t n = std::min<uint64_t>(size, value.size());
  std::copy_n(value.data(), n, store_.data() + offset);
}

void Memory::SetPadded(uint64_t offset, uint64_t size, std::span<const uint8_t> src) {
  if (size == 0) return;
  // A src longer than size would make size - src.size() wrap in the memset below.
  if (!Inside(offset, size, store_.size()) || src.size() > size) Fatal("invalid memory: store empty");
  uint8_t* out = store_.data() + offset;
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (!src.empty()) std::memcpy(out, src.data(), src.size());
  std::memset(out + src.size(), 0, size - src.size());
}

void Memory::Set32(uint64_t offset, const common::u256::Uint256& v) {
  if (!Inside(offset, 32, store_.size())) Fatal("invalid memory: store empty");
  const auto bytes = common::u256::ToBytes(v);
  std::copy(bytes.begin(), bytes.end(), store_.data() + offset);
}

std::span<const uint8_t> Memory::GetPtr(int64_t offset, int64_t size) const {
  // With 64 bytes, offset 64 gives an empty view, while offset 60 with size 8 goes on to the stop
  // below.
  if (size <= 0 || offset < 0 || static_cast<uint64_t>(offset) >= store_.size()) return {};
  if (!Inside(static_cast<uint64_t>(offset), static_cast<uint64_t>(size), store_.size())) {
    Fatal("invalid memory: read past the end");
  }
  return std::span<const uint8_t>(store_).subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
}

std::vector<uint8_t> Memory::GetCopy(int64_t offset, int64_t size) const {
  // Shares GetPtr's rules; the copy stays valid when the memory grows.
  std::span<const uint8_t> v = GetPtr(offset, size);
  return {v.begin(), v.end()};
}

void Memory::Print() const {
  fmt::print("### mem {} bytes ###\n", store_.size());
  if (store_.empty()) {
    fmt::print("-- empty --\n");
  } else {
    for (size_t row = 0; row * 32 < store_.size(); ++row) {
      // Clamped so that a last row shorter than 32 bytes would not be read past its end.
      const size_t end = std::min(store_.size(), row * 32 + 32);
      std::span<const uint8_t> bytes(store_.data() + row * 32, end - row * 32);
      fmt::print("{:03}: {:02x}\n", row, fmt::join(bytes, " "));
    }
  }
  fmt::print("####################\n");
  std::fflush(stdout);
}

}  // namespace state::core::vm
