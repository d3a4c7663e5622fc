// The conversation on one connection: requests read, answers written.
#include <algorithm>
#include <chrono>

#include "birch/fatal.h"
#include "ethdb/remote/server/conn.h"
#include "log/logger.h"

namespace state::ethdb::remote::server {

namespace {
// A page goes out whenever this much of it is ready.
constexpr size_t kFlushAt = 64 * 1024;
}  // namespace

// A missing key, which is how the store reports the end, is never in the prefix. The size is
// compared first because std::equal reads as many bytes of the key as the prefix has: key 01
// against prefix 01 02 must fail without reading a second byte.
bool Session::CursorState::InPrefix(const std::optional<ByteView>& k) const {
  if (!k) return false;
  if (!prefix) return true;
  return k->size() >= prefix->size() && std::equal(prefix->begin(), prefix->end(), k->begin());
}

// Requests flow from the socket through in_ to dec_; answers flow from enc_ through sink_ into
// out_ and leave only in Flush. Members are built in the order the class declares them, so each
// must stay declared before the one that refers to it.
Session::Session(birch::DB& db, Socket& sock, Hooks& hooks, std::function<bool()> stopping)
    : db_(db),
      sock_(sock),
      hooks_(hooks),
      stopping_(std::move(stopping)),
      in_(sock),
      dec_(in_),
      sink_(out_),
      enc_(sink_) {}

Session::~Session() { EndTx(); }

// Cursors and buckets refer to the transaction, so they go before it does. nextHandle_ is left
// alone: a handle from an earlier transaction then stays unknown instead of naming something new.
void Session::EndTx() {
  cursors_.clear();
  buckets_.clear();
  if (tx_) tx_->Rollback();
  tx_.reset();
}

bool Session::Flush() {
  bool ok = !sock_.Write(out_).second;
  // The buffer is emptied even when the write failed; callers end the connection in that case.
  out_.clear();
  return ok;
}

void Session::Fail(std::string_view text) {
  enc_.EncodeUint(ResponseErr);
  enc_.EncodeText(text);
}

// Writes exactly two items whatever is missing, so the reader stays in step. A key without a value
// gives the key and then null, or size 0 when sizes are asked for.
void Session::WritePair(const std::optional<ByteView>& k, const std::optional<ByteView>& v,
                        bool sizes) {
  if (k) {
    enc_.EncodeBytes(*k);
  } else {
    enc_.EncodeNull();
  }
  if (sizes) {
    enc_.EncodeUint(k && v ? v->size() : 0);
  } else if (k && v) {
    enc_.EncodeBytes(*v);
  } else {
    enc_.EncodeNull();
  }
}

birch::Bucket* Session::BucketOf(uint64_t handle) {
  auto it = buckets_.find(handle);
  if (it != buckets_.end()) return it->second;
  Fail("unknown bucket handle");
  return nullptr;
}

bool Session::HandleLeft() {
  // Buckets and cursors share one allowance.
  if (buckets_.size() + cursors_.size() < kMaxHandles) return true;
  Fail("too many handles in one transaction");
  return false;
}

Session::CursorState* Session::CursorOf(uint64_t handle) {
  auto it = cursors_.find(handle);
  // The pointer stays good while other cursors are added, as std::map does not move its elements;
  // EndTx ends its life.
  if (it != cursors_.end()) return &it->second;
  Fail("unknown cursor handle");
  return nullptr;
}

void Session::Run() {
  uint64_t n = 0;
  // One Request serves the whole conversation, and ReadRequest sets only the fields its command
  // carries. The others keep old values, so Answer must read no field that its command does not
  // fill.
  Request r;
  while (!stopping_()) {
    auto [cmd, err] = dec_.DecodeUint();
    // The range is checked on the full number before the casts to Command below.
    if (err || cmd >= kCommandCount) return;
    if (!hooks_.Received(static_cast<Command>(cmd), ++n)) return;
    if (!ReadRequest(static_cast<Command>(cmd), r)) return;
    switch (hooks_.Answer(static_cast<Command>(cmd), enc_, stopping_)) {
      case Hooks::Verdict::kClose:
        return;
      case Hooks::Verdict::kAnswered:
        if (!Flush()) return;
        continue;
      case Hooks::Verdict::kServe:
        break;
    }
    // The hook may have waited a long time, so the flag is looked at again before the store is
    // touched.
    if (stopping_()) return;
    bool go = true;
    try {
      go = Answer(static_cast<Command>(cmd), r);
    } catch (const birch::StorePanic& p) {
      // The store met a damaged page: say so, and end the conversation,
      // whose transaction cannot be trusted any more.
      log::Error("Remote database request failed on a damaged store", "path", db_.Path(),
                 "err", p.what());
      // Whatever is still buffered of the half-made answer is dropped, so that it does not run
      // into the error.
      out_.clear();
      Fail(std::string("the store is damaged: ") + p.what());
      go = false;
    }
    // Flush comes first in the condition, so the error answer is sent even when the conversation
    // ends here.
    if (!Flush() || !go) return;
  }
}

// Reads all items of a request before anything is checked against the session. An unknown handle
// or a bad page size can then be answered as an error with the stream already at the next command.
bool Session::ReadRequest(Command cmd, Request& r) {
  Error err;
  bool present = false;
  switch (cmd) {
    case CmdBucket:
      std::tie(present, err) = dec_.DecodeBytesInto(r.key);
      break;
    case CmdGet:
    case CmdCursorSeek:
    case CmdCursorSeekTo:
    case CmdCursorSeekKey:
      std::tie(r.handle, err) = dec_.DecodeUint();
      if (!err) std::tie(present, err) = dec_.DecodeBytesInto(r.key);
      break;
    case CmdCursor:
      std::tie(r.handle, err) = dec_.DecodeUint();
      if (!err) std::tie(r.prefix, err) = dec_.DecodeBytes();
      break;
    case CmdCursorFirst:
    case CmdCursorNext:
    case CmdCursorFirstKey:
    case CmdCursorNextKey:
      std::tie(r.handle, err) = dec_.DecodeUint();
      if (!err) std::tie(r.pageSize, err) = dec_.DecodeUint();
      break;
    default:
      break;
  }
  return !err;
}

bool Session::Answer(Command cmd, Request& r) {
  switch (cmd) {
    case CmdVersion:
      enc_.EncodeUint(ResponseOk);
      enc_.EncodeUint(Version);
      return true;
    case CmdBeginTx: {
      // A second CmdBeginTx replaces the open transaction, and the old handles die even if Begin
      // then fails.
      EndTx();
      auto [tx, e] = db_.Begin(false);
      if (e) {
        Fail(e.Message());
        return true;
      }
      tx_ = std::move(tx);
      enc_.EncodeUint(ResponseOk);
      return true;
    }
    case CmdEndTx:
      EndTx();
      enc_.EncodeUint(ResponseOk);
      return true;
    case CmdBucket: {
      birch::Bucket* b = tx_ ? tx_->Bucket(r.key) : nullptr;
      if (!b) {
        Fail(tx_ ? "bucket not found" : "no transaction");
        return true;
      }
      if (!HandleLeft()) return true;
      buckets_[nextHandle_] = b;
      enc_.EncodeUint(ResponseOk);
      enc_.EncodeUint(nextHandle_++);
      return true;
    }
    case CmdGet: {
      // Without a transaction buckets_ is empty, so this lookup also covers that case.
      birch::Bucket* b = BucketOf(r.handle);
      if (!b) return true;
      auto v = b->Get(r.key).first;
      enc_.EncodeUint(ResponseOk);
      if (v) {
        enc_.EncodeBytes(*v);
      } else {
        enc_.EncodeNull();
      }
      return true;
    }
    case CmdCursor: {
      birch::Bucket* b = BucketOf(r.handle);
      // The allowance is checked before the next line, where indexing the map already creates the
      // entry.
      if (!b || !HandleLeft()) return true;
      CursorState& cs = cursors_[nextHandle_];
      cs.c = std::make_unique<birch::Cursor>(b);
      cs.prefix = std::move(r.prefix);
      enc_.EncodeUint(ResponseOk);
      enc_.EncodeUint(nextHandle_++);
      return true;
    }
    case CmdCursorSeek:
    case CmdCursorSeekTo:
    case CmdCursorSeekKey:
      Seek(cmd, r);
      return true;
    case CmdCursorFirst:
    case CmdCursorNext:
    case CmdCursorFirstKey:
    case CmdCursorNextKey:
      return Page(cmd, r);
    default:
      return true;
  }
}

void Session::Seek(Command cmd, Request& r) {
  CursorState* cs = CursorOf(r.handle);
  if (!cs) return;
  ByteView target(r.key);
  // A target before the prefix is moved up to it: with prefix "b", seeking "a" starts at "b". A
  // target beyond the prefix is left as it is, and the result then fails InPrefix.
  if (cs->prefix && std::lexicographical_compare(r.key.begin(), r.key.end(), cs->prefix->begin(),
                                                 cs->prefix->end())) {
    target = *cs->prefix;
  }
  auto kv = cmd == CmdCursorSeekTo ? cs->c->SeekTo(target) : cs->c->Seek(target);
  cs->done = !cs->InPrefix(kv.first);
  enc_.EncodeUint(ResponseOk);
  // A key outside the prefix is not shown to the client; it gets the closing pair instead.
  if (cs->done) kv = {std::nullopt, std::nullopt};
  WritePair(kv.first, kv.second, cmd == CmdCursorSeekKey);
}

bool Session::Page(Command cmd, const Request& r) {
  CursorState* cs = CursorOf(r.handle);
  if (!cs) return true;
  if (r.pageSize == 0 || r.pageSize > CursorMaxBatchSize) {
    Fail("page size must be from 1 to " + std::to_string(CursorMaxBatchSize));
    return true;
  }
  const bool sizes = cmd == CmdCursorFirstKey || cmd == CmdCursorNextKey;
  birch::KeyValue kv;
  if (cmd == CmdCursorFirst || cmd == CmdCursorFirstKey) {
    // The First commands restart the cursor, so they clear done whatever happened before.
    kv = cs->prefix ? cs->c->Seek(*cs->prefix) : cs->c->First();
    cs->done = false;
  } else if (!cs->done) {
    // A finished cursor is not moved again; the loop below then writes just the closing pair.
    kv = cs->c->Next();
  }
  enc_.EncodeUint(ResponseOk);
  for (uint64_t i = 0; i < r.pageSize; ++i) {
    // The closing pair appears only when the data ends within the page. With keys a, b, c and
    // pages of 2, the first page is a, b and the second is c and the closing pair.
    if (cs->done || !cs->InPrefix(kv.first)) {
      cs->done = true;
      WritePair(std::nullopt, std::nullopt, sizes);
      break;
    }
    WritePair(kv.first, kv.second, sizes);
    if (out_.size() >= kFlushAt && !Flush()) return false;
    // No step is taken after the last pair of a full page. The next page begins with its own Next,
    // so stepping here would lose a pair.
    if (i + 1 < r.pageSize) kv = cs->c->Next();
  }
  return true;
}

}  // namespace state::ethdb::remote::server
