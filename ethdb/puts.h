// The pending writes of a batch: bucket name -> (key -> value), where an
// absent value records a deletion and any other value (empty included) a
// put. Each (bucket, key) has one entry; a later write replaces it. Names,
// keys and values are owned copies, so callers may reuse their buffers.
//
// Not synchronised: the batch guards it with its lock.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ethdb/interface.h"

namespace state::ethdb {

// Lets lookups take a string_view without building a key.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class putsBucket {
 public:
  using Map = std::unordered_map<std::string, std::optional<Bytes>, TextHash, std::equal_to<>>;

  // (entry, true) when key has an entry (nullptr value: a deletion), else
  // (nullptr, false). The pointer is valid until the next change.
  std::pair<const Bytes*, bool> Get(ByteView key) const { return GetStr(AsText(key)); }
  std::pair<const Bytes*, bool> GetStr(std::string_view key) const;
  // Returns whether the key is new.
  bool Set(ByteView key, std::optional<ByteView> value);
  size_t Size() const { return m_.size(); }
  const Map& Entries() const { return m_; }

 private:
  Map m_;
};

class puts {
 public:
  using Map = std::unordered_map<std::string, putsBucket, TextHash, std::equal_to<>>;

  void Set(ByteView bucket, ByteView key, std::optional<ByteView> value);
  void Delete(ByteView bucket, ByteView key) { Set(bucket, key, std::nullopt); }
  // nullptr when the bucket has no entries.
  const putsBucket* Bucket(ByteView bucket) const;
  // Pending entries over all buckets, deletions included.
  size_t Size() const { return size_; }
  const Map& Buckets() const { return m_; }

 private:
  Map m_;
  size_t size_ = 0;
};

}  // namespace state::ethdb
