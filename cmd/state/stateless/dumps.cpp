/*
 * Writes a trie picture or a witness's statistics to a file named after a block number, and parses
 * a list of block numbers. Both writers open their file with Create, stream into it and end with
 * Finish, which reports a late write failure. parseStarkBlockFile stands apart: it reads the whole
 * file into memory, then splits it into lines and accepts either all of them or none.
 */
#include "cmd/state/stateless/dumps.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/errors/quote.h"
#include "trie/stark_stats.h"
#include "trie/visual.h"
#include "visual/visual.h"

namespace state::cmd::state::stateless {

using common::errors::Errorf;

namespace {

// A file created or truncated with 0666 (less the umask).
std::pair<std::ofstream, Error> Create(const std::string& name) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  if (!f) return {std::move(f), Errorf("open {}: {}", name, std::strerror(errno))};
  return {std::move(f), Error()};
}

Error Finish(std::ofstream& f, const std::string& name) {
  // Closing writes out what the stream still buffers, so a full disk may show only here; a failure
  // of an earlier write is still set in the stream and is caught too.
  f.close();
  if (!f) return Errorf("write {}: {}", name, std::strerror(errno));
  return Error();
}

}  // namespace

Error statePicture(const trie::Trie& t, uint64_t number) {
  const std::string name = fmt::format("state_{}.dot", number);
  auto [f, err] = Create(name);
  if (err) return err;
  visual::StartGraph(f, false);
  trie::VisualOpts opts;
  opts.IndexColors = visual::HexIndexColors;
  opts.FontColors = visual::HexFontColors;
  opts.Values = true;
  opts.ValHex = true;
  opts.CutTerminals = 0;
  opts.CodeCompressed = false;
  trie::Visual(t, f, opts);
  // Closes the graph that StartGraph opened.
  f << "}\n";
  return Finish(f, name);
}

std::pair<std::set<uint64_t>, Error> parseStarkBlockFile(const std::string& starkBlocksFile) {
  // Read by hand: a stream over a folder would read as an empty list.
  const int fd = ::open(starkBlocksFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, Errorf("open {}: {}", starkBlocksFile, std::strerror(errno))};
  std::string all;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      all.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Saved first, because close may overwrite errno before the message is built.
    const int readErrno = errno;
    ::close(fd);
    if (n == 0) break;
    return {{}, Errorf("read {}: {}", starkBlocksFile, std::strerror(readErrno))};
  }
  std::set<uint64_t> blocks;
  size_t start = 0;
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size();
    std::string_view piece(all.data() + start, nl - start);
    start = nl + 1;
    if (piece.empty()) continue;
    uint64_t n = 0;
    // from_chars takes no leading blank or plus sign and stops at the first non-digit, so the end
    // check below rejects a piece such as "12x".
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n, 10);
    if (ec == std::errc::result_out_of_range) {
      return {{}, Errorf("parse block number {}: value out of range", common::errors::Quote(piece))};
    }
    if (ec != std::errc() || end != piece.data() + piece.size()) {
      return {{}, Errorf("parse block number {}: invalid syntax", common::errors::Quote(piece))};
    }
    blocks.insert(n);
  }
  return {std::move(blocks), Error()};
}

Error starkData(const trie::Witness& witness, const std::string& starkStatsBase, uint64_t blockNum) {
  const std::string name = fmt::format("{}_{}.txt", starkStatsBase, blockNum);
  auto [f, err] = Create(name);
  if (err) return err;
  if (Error e = trie::StarkStats(witness, f, false)) return e;
  return Finish(f, name);
}

}  // namespace state::cmd::state::stateless
