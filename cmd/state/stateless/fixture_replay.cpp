/*
 * Writes a conformance case's chain to an export file, replays it in the given folder and returns
 * the first reason the run was not clean, or an empty string. Errors in preparing the inputs
 * return before the replay starts. The checks then go from a fatal error through the printed text
 * and the status to the row counts, which rely on the end line having matched the chain's head.
 */
#include "cmd/state/stateless/fixture_replay.h"

#include <fmt/format.h>

#include <algorithm>

#include "cmd/state/stateless/export_testing.h"
#include "cmd/state/stateless/files_testing.h"
#include "cmd/state/stateless/replay_testing.h"
#include "core/testing/fixture_genesis.h"

namespace state::cmd::state::stateless {

namespace {

namespace fs = std::filesystem;

// Counts line ends, so an unterminated last line is left out, and a missing file, which Slurp
// gives as empty, counts 0.
size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The line of text holding position at.
std::string lineAt(const std::string& text, size_t at) {
  const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  // On a last line without a newline find gives npos, which min turns into the text's size.
  const size_t end = std::min(text.find('\n', at), text.size());
  return text.substr(start, end - start);
}

// The output's end on one line, for a failure that shows it.
std::string tail(const std::string& out) {
  const size_t from = out.size() > 400 ? out.size() - 400 : 0;
  std::string t = out.substr(from);
  std::replace(t.begin(), t.end(), '\n', '|');
  return t;
}

}  // namespace

std::string ReplayFixtureCase(const nlohmann::json& tc, const fs::path& dir, bool gzip) {
  auto [json, jerr] = core::testing::FixtureGenesisJSON(tc);
  if (jerr) return fmt::format("genesis: {}", jerr.Message());
  size_t head = 0;
  auto [bytes, xerr] = core::testing::FixtureExport(tc, &head);
  if (xerr) return fmt::format("export: {}", xerr.Message());

  const std::string file = (dir / (gzip ? "chain.rlp.gz" : "chain.rlp")).string();
  testing::WriteFile(file, gzip ? testing::Gzip(bytes) : bytes);
  StatelessArgs a;
  if (common::errors::Error err = a.genesis.UnmarshalJSON(json)) {
    return fmt::format("genesis file: {}", err.Message());
  }
  a.blockSourceURI = "exportfile://" + file;
  a.statefile = (dir / "state").string();
  a.statsfile = (dir / "stateless.csv").string();
  a.createDb = BirchOpener();
  const testing::Run run = testing::Replay(dir.string(), a);
  const StatelessResult& r = run.result;

  const std::string& text = run.out;
  if (!r.fatal.empty()) return fmt::format("fatal: {}", r.fatal);
  // Searched before the status so that the printed reason is returned rather than a bare number.
  // The words are tried in this order, so the line returned need not be the earliest failing one.
  for (const char* failure : {"failed", "does not match", "Error", "error", "Wrong", "mistmatch"}) {
    if (const size_t at = text.find(failure); at != std::string::npos) return lineAt(text, at);
  }
  if (r.status != 0) return fmt::format("status {}: {}", r.status, tail(text));
  const std::string next = "Next time specify -block ";
  const size_t at = text.find(next);
  if (at == std::string::npos) return fmt::format("no \"{}\" line: {}", next, tail(text));
  const uint64_t last = std::stoull(text.substr(at + next.size()));
  if (last != head + 1) return fmt::format("ends before block {}, the chain's head is {}", last, head);
  // With a head of 3, last is 4 and the file must have 4 lines, one more than the head's number.
  if (size_t n = Lines(cmd::state::testing::Slurp(dir / "timings.txt")); n != last) {
    return fmt::format("timings.txt has {} lines for {} blocks", n, head);
  }
  // Block 1 onwards carries a witness row; a chain of the genesis alone has no file.
  if (size_t n = Lines(cmd::state::testing::Slurp(dir / "stateless.csv")); n != (last == 1 ? 0 : last)) {
    return fmt::format("stateless.csv has {} lines for {} blocks", n, head);
  }
  return "";
}

}  // namespace state::cmd::state::stateless
