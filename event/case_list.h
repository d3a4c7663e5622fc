// caseList: the select cases a feed sends through, with the three edits a
// send makes to them.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "common/chan/chan.h"

namespace state::event {

class caseList {
 public:
  std::vector<common::chan::Case> items;

  // The index of the first case on ch (channels compare by identity), or -1.
  int find(const common::chan::ChanBase* ch) const {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].Channel() == ch) return static_cast<int>(i);
    }
    return -1;
  }

  // Removes case i; later cases move up by one (the list's "delete").
  void deleteAt(size_t i) { items.erase(items.begin() + static_cast<std::ptrdiff_t>(i)); }

  // Swaps case i of the active prefix `cases` with the prefix's last case and
  // returns the prefix one shorter; the case stays in storage just past it.
  static std::span<common::chan::Case> deactivate(std::span<common::chan::Case> cases, size_t i) {
    std::swap(cases[i], cases[cases.size() - 1]);
    return cases.first(cases.size() - 1);
  }
};

}  // namespace state::event
