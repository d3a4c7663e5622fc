// Fuzz target: history-index reads on arbitrary bytes stay in bounds, and on
// well-formed indexes Search, Remove and Append agree with the decoded list.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/dbutils/history_index.h"

using state::common::dbutils::HistoryIndexBytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) {
    HistoryIndexBytes h(std::vector<uint8_t>(data, data + size));
    (void)h.Len();
    if (h.Search(0).second) abort();
    return 0;
  }
  // The last 8 bytes choose the probe value; the rest is the index.
  uint64_t probe = 0;
  for (size_t i = size - 8; i < size; ++i) probe = (probe << 8) | data[i];
  HistoryIndexBytes h(std::vector<uint8_t>(data, data + size - 8));
  (void)h.Len();
  auto [found, ok] = h.Search(probe);
  auto [items, err] = h.Decode();
  if (err || h.Bytes().size() <= 8) return 0;  // damaged: Append/Remove would stop the process
  if (!std::is_sorted(items.begin(), items.end())) return 0;
  auto it = std::lower_bound(items.begin(), items.end(), probe);
  if (ok != (it != items.end()) || (ok && found != *it)) abort();
  HistoryIndexBytes copy = h;
  copy.Remove(probe);
  std::vector<uint64_t> want = items;
  std::erase(want, probe);
  auto [after, err2] = copy.Decode();
  if (err2 || after != want) abort();
  uint64_t next = std::max(probe, after.empty() ? 0 : after.back());
  // A damaged index may hold small values in long items; Append rejects a
  // short item after them, so keep the appended value long in that case.
  if (copy.Bytes().size() > 8 + 4 * after.size()) next = std::max<uint64_t>(next, 0xffffffff);
  copy.Append(next);
  auto [grown, err3] = copy.Decode();
  if (err3 || grown.size() != after.size() + 1 || grown.back() != next) abort();
  return 0;
}
