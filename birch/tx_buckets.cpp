// The transaction's bucket operations: forwards to its root bucket.
#include "birch/tx.h"

namespace state::birch {

// Passes each bucket call straight to root_, so names are looked up at the top level and errors
// come back as the root bucket reports them.
birch::Bucket* Tx::Bucket(ByteView name) { return root_->Nested(name); }

std::pair<birch::Bucket*, Error> Tx::CreateBucket(ByteView name, bool counted) {
  return root_->CreateBucket(name, counted);
}

std::pair<birch::Bucket*, Error> Tx::CreateBucketIfNotExists(ByteView name, bool counted) {
  return root_->CreateBucketIfNotExists(name, counted);
}

Error Tx::DeleteBucket(ByteView name) { return root_->DeleteBucket(name); }

birch::Cursor Tx::Cursor() { return root_->Cursor(); }

Error Tx::ForEach(const std::function<Error(ByteView name, birch::Bucket* b)>& fn) {
  birch::Bucket* root = root_.get();
  // The value is dropped, and fn gets the bucket that Nested finds for the name.
  return root->ForEach(
      [&](ByteView name, std::optional<ByteView>) { return fn(name, root->Nested(name)); });
}

}  // namespace state::birch
