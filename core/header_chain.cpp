/*
 * Keeps the header side of the chain over a key-value database: it looks up headers, numbers and
 * total difficulties through three caches, checks and inserts runs of headers, and moves the
 * canonical markers and the head. ValidateHeaderChain checks a run without storing it,
 * InsertHeaderChain hands its headers to the caller's write step, and WriteHeader stores one
 * header and decides whether it becomes the head. The head in memory is an immutable pair of
 * header and hash that StoreHead swaps whole. Where the head moves, its database marker is written
 * before the pair is swapped. NewHeaderChain has to find the genesis header first, since SetHead
 * falls back on it.
 */
#include "core/header_chain.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/errors/panic.h"
#include "common/format.h"
#include "common/random.h"
#include "consensus/errors.h"
#include "core/bad_hashes.h"
#include "core/rawdb/accessors_chain.h"
#include "log/logger.h"
#include "log/stack_dump.h"
#include "metrics/gauge.h"

namespace state::core {

namespace {

using common::Hash;
using common::errors::Error;

constexpr common::errors::FixedError kErrAborted{"aborted"};

// A header without a number counts as height 0, so callers need no null check.
uint64_t NumberOf(const types::Header& h) { return h.Number ? h.Number->Uint64() : 0; }

metrics::Gauge& HeadHeaderGauge() {
  static const std::shared_ptr<metrics::Gauge> gauge =
      metrics::NewRegisteredGauge("chain/head/header");
  return *gauge;
}

// The process-wide source that breaks ties of total difficulty.
double DrawUnit() {
  // Each draw changes the generator's state, and all chains of the process share it, hence the
  // lock.
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

std::pair<uint64_t, Error> DrawSeed() {
  constexpr uint64_t kBound = (uint64_t{1} << 63) - 1;
  for (;;) {
    uint64_t v = 0;
    if (Error err = common::ReadRandom({reinterpret_cast<uint8_t*>(&v), sizeof v})) {
      return {0, common::errors::Errorf("getrandom: {}", err)};
    }
    // Rejection keeps the draw uniform below the bound.
    v &= ~(uint64_t{1} << 63);
    // After the mask only 2^63 - 1 itself is refused, so a second round is almost never needed.
    if (v < kBound) return {v, Error()};
  }
}

std::string Short(const Hash& h) {
  return fmt::format("{:02x}{:02x}{:02x}{:02x}\u2026", h[0], h[1], h[2], h[3]);
}

}  // namespace

// Leaves the genesis and the head unset; NewHeaderChain fills them in. An empty procInterrupt
// becomes one that answers false, so the loops can call it unchecked. The seed drives only the
// choice of seals in SealFlags, while ties of difficulty draw from DrawUnit.
HeaderChain::HeaderChain(ethdb::Database& chainDb, const params::ChainConfig& config,
                         consensus::Engine& engine, Interrupt procInterrupt, uint64_t seed)
    : config_(config),
      chainDb_(chainDb),
      procInterrupt_(procInterrupt ? std::move(procInterrupt) : [] { return false; }),
      rand_(seed),
      tieBreak_(DrawUnit),
      engine_(engine) {}

std::pair<std::unique_ptr<HeaderChain>, Error> NewHeaderChain(
    ethdb::Database& chainDb, const params::ChainConfig& config, consensus::Engine& engine,
    HeaderChain::Interrupt procInterrupt) {
  auto [seed, err] = DrawSeed();
  if (err) return {nullptr, err};
  auto hc = std::make_unique<HeaderChain>(chainDb, config, engine, std::move(procInterrupt), seed);
  hc->genesis_ = hc->GetHeaderByNumber(0);
  if (!hc->genesis_) return {nullptr, ErrNoGenesis};
  HeaderPtr current = hc->genesis_;
  // The head starts at the header of the stored head block, and stays at genesis when that marker
  // is absent or its header cannot be found.
  if (Hash head = rawdb::ReadHeadBlockHash(chainDb); head != Hash()) {
    if (HeaderPtr h = hc->GetHeaderByHash(head)) current = std::move(h);
  }
  // Hashed in a statement of its own: within the call below, the pointer could already be moved
  // from when it is read.
  Hash hash = current->Hash();
  hc->StoreHead(std::move(current), hash);
  return {std::move(hc), Error()};
}

// The gauge is updated first because the header is moved away on the next line. A reader holding
// the previous pair keeps it alive through its shared pointer.
void HeaderChain::StoreHead(HeaderPtr header, const Hash& hash) {
  HeadHeaderGauge().Update(static_cast<int64_t>(NumberOf(*header)));
  head_.store(std::make_shared<const Head>(Head{std::move(header), hash}));
}

HeaderPtr HeaderChain::CurrentHeader() const {
  auto head = LoadHead();
  return head ? head->header : nullptr;
}

// Only hits are cached. A miss is asked of the database again, so a header stored later is found.
std::optional<uint64_t> HeaderChain::GetBlockNumber(ethdb::Getter& db, const Hash& hash) {
  if (auto n = numberCache_.Get(hash)) return n;
  auto n = rawdb::ReadHeaderNumber(db, hash);
  if (n) numberCache_.Add(hash, *n);
  return n;
}

// The cache is keyed by hash alone; the number only serves the database read.
std::optional<BigInt> HeaderChain::GetTd(ethdb::Getter& db, const Hash& hash, uint64_t number) {
  if (auto td = tdCache_.Get(hash)) return td;
  auto td = rawdb::ReadTd(db, hash, number);
  if (td) tdCache_.Add(hash, *td);
  return td;
}

std::optional<BigInt> HeaderChain::GetTdByHash(const Hash& hash) {
  auto n = GetBlockNumber(chainDb_, hash);
  if (!n) return std::nullopt;
  return GetTd(chainDb_, hash, *n);
}

HeaderPtr HeaderChain::GetHeader(const Hash& hash, uint64_t number) {
  if (auto h = headerCache_.Get(hash)) return *h;
  auto h = rawdb::ReadHeader(chainDb_, hash, number);
  if (!h) return nullptr;
  auto ptr = std::make_shared<const types::Header>(std::move(*h));
  headerCache_.Add(hash, ptr);
  return ptr;
}

HeaderPtr HeaderChain::GetHeaderByHash(const Hash& hash) {
  auto n = GetBlockNumber(chainDb_, hash);
  if (!n) return nullptr;
  return GetHeader(hash, *n);
}

// A zero hash means that no canonical header is recorded at this height.
HeaderPtr HeaderChain::GetHeaderByNumber(uint64_t number) {
  Hash hash = rawdb::ReadCanonicalHash(chainDb_, number);
  if (hash == Hash()) return nullptr;
  return GetHeader(hash, number);
}

bool HeaderChain::HasHeader(const Hash& hash, uint64_t number) {
  if (numberCache_.Contains(hash) || headerCache_.Contains(hash)) return true;
  return rawdb::HasHeader(chainDb_, hash, number);
}

Hash HeaderChain::GetCanonicalHash(uint64_t number) {
  return rawdb::ReadCanonicalHash(chainDb_, number);
}

// Total difficulty is the parent's plus the header's own, so the parent must be stored before its
// child. The higher total wins the head and an equal one wins on a coin toss: with the head at 100
// and a parent at 95, a difficulty of 6 takes over, 5 ties and 4 stays a side header.
std::pair<WriteStatus, Error> HeaderChain::WriteHeader(const common::Context& ctx,
                                                       const types::Header& header) {
  const Hash hash = header.Hash();
  const uint64_t number = NumberOf(header);
  // A header without a number or at 0 has no parent to write it on.
  std::optional<BigInt> ptd;
  if (number > 0) ptd = GetTd(chainDb_, header.ParentHash, number - 1);
  if (!ptd) {
    std::string dump = log::StackDump(1 << 16);
    std::fwrite(dump.data(), 1, dump.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return {WriteStatus::NonStatTy, Error(consensus::ErrUnknownAncestor)};
  }
  auto head = LoadHead();
  // A head without a recorded total counts as zero, so any positive total beats it.
  const BigInt localTd = GetTd(chainDb_, head->hash, NumberOf(*head->header)).value_or(BigInt());
  const BigInt externTd = header.Difficulty.value_or(BigInt()) + *ptd;

  {
    // Header and total difficulty land together, and before any marker, so a canonical marker does
    // not name a header that is yet to be stored. Side headers are kept by this batch too.
    auto batch = chainDb_.NewBatch();
    rawdb::WriteTd(*batch, hash, number, externTd);
    rawdb::WriteHeader(ctx, *batch, header);
    if (Error err = batch->Commit().second)
      log::Crit("Failed to write header into disk", "err", err);
  }

  WriteStatus status = WriteStatus::SideStatTy;
  if (externTd > localTd || (externTd == localTd && tieBreak_() < 0.5)) {
    auto markers = chainDb_.NewBatch();
    // A heavier branch can be shorter than the one it replaces: if the old chain reached 12 and
    // the new head is 10, the entries at 11 and 12 must go. The scan ends at the first height
    // without an entry.
    for (uint64_t i = number + 1; rawdb::ReadCanonicalHash(chainDb_, i) != Hash(); ++i)
      rawdb::DeleteCanonicalHash(*markers, i);
    // Rewrite the branch under the new head until it meets the canonical chain.
    Hash walked = header.ParentHash;
    // Cannot wrap: a header at height 0 has already been turned away for want of a parent.
    uint64_t n = number - 1;
    // For a new head at 10 on a branch that left the canonical chain after 7, this rewrites 9 and
    // 8 and stops at 7, where the hashes agree.
    while (rawdb::ReadCanonicalHash(chainDb_, n) != walked) {
      rawdb::WriteCanonicalHash(*markers, walked, n);
      // The counter is unsigned, so the walk has to end before it is decremented below zero.
      if (n == 0) break;
      HeaderPtr h = GetHeader(walked, n);
      if (!h) break;  // a hole in the branch: nothing further down to rewrite
      walked = h->ParentHash;
      --n;
    }
    // These share the batch with the deletions and rewrites, so the old chain's markers give way
    // to the new one's in a single commit.
    rawdb::WriteCanonicalHash(*markers, hash, number);
    rawdb::WriteHeadHeaderHash(*markers, hash);
    if (Error err = markers->Commit().second)
      log::Crit("Failed to write header markers into disk", "err", err);
    StoreHead(std::make_shared<const types::Header>(types::CopyHeader(header)), hash);
    status = WriteStatus::CanonStatTy;
  }
  tdCache_.Add(hash, externTd);
  headerCache_.Add(hash, std::make_shared<const types::Header>(types::CopyHeader(header)));
  numberCache_.Add(hash, number);
  return {status, Error()};
}

// Picks one random header in each full window of freq, and the last header in any case. With count
// 10 and freq 4 that is one of 0 to 3, one of 4 to 7, and 9. A freq of 0 selects none, not even
// the last.
std::vector<bool> HeaderChain::SealFlags(size_t count, uint64_t freq) {
  std::vector<bool> seals(count, false);
  if (freq == 0 || count == 0) return seals;
  for (uint64_t k = 0; k < count / freq; ++k) {
    uint64_t at = k * freq + std::uniform_int_distribution<uint64_t>(0, freq - 1)(rand_);
    seals[std::min<uint64_t>(at, count - 1)] = true;
  }
  seals[count - 1] = true;
  return seals;
}

// With an error, the size is the index of the offending header, except that a broken link and an
// interrupt both give 0. The hashes are computed once and serve the link check, the messages and
// the blacklist.
std::pair<size_t, Error> HeaderChain::ValidateHeaderChain(std::span<const types::Header> headers,
                                                          uint64_t checkFreq) {
  if (headers.empty()) return {0, Error()};
  std::vector<Hash> hashes;
  hashes.reserve(headers.size());
  for (const auto& h : headers) hashes.push_back(h.Hash());
  for (size_t i = 1; i < headers.size(); ++i) {
    const auto& cur = headers[i];
    const auto& prev = headers[i - 1];
    if (NumberOf(cur) != NumberOf(prev) + 1 || cur.ParentHash != hashes[i - 1]) {
      log::Error("Non contiguous header insert", "number", NumberOf(cur), "hash", hashes[i],
                 "parent", cur.ParentHash, "prevnumber", NumberOf(prev), "prevhash", hashes[i - 1]);
      return {0,
              common::errors::New(fmt::format(
                  "non contiguous insert: item {} is #{} [{}], item {} is #{} [{}] (parent [{}])",
                  i - 1, NumberOf(prev), Short(hashes[i - 1]), i, NumberOf(cur), Short(hashes[i]),
                  Short(cur.ParentHash)))};
    }
  }
  std::vector<bool> seals = SealFlags(headers.size(), checkFreq);
  consensus::Verification v = engine_.VerifyHeaders(*this, headers, seals);
  // Closes the abort channel on every way out, so an early return also signals the engine that its
  // remaining results are not wanted.
  struct CloseOnExit {
    consensus::AbortChan& abort;
    ~CloseOnExit() { abort->Close(); }
  } closer{v.abort};

  for (size_t i = 0; i < headers.size(); ++i) {
    if (procInterrupt_()) {
      log::Debug("Premature abort during headers verification");
      return {0, Error(kErrAborted)};
    }
    if (BadHashes.count(hashes[i]) != 0) return {i, Error(ErrBlacklistedHash)};
    // Results are matched to headers by order alone, so exactly one is taken per round. An empty
    // one means the channel ended before every header had its answer.
    std::optional<Error> result = v.results->Recv();
    if (!result) return {i, common::errors::New("header verification ended early")};
    if (*result) return {i, *result};
  }
  return {0, Error()};
}

// Headers written before a failure or an interrupt stay written; the returned index tells where
// the run stopped.
std::pair<size_t, Error> HeaderChain::InsertHeaderChain(
    std::span<const types::Header> headers, const WriteStep& write,
    std::chrono::steady_clock::time_point start) {
  if (headers.empty()) return {0, Error()};
  uint64_t processed = 0, ignored = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (procInterrupt_()) {
      log::Debug("Premature abort during headers import");
      return {i, Error(kErrAborted)};
    }
    const auto& h = headers[i];
    const Hash hash = h.Hash();
    const uint64_t number = NumberOf(h);
    if (HasHeader(hash, number)) {
      auto head = LoadHead();
      auto externTd = GetTd(chainDb_, hash, number);
      auto localTd = GetTd(chainDb_, head->hash, NumberOf(*head->header));
      // A known header is skipped unless it outweighs the head. With the head at 100, a stored
      // header at 90 is ignored, while one at 110 goes through write again so that it can still
      // become the head.
      if (!externTd || (localTd && *externTd <= *localTd)) {
        ++ignored;
        continue;
      }
    }
    if (Error err = write(h)) return {i, err};
    ++processed;
  }
  const auto& last = headers.back();
  const auto lastTime =
      std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<int64_t>(last.Time)));
  const bool old = std::chrono::system_clock::now() - lastTime > std::chrono::seconds(60);
  const common::PrettyDuration elapsed(std::chrono::steady_clock::now() - start);
  const Hash lastHash = last.Hash();
  // "age" and "ignored" appear only when they say something.
  auto info = [&](auto&&... extra) {
    log::Info("Imported new block headers", "count", processed, "elapsed", elapsed, "number",
              NumberOf(last), "hash", lastHash, extra...);
  };
  const common::PrettyAge age(lastTime);
  if (old && ignored > 0) {
    info("age", age, "ignored", ignored);
  } else if (old) {
    info("age", age);
  } else if (ignored > 0) {
    info("ignored", ignored);
  } else {
    info();
  }
  return {0, Error()};
}

// Gives the ancestors' hashes, nearest first and without the starting one: from height 5 with max
// 3, those of 4, 3 and 2. A hash is added only once its header has been found, and genesis may be
// the last.
std::vector<Hash> HeaderChain::GetBlockHashesFromHash(const Hash& hash, uint64_t max) {
  std::vector<Hash> chain;
  HeaderPtr header = GetHeaderByHash(hash);
  if (!header) return chain;
  for (uint64_t i = 0; i < max; ++i) {
    const uint64_t number = NumberOf(*header);
    if (number == 0) break;
    HeaderPtr next = GetHeader(header->ParentHash, number - 1);
    if (!next) break;
    chain.push_back(header->ParentHash);
    if (number - 1 == 0) break;
    header = std::move(next);
  }
  return chain;
}

// Follows parents until the hash is canonical, then reads the ancestor directly by height. From
// 100 with distance 10, on a branch that split after 98, it takes two steps, spending 2 of
// maxNonCanonical, and then reads height 90. The caller's budget is reduced in place; a zero hash
// reports failure.
std::pair<Hash, uint64_t> HeaderChain::GetAncestor(Hash hash, uint64_t number, uint64_t distance,
                                                   uint64_t* maxNonCanonical) {
  if (distance > number) return {Hash(), 0};
  // The parent's hash is in the header itself, so this case needs no canonical lookup and spends
  // no budget.
  if (distance == 1) {
    HeaderPtr h = GetHeader(hash, number);
    if (!h) return {Hash(), 0};
    return {h->ParentHash, number - 1};
  }
  while (distance != 0) {
    if (GetCanonicalHash(number) == hash) {
      Hash ancestor = GetCanonicalHash(number - distance);
      // The canonical chain may have moved between the two reads.
      if (GetCanonicalHash(number) == hash) return {ancestor, number - distance};
    }
    // number and distance fall together, so number - distance names the same target height
    // throughout.
    if (*maxNonCanonical == 0) return {Hash(), 0};
    --*maxNonCanonical;
    --distance;
    HeaderPtr h = GetHeader(hash, number);
    if (!h) return {Hash(), 0};
    hash = h->ParentHash;
    --number;
  }
  return {hash, number};
}

// Moves the head without comparing difficulties or touching the canonical hashes. The marker goes
// to the caller's db, while the head in memory changes at once.
void HeaderChain::SetCurrentHeader(ethdb::Putter& db, const types::Header& header) {
  const Hash hash = header.Hash();
  rawdb::WriteHeadHeaderHash(db, hash);
  StoreHead(std::make_shared<const types::Header>(types::CopyHeader(header)), hash);
}

// Rewinds one header at a time: from 12 to 10 it removes 12, then 11. Each round commits the
// markers for the parent first, while the deletions gather in one batch committed after the loop,
// so stopping midway leaves the head marker on a header not yet deleted.
void HeaderChain::SetHead(uint64_t head, const UpdateStep& update, const DeleteStep& remove) {
  auto batch = chainDb_.NewBatch();
  for (auto cur = LoadHead(); cur && cur->header && NumberOf(*cur->header) > head;
       cur = LoadHead()) {
    const Hash hash = cur->hash;
    const uint64_t number = NumberOf(*cur->header);
    HeaderPtr parent = number > 0 ? GetHeader(cur->header->ParentHash, number - 1) : nullptr;
    // Without a stored parent the rewind drops straight to genesis, whose height 0 ends the loop.
    if (!parent) parent = genesis_;
    const Hash parentHash = parent->Hash();
    {
      auto markers = chainDb_.NewBatch();
      // The caller's own marker changes join this batch, so they land together with the head
      // header's.
      if (update) update(*markers, *parent);
      rawdb::WriteHeadHeaderHash(*markers, parentHash);
      if (Error err = markers->Commit().second)
        log::Crit("Failed to update chain markers", "error", err);
    }
    StoreHead(parent, parentHash);
    if (remove) remove(*batch, hash, number);
    rawdb::DeleteHeader(*batch, hash, number);
    rawdb::DeleteTd(*batch, hash, number);
    rawdb::DeleteCanonicalHash(*batch, number);
  }
  if (Error err = batch->Commit().second)
    common::errors::Fatalf("Failed to commit the removal of headers: {}", err);
  // HasHeader and the getters answer from the caches first and would still report the removed
  // headers. Emptying them after the commit keeps a lookup from refilling them with entries about
  // to be deleted.
  headerCache_.Purge();
  tdCache_.Purge();
  numberCache_.Purge();
}

// Replaces only the copy in memory, which SetHead falls back on; neither the database nor the head
// changes.
void HeaderChain::SetGenesis(const types::Header& header) {
  genesis_ = std::make_shared<const types::Header>(types::CopyHeader(header));
}

}  // namespace state::core
