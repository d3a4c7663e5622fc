// The batch's maps of pending writes.
#include "ethdb/puts.h"

namespace state::ethdb {

std::pair<const Bytes*, bool> putsBucket::GetStr(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end()) return {nullptr, false};
  return {it->second ? &*it->second : nullptr, true};
}

bool putsBucket::Set(ByteView key, std::optional<ByteView> value) {
  std::optional<Bytes> v;
  if (value) v.emplace(value->begin(), value->end());
  auto it = m_.find(AsText(key));
  if (it != m_.end()) {
    it->second = std::move(v);
    return false;
  }
  m_.emplace(std::string(AsText(key)), std::move(v));
  return true;
}

void puts::Set(ByteView bucket, ByteView key, std::optional<ByteView> value) {
  auto it = m_.find(AsText(bucket));
  // A bucket is created by its first write, even a deletion, and gets that entry on the next line,
  // so no bucket in the map is empty.
  if (it == m_.end()) it = m_.emplace(std::string(AsText(bucket)), putsBucket()).first;
  // size_ grows only for a new key: two puts and then a delete of one key count 1, since each
  // replaces the same entry.
  if (it->second.Set(key, value)) ++size_;
}

const putsBucket* puts::Bucket(ByteView bucket) const {
  auto it = m_.find(AsText(bucket));
  return it == m_.end() ? nullptr : &it->second;
}

}  // namespace state::ethdb
