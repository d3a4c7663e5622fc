// Buckets and cursors: the exchanges inside a read transaction.
#include "ethdb/remote/conn.h"

namespace state::ethdb::remote {

namespace errors = common::errors;
using detail::Codecs;

namespace {

// The text of a command in the page fetch's messages.
const char* CommandName(Command cmd) {
  // Seeking is the one caller and passes one of these three commands; FetchPage puts the command's
  // number in its messages instead.
  switch (cmd) {
    case CmdCursorSeek: return "CmdCursorSeek";
    case CmdCursorSeekTo: return "CmdCursorSeekTo";
    case CmdCursorSeekKey: return "CmdCursorSeekKey";
    default: return "?";
  }
}

inline constexpr errors::FixedError ErrNotPositioned{"cursor used before its first positioning"};

}  // namespace

// A failure after the context ended (a read cut short by the shutdown, or
// the check between pairs) is reported as the context's error.
Error Tx::Broken(Error err) {
  // A success passes straight through, so callers can wrap a whole exchange, as in Broken(Init()).
  // On failure the connection is marked before the context is looked at, so View skips CmdEndTx
  // and closes it whichever error is returned.
  if (!err) return err;
  conn_->broken = true;
  if (Error done = ctx_.Err()) return done;
  return err;
}

// Opens the bucket on first use: sends CmdBucket and the name, then reads a response code and a
// handle. It does not mark the connection itself; its error reaches Tx::Broken through Get or the
// cursor's positioning calls.
Error Bucket::Init() {
  Codecs cd(*tx_->conn_);
  auto& enc = cd.enc();
  auto& dec = cd.dec();
  if (Error e = enc.EncodeUint(CmdBucket)) return errors::Errorf("could not encode CmdBucket: {}", e);
  if (Error e = enc.EncodeBytes(name_)) {
    return errors::Errorf("could not encode name for CmdBucket: {}", e);
  }
  auto [code, e1] = dec.DecodeUint();
  if (e1) return errors::Errorf("could not decode ResponseCode for CmdBucket: {}", e1);
  if (code != ResponseOk) {
    bool whole = false;
    Error answer = detail::DecodeErr(dec, code, &whole);
    // Only a message that arrived whole is a refusal; a bad code or a cut
    // message is a broken exchange.
    if (whole) answer = errors::Wrap(ErrBucketRefused, answer.Message());
    return errors::Errorf("could not decode errorMessage for CmdBucket: {}", answer);
  }
  auto [handle, e2] = dec.DecodeUint();
  if (e2) return errors::Errorf("could not decode bucketHandle for CmdBucket: {}", e2);
  if (handle == 0) return errors::New("unexpected bucketHandle: 0");
  // Set last, once the whole answer has been read and checked, so initialized_ implies a handle
  // other than 0.
  bucketHandle_ = handle;
  initialized_ = true;
  return Error();
}

// The view points into value_, which the next Get on this bucket overwrites, so a caller that
// keeps the value must copy it. No value and no error means that the key is missing; an answer
// that is present but empty gives an empty view.
std::pair<std::optional<ByteView>, Error> Bucket::Get(ByteView key) {
  if (Error err = tx_->ctx_.Err()) return {std::nullopt, err};
  if (!initialized_) {
    if (Error err = tx_->Broken(Init())) return {std::nullopt, err};
  }
  auto exchange = [&]() -> std::pair<bool, Error> {
    Codecs cd(*tx_->conn_);
    auto& enc = cd.enc();
    auto& dec = cd.dec();
    if (Error e = enc.EncodeUint(CmdGet)) return {false, errors::Errorf("could not encode CmdGet: {}", e)};
    if (Error e = enc.EncodeUint(bucketHandle_)) {
      return {false, errors::Errorf("could not encode bucketHandle for CmdGet: {}", e)};
    }
    if (Error e = enc.EncodeBytes(key)) {
      return {false, errors::Errorf("could not encode key for CmdGet: {}", e)};
    }
    auto [code, e1] = dec.DecodeUint();
    if (e1) return {false, errors::Errorf("could not decode ResponseCode for CmdGet: {}", e1)};
    if (code != ResponseOk) {
      return {false, errors::Errorf("could not decode errorMessage for CmdGet: {}",
                                    detail::DecodeErr(dec, code))};
    }
    auto [present, e2] = dec.DecodeBytesInto(value_);
    if (e2) return {false, errors::Errorf("could not decode value for CmdGet: {}", e2)};
    return {present, Error()};
  };
  auto [present, err] = exchange();
  if (tx_->Broken(err)) return {std::nullopt, err};
  if (!present) return {std::nullopt, Error()};
  return {ByteView(value_), Error()};
}

// The cursor keeps a plain pointer, so the Bucket must outlive it and stay at the same address.
Cursor::Cursor(Bucket* bucket) : bucket_(bucket) {}

// Copies the prefix. Init sends it once, when the cursor is opened on the server, so a call after
// the first positioning changes nothing there.
Cursor& Cursor::Prefix(ByteView prefix) {
  prefix_.emplace(prefix.begin(), prefix.end());
  return *this;
}

// Unlike the prefix, the page size is sent with every page fetch, so it can change between pages
// within the limits that FetchPage checks.
Cursor& Cursor::Prefetch(uint32_t n) {
  prefetchSize_ = n;
  return *this;
}

// The bucket is opened first if needed, because CmdCursor carries its handle. Failures of either
// step are left for the caller to pass to Tx::Broken.
Error Cursor::Init() {
  if (!bucket_->initialized_) {
    if (Error err = bucket_->Init()) return err;
  }
  Codecs cd(*bucket_->tx_->conn_);
  auto& enc = cd.enc();
  auto& dec = cd.dec();
  if (Error e = enc.EncodeUint(CmdCursor)) return errors::Errorf("could not encode CmdCursor: {}", e);
  if (Error e = enc.EncodeUint(bucket_->bucketHandle_)) {
    return errors::Errorf("could not encode bucketHandle for CmdCursor: {}", e);
  }
  if (Error e = enc.EncodeBytesOrNull(prefix_)) {
    return errors::Errorf("could not encode prefix for CmdCursor: {}", e);
  }
  auto [code, e1] = dec.DecodeUint();
  if (e1) return errors::Errorf("could not decode ResponseCode for CmdCursor: {}", e1);
  if (code != ResponseOk) {
    return errors::Errorf("could not decode errorMessage for CmdCursor: {}",
                          detail::DecodeErr(dec, code));
  }
  auto [handle, e2] = dec.DecodeUint();
  if (e2) return errors::Errorf("could not decode cursorHandle for CmdCursor: {}", e2);
  if (handle == 0) return errors::New("unexpected cursorHandle: 0");
  cursorHandle_ = handle;
  initialized_ = true;
  return Error();
}

// Reads one page of up to prefetchSize_ pairs into the cache arrays. It neither rewinds cacheIdx_
// nor marks the connection: the caller does the first after a success and passes a failure to
// Tx::Broken.
Error Cursor::FetchPage(Command cmd) {
  // The cache arrays are sized by the first page and never grow, so a page
  // size of 0, or one above the first, would have nowhere to go.
  if (prefetchSize_ == 0) return errors::New("cursor page size must be at least 1");
  // After a first page of 10, a page size of 4 is fine and uses slots 0 to 3, while 11 fails
  // before anything is sent.
  if (cacheKeys_.empty()) {
    cacheKeys_.resize(prefetchSize_);
    cacheValues_.resize(prefetchSize_);
    cacheValuePresent_.resize(prefetchSize_);
    cacheValueSize_.resize(prefetchSize_);
  } else if (prefetchSize_ > cacheKeys_.size()) {
    return errors::Errorf("cursor page size {} is above the size {} of its first page",
                          prefetchSize_, cacheKeys_.size());
  }
  const Context& ctx = bucket_->tx_->ctx_;
  Codecs cd(*bucket_->tx_->conn_);
  auto& enc = cd.enc();
  auto& dec = cd.dec();
  if (Error e = enc.EncodeUint(cmd)) return errors::Errorf("could not encode command {}. {}", cmd, e);
  if (Error e = enc.EncodeUint(cursorHandle_)) return errors::Errorf("could not encode cursorHandle. {}", e);
  if (Error e = enc.EncodeUint(prefetchSize_)) return errors::Errorf("could not encode c.batchSize. {}", e);
  auto [code, e1] = dec.DecodeUint();
  if (e1) return errors::Errorf("could not decode ResponseCode. {}", e1);
  if (code != ResponseOk) {
    return errors::Errorf("could not decode errorMessage. {}", detail::DecodeErr(dec, code));
  }
  const bool keysOnly = cmd == CmdCursorFirstKey || cmd == CmdCursorNextKey;
  cacheLastIdx_ = 0;
  // A full page ends by count alone, a short one by an absent key. With a page size of 3 and two
  // pairs left, the loop fills slots 0 and 1, reads the absent key in the third round and stops
  // with cacheLastIdx_ at 2; with three pairs left it stops at 3 and reads no end mark.
  while (cacheLastIdx_ < prefetchSize_) {
    // Stopping here leaves the rest of the page unread in the stream, so the connection cannot
    // serve another exchange; the caller's Tx::Broken sees to that.
    if (Error err = ctx.Err()) return err;
    const uint32_t i = cacheLastIdx_;
    auto [present, ek] = dec.DecodeBytesInto(cacheKeys_[i]);
    if (keysOnly) {
      uint32_t size = 0;
      Error ev;
      if (!ek) std::tie(size, ev) = dec.DecodeUint32();
      if (Error e = ek ? ek : ev) {
        return errors::Errorf("could not decode (key, vSize) for cmd {}: {}", cmd, e);
      }
      cacheValueSize_[i] = size;
    } else {
      bool vPresent = false;
      Error ev;
      if (!ek) std::tie(vPresent, ev) = dec.DecodeBytesInto(cacheValues_[i]);
      if (Error e = ek ? ek : ev) {
        return errors::Errorf("could not decode (key, value) for cmd {}: {}", cmd, e);
      }
      cacheValuePresent_[i] = vPresent;
    }
    // Tested only after the size or value has been read, because one follows the absent key too;
    // left unread, it would be taken for the next answer's response code.
    if (!present) break;
    ++cacheLastIdx_;
  }
  return Error();
}

// The views point into the cache slots, so they hold until a later page overwrites them. A present
// key may come with no value, so a loop must test the key, not the value, for the end.
KeyValue Cursor::TakeEntry() {
  if (cacheIdx_ >= cacheLastIdx_) return {std::nullopt, std::nullopt, Error()};
  const uint32_t i = cacheIdx_++;
  std::optional<ByteView> v;
  if (cacheValuePresent_[i]) v = ByteView(cacheValues_[i]);
  return {ByteView(cacheKeys_[i]), v, Error()};
}

KeySize Cursor::TakeKeyEntry() {
  if (cacheIdx_ >= cacheLastIdx_) return {std::nullopt, 0, Error()};
  const uint32_t i = cacheIdx_++;
  return {ByteView(cacheKeys_[i]), cacheValueSize_[i], Error()};
}

// Fetches a new page even when pairs are still held, since the held ones may start further on.
KeyValue Cursor::First() {
  Tx& tx = *bucket_->tx_;
  if (Error err = tx.ctx_.Err()) return {std::nullopt, std::nullopt, tx.Broken(err)};
  if (!initialized_) {
    if (Error err = Init()) return {std::nullopt, std::nullopt, tx.Broken(err)};
  }
  if (Error err = FetchPage(CmdCursorFirst)) return {std::nullopt, std::nullopt, tx.Broken(err)};
  cacheIdx_ = 0;
  return TakeEntry();
}

KeySize Cursor::FirstKey() {
  Tx& tx = *bucket_->tx_;
  if (Error err = tx.ctx_.Err()) return {std::nullopt, 0, tx.Broken(err)};
  if (!initialized_) {
    if (Error err = Init()) return {std::nullopt, 0, tx.Broken(err)};
  }
  if (Error err = FetchPage(CmdCursorFirstKey)) return {std::nullopt, 0, tx.Broken(err)};
  cacheIdx_ = 0;
  return TakeKeyEntry();
}

KeyValue Cursor::Next() {
  Tx& tx = *bucket_->tx_;
  if (Error err = tx.ctx_.Err()) return {std::nullopt, std::nullopt, tx.Broken(err)};
  // Next follows a positioning call; it never sends the handle 0.
  if (!initialized_) {
    // Nothing has been sent, yet this misuse also marks the connection broken, so View closes it
    // instead of pooling it.
    Error err = ErrNotPositioned;
    return {std::nullopt, std::nullopt, tx.Broken(err)};
  }
  if (HeldPageUsedUp()) {
    if (Error err = FetchPage(CmdCursorNext)) return {std::nullopt, std::nullopt, tx.Broken(err)};
    // TakeEntry must start at slot 0 of the new page; with the old index it would skip pairs or
    // report the end too early.
    cacheIdx_ = 0;
  }
  return TakeEntry();
}

KeySize Cursor::NextKey() {
  Tx& tx = *bucket_->tx_;
  if (Error err = tx.ctx_.Err()) return {std::nullopt, 0, tx.Broken(err)};
  // Next follows a positioning call; it never sends the handle 0.
  if (!initialized_) {
    Error err = ErrNotPositioned;
    return {std::nullopt, 0, tx.Broken(err)};
  }
  if (HeldPageUsedUp()) {
    if (Error err = FetchPage(CmdCursorNextKey)) return {std::nullopt, 0, tx.Broken(err)};
    cacheIdx_ = 0;
  }
  return TakeKeyEntry();
}

// The shared body of the three seeks. R picks the answer's form at compile time: KeySize reads a
// uint32 size after the key, KeyValue reads a value. The one entry goes into seekKey_ and
// seekValue_, apart from the page cache, and its views hold until the next seek.
template <class R>
R Cursor::Seeking(Command cmd, ByteView key) {
  constexpr bool kSizes = std::is_same_v<R, KeySize>;
  auto fail = [](Error err) {
    if constexpr (kSizes) {
      return R{std::nullopt, 0, std::move(err)};
    } else {
      return R{std::nullopt, std::nullopt, std::move(err)};
    }
  };
  Tx& tx = *bucket_->tx_;
  if (cmd != CmdCursorSeekTo) {
    if (Error err = tx.ctx_.Err()) return fail(tx.Broken(err));
  }
  if (!initialized_) {
    if (Error err = Init()) return fail(tx.Broken(err));
  }
  // Drops the held page, whose pairs belong to the old position. With cacheIdx_ at 1 and
  // cacheLastIdx_ at 3, a Next after the seek could otherwise give slot 1 of the old page.
  cacheLastIdx_ = 0;
  cacheIdx_ = 0;
  if (Error err = tx.ctx_.Err()) return fail(tx.Broken(err));
  const char* name = CommandName(cmd);
  Codecs cd(*tx.conn_);
  auto& enc = cd.enc();
  auto& dec = cd.dec();
  if (Error e = enc.EncodeUint(cmd)) return fail(tx.Broken(errors::Errorf("could not encode {}: {}", name, e)));
  if (Error e = enc.EncodeUint(cursorHandle_)) {
    return fail(tx.Broken(errors::Errorf("could not encode cursorHandle for {}: {}", name, e)));
  }
  if (Error e = enc.EncodeBytes(key)) {
    return fail(tx.Broken(errors::Errorf("could not encode key for {}: {}", name, e)));
  }
  auto [code, e1] = dec.DecodeUint();
  if (e1) return fail(tx.Broken(errors::Errorf("could not decode ResponseCode for {}: {}", name, e1)));
  if (code != ResponseOk) {
    return fail(tx.Broken(errors::Errorf("could not decode errorMessage for {}: {}", name,
                                         detail::DecodeErr(dec, code))));
  }
  auto [present, ek] = dec.DecodeBytesInto(seekKey_);
  if constexpr (kSizes) {
    if (ek) return fail(tx.Broken(errors::Errorf("could not decode key for {}: {}", name, ek)));
    auto [size, ev] = dec.DecodeUint32();
    if (ev) return fail(tx.Broken(errors::Errorf("could not decode key for {}: {}", name, ev)));
    // The size is read before this test because it follows even an absent key and must not stay in
    // the stream.
    if (!present) return R{std::nullopt, size, Error()};
    return R{ByteView(seekKey_), size, Error()};
  } else {
    bool vPresent = false;
    Error ev;
    // After a failed key the value is not read, since the stream may stand anywhere inside the
    // answer; ev then stays empty and ek is the error reported.
    if (!ek) std::tie(vPresent, ev) = dec.DecodeBytesInto(seekValue_);
    if (cmd == CmdCursorSeekTo) {
      if (Error e = ek ? ek : ev) {
        return fail(tx.Broken(errors::Errorf("could not decode (key, value) for {}: {}", name, e)));
      }
    } else {
      if (ek) return fail(tx.Broken(errors::Errorf("could not decode key for {}: {}", name, ek)));
      if (ev) return fail(tx.Broken(errors::Errorf("could not decode value for {}: {}", name, ev)));
    }
    std::optional<ByteView> k, v;
    if (present) k = ByteView(seekKey_);
    if (vPresent) v = ByteView(seekValue_);
    return R{k, v, Error()};
  }
}

KeyValue Cursor::Seek(ByteView key) { return Seeking<KeyValue>(CmdCursorSeek, key); }
KeyValue Cursor::SeekTo(ByteView key) { return Seeking<KeyValue>(CmdCursorSeekTo, key); }
KeySize Cursor::SeekKey(ByteView key) { return Seeking<KeySize>(CmdCursorSeekKey, key); }

}  // namespace state::ethdb::remote
