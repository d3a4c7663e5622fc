// Counters of one transaction, and their sum over all closed transactions.
#pragma once

#include <cstdint>

namespace state::birch {

// Durations are nanoseconds.
struct TxStats {
  int64_t PageCount = 0;  // page runs allocated
  int64_t PageAlloc = 0;  // bytes allocated
  int64_t CursorCount = 0;
  int64_t NodeCount = 0;  // nodes materialised
  int64_t NodeDeref = 0;
  int64_t Rebalance = 0;
  int64_t RebalanceTime = 0;
  int64_t Split = 0;
  int64_t Spill = 0;
  int64_t SpillTime = 0;
  int64_t Write = 0;  // bytes of data pages written, plus one per meta page
  int64_t WriteTime = 0;

  // Field by field: this minus other.
  TxStats Sub(const TxStats& other) const;
  // Field by field: this += other.
  void Add(const TxStats& other);
  bool operator==(const TxStats&) const = default;
};

inline TxStats TxStats::Sub(const TxStats& o) const {
  return TxStats{
      PageCount - o.PageCount,         PageAlloc - o.PageAlloc, CursorCount - o.CursorCount,
      NodeCount - o.NodeCount,         NodeDeref - o.NodeDeref, Rebalance - o.Rebalance,
      RebalanceTime - o.RebalanceTime, Split - o.Split,         Spill - o.Spill,
      SpillTime - o.SpillTime,         Write - o.Write,         WriteTime - o.WriteTime};
}

inline void TxStats::Add(const TxStats& o) {
  PageCount += o.PageCount;
  PageAlloc += o.PageAlloc;
  CursorCount += o.CursorCount;
  NodeCount += o.NodeCount;
  NodeDeref += o.NodeDeref;
  Rebalance += o.Rebalance;
  RebalanceTime += o.RebalanceTime;
  Split += o.Split;
  Spill += o.Spill;
  SpillTime += o.SpillTime;
  Write += o.Write;
  WriteTime += o.WriteTime;
}

}  // namespace state::birch
