// The export-file check: an export file and a chain database read in step
// from block 0, each pair of blocks compared by number and hash, to the end
// of the file or the first difference. Nothing is written to either source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "common/errors/error.h"
#include "core/types/block.h"

namespace state::cmd::state::verify {

// Checks the export file at filePath (gzip-compressed when the name ends in
// ".gz") against the chain database at chaindataPath (opened only after the
// file). Prints "checking blocks...", then "\rVerified: blocks=%8d" after
// every block that matched, and at the end an empty line and "Export file
// verified OK". The first difference (compareBlocks) or failure of a source
// is returned unchanged, after the progress text printed so far. Blocks the
// database holds beyond the file are never read.
//
// While it runs, SIGINT or SIGTERM prints "\r\n- Ctrl+C pressed in Terminal,
// shutting down..." and a line end on standard output and ends the process
// at once, with status 130 or 143. The watcher is gone when the call returns.
common::errors::Error ExportFile(const std::string& filePath, const std::string& chaindataPath,
                                 std::ostream& out = std::cout);

// Nothing when the blocks agree; else the first of: no database block ("could
// not find block #N in chaindata"), different numbers ("block numbers
// mismatch: export=N chaindata=M"), different hashes ("hashes mismatch:" and
// the two hashes on lines of their own). Bodies are not compared.
common::errors::Error compareBlocks(const core::types::Block& fromExport,
                                    const core::types::Block* fromChaindata);

// The progress text after block n: a carriage return, "Verified: blocks="
// and n right-aligned in 8 columns (more when it has more digits).
class ProgressText {
 public:
  explicit ProgressText(uint64_t n);
  std::string_view View() const { return {buf_, len_}; }

 private:
  char buf_[40];
  size_t len_;
};

}  // namespace state::cmd::state::verify
