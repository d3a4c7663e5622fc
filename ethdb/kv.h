// The transactional key-value interface: a caller opens a transaction, takes
// buckets from it and moves cursors over them. Implemented over the local
// store (birch_kv.h) and, later, over the remote database client.
//
// Validity of views: keys and values returned by buckets and cursors are the
// store's bytes, valid until the transaction ends (a caller that keeps one
// copies it); a value handed to Put must stay unchanged until the
// transaction commits. A cursor at the end of its data returns an absent key
// and value; the end is not an error.
//
// Thread-safety: a transaction, its buckets and cursors belong to one thread
// at a time; a KV may be shared, with the store's rule of one write
// transaction and many read transactions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "common/context.h"
#include "common/errors/error.h"

namespace state::ethdb {

using common::Context;
using common::errors::Error;
using KVView = std::span<const uint8_t>;

// (key, value, error); the key is absent at the end.
using CursorResult = std::tuple<std::optional<KVView>, std::optional<KVView>, Error>;
// (key, length of the value, error).
using NoValuesResult = std::tuple<std::optional<KVView>, uint32_t, Error>;

class NoValuesCursor {
 public:
  virtual ~NoValuesCursor() = default;
  virtual NoValuesResult First() = 0;
  virtual NoValuesResult Next() = 0;
  virtual NoValuesResult Seek(KVView key) = 0;
  // walker returns (go on, error), as the cursor's Walk.
  virtual Error Walk(const std::function<std::pair<bool, Error>(KVView key, uint32_t size)>& w) = 0;
};

class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual CursorResult First() = 0;
  // Configuration before use; each returns this cursor for chaining.
  virtual Cursor& MatchBits(unsigned n) = 0;
  virtual CursorResult Next() = 0;
  // A cursor reporting value lengths; it shares this cursor's position.
  virtual std::unique_ptr<NoValuesCursor> NoValues() = 0;
  virtual Cursor& Prefetch(unsigned n) = 0;
  // From now on only keys that start with prefix are yielded.
  virtual Cursor& Prefix(KVView prefix) = 0;
  virtual CursorResult Seek(KVView key) = 0;
  // First, then Next until the end (success), an error (returned), or the
  // walker's false (success) or error (returned).
  virtual Error Walk(const std::function<std::pair<bool, Error>(KVView key, KVView value)>& w) = 0;
};

class Bucket {
 public:
  virtual ~Bucket() = default;
  virtual std::unique_ptr<ethdb::Cursor> Cursor() = 0;
  virtual Error Delete(KVView key) = 0;
  // The value, absent when the key is missing.
  virtual std::pair<std::optional<KVView>, Error> Get(KVView key) = 0;
  virtual Error Put(KVView key, KVView value) = 0;
};

class Tx {
 public:
  virtual ~Tx() = default;
  virtual std::unique_ptr<ethdb::Bucket> Bucket(KVView name) = 0;
  virtual Error Commit(const Context& ctx) = 0;
  virtual Error Rollback() = 0;
};

class KV {
 public:
  virtual ~KV() = default;
  // A transaction the caller ends with Commit or Rollback. On failure the
  // handle is returned with the error and must not be used.
  virtual std::pair<std::unique_ptr<Tx>, Error> Begin(const Context& ctx, bool writable) = 0;
  virtual void Close() = 0;
  // f in a write transaction, committed when f returns no error.
  virtual Error Update(const Context& ctx, const std::function<Error(Tx&)>& f) = 0;
  // f in a read transaction, always rolled back.
  virtual Error View(const Context& ctx, const std::function<Error(Tx&)>& f) = 0;
};

}  // namespace state::ethdb
