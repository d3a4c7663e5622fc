// The reporters' reads of the remote database: read transactions, the head
// block, bucket presence, and the resumable walks of a bucket's keys or of
// the change sets of every block.
//
// A pass walks one remote bucket from the key it saved, in as many read
// transactions as it takes: for each key it adds 1 to its item count, saves
// the key, runs the progress step and only then takes the key. When the step
// asks for a new transaction the pass ends this one before taking the key
// and seeks to it again in the next, so no key is taken twice and none is
// missed. At the end of the bucket the saved key moves just past the last
// key, so that a later run resumes there instead of taking it again.
//
// Remote keys and values are untrusted: a key that does not have the layout
// its bucket promises is skipped with a Warn record naming it, never read
// past its end.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "cmd/state/reports/progress.h"
#include "common/context.h"
#include "ethdb/kv.h"

namespace state::cmd::state::reports {

using common::Context;

// Runs f in a read transaction of remote; the transaction's error is a
// FatalStop with its text. An exception thrown inside f (a FatalStop of the
// local store, say) leaves the transaction as an error, so the client closes
// its connection, and is thrown again once View has returned.
void View(const Context& ctx, ethdb::KV& remote, const std::function<Error(ethdb::Tx&)>& f);

// The head block number: the hash under "LastHeader" in the bucket of that
// name (32 bytes), then its 8-byte big-endian number in "H". Errors: "bucket
// %s not found", "head header hash not found or wrong size: %x", "head block
// number not found or wrong size: %x"; read errors unchanged.
std::pair<uint64_t, Error> ReadLastBlockNumber(ethdb::Tx& tx);

// Sets started from ReadLastBlockNumber when it is still 0: the head is
// noted once and kept for every later run on that progress record.
Error NoteHead(ethdb::Tx& tx, uint64_t& started);

// Whether the remote store has the bucket: false when the server refuses to
// open it, the error for any other failure. Either way the caller should
// use tx no further unless this returned true.
std::pair<bool, Error> HasBucket(ethdb::Tx& tx, std::string_view name);

// A pass's cursor error: "bucket %s not found" (wrapping it) when the
// server would not open the bucket, else the error itself.
Error PassError(std::string_view bucket, Error err);

// The Warn record of a remote key that is skipped: bucket, key (hex), why.
void SkipKey(std::string_view bucket, ByteView key, std::string_view why);

// The first 8 bytes of key, big-endian. REQUIRES: key.size() >= 8.
uint64_t ReadBlockNumber(ByteView key);

enum class PassEnd {
  kEnd,    // the pass is over
  kBreak,  // the progress step asked for a new read transaction
};

// One stretch of a pass over cursor c inside one read transaction, from the
// saved key. Keys for which counts() is false are passed over uncounted;
// take(key, value) returns false to end the pass at that key (which stays
// saved). A cursor error is returned with kBreak.
template <class C, class Counts, class Take>
std::pair<PassEnd, Error> RunPass(C& c, Bytes& saved, uint64_t& count, Progress& p, Counts&& counts,
                                  Take&& take) {
  for (auto r = c.Seek(saved);; r = c.Next()) {
    auto& [key, value, err] = r;
    if (err) return {PassEnd::kBreak, err};
    if (!key) {
      if (!saved.empty()) saved.push_back(0);
      return {PassEnd::kEnd, Error()};
    }
    if (!counts(*key)) continue;
    ++count;
    saved.assign(key->begin(), key->end());
    if (p.Step(count)) return {PassEnd::kBreak, Error()};
    if (!take(*key, value)) return {PassEnd::kEnd, Error()};
  }
}

// A keys-only pass of the state-growth reporters.
struct KeysPass {
  std::string_view bucket;
  Bytes* saved = nullptr;
  // Run first in each read transaction: an error ends the transaction,
  // false ends the pass with nothing walked.
  std::function<std::pair<bool, Error>(ethdb::Tx&)> before = nullptr;
  // Which keys are counted; nullptr: all.
  bool (*counts)(ByteView key) = nullptr;
  // Takes one counted key with the size of its value.
  std::function<void(ByteView key, uint32_t size)> take = nullptr;
};

// Runs the pass to its end (prefetch 10000, keys only) and returns its item
// count.
uint64_t Walk(const Context& ctx, ethdb::KV& remote, Progress& p, const KeysPass& pass);

// A pass of the state-growth reporters over the change sets of "ACS" or
// "SCS", one item per block, in block order.
struct ChangeSetPass {
  std::string_view bucket;
  Bytes* saved = nullptr;
  // As KeysPass::before.
  std::function<std::pair<bool, Error>(ethdb::Tx&)> before = nullptr;
  // Takes the change set of one block (a key that is no encoded block
  // number is skipped with a Warn record); false ends the pass there.
  std::function<bool(uint64_t block, ByteView key, ByteView changeSet)> take = nullptr;
};

// Runs the pass to its end with values, kChangeSetPrefetch change sets a
// page, and returns its item count.
inline constexpr uint32_t kChangeSetPrefetch = 100;
uint64_t WalkChangeSets(const Context& ctx, ethdb::KV& remote, Progress& p, const ChangeSetPass& pass);

}  // namespace state::cmd::state::reports
