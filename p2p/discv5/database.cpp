/*
 * Keeps two ticket counters per node as one fixed eight-byte value in the store. Reads and writes
 * build the same key with makeKey and each run in one transaction, so the pair is replaced as a
 * whole. Reads turn every failure into zeros, while writes hand the store's error to the caller.
 */
#include "p2p/discv5/database.h"

#include <array>
#include <cstring>

#include "birch/keys.h"

namespace state::p2p::discv5 {

namespace {

constexpr size_t kTicketsSize = 8;

uint32_t ReadUint32(const uint8_t* p) {
  // Each byte is widened before the shift; as a promoted int, a first byte of 0x80 or more would
  // reach the sign bit.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void PutUint32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// A node's ticket key is 2 + 64 + 8 = 74 bytes long; for the all-zero ID it is just the 8 bytes of
// ":tickets".
std::vector<uint8_t> makeKey(const NodeID& id, std::string_view field) {
  if (id == nodeDBNilNodeID) return std::vector<uint8_t>(field.begin(), field.end());
  std::vector<uint8_t> key(nodeDBItemPrefix.size() + id.size() + field.size());
  uint8_t* p = key.data();
  std::memcpy(p, nodeDBItemPrefix.data(), nodeDBItemPrefix.size());
  p += nodeDBItemPrefix.size();
  std::memcpy(p, id.data(), id.size());
  std::memcpy(p + id.size(), field.data(), field.size());
  return key;
}

nodeDB::nodeDB(std::unique_ptr<birch::DB> db, const NodeID& self)
    : lvl(std::move(db)), self(self) {}

// The error is dropped here, so a caller that needs to know how closing went must call close
// first.
nodeDB::~nodeDB() { (void)close(); }

std::pair<uint32_t, uint32_t> nodeDB::fetchTopicRegTickets(const NodeID& id) {
  std::vector<uint8_t> key = makeKey(id, nodeDBTopicRegTickets);
  // The store's bytes live only as long as the transaction: copy them out.
  std::array<uint8_t, kTicketsSize> blob{};
  bool found = false;
  (void)lvl->View([&](birch::Tx& tx) {
    birch::Bucket* b = tx.Bucket(birch::AsBytes(dbbucket));
    if (b == nullptr) return Error();
    auto [v, pos] = b->Get(key);
    // The length check also guards the copy, which reads exactly eight bytes from the stored
    // value.
    if (v && v->size() == kTicketsSize) {
      std::memcpy(blob.data(), v->data(), kTicketsSize);
      found = true;
    }
    return Error();
  });
  if (!found) return {0, 0};
  return {ReadUint32(blob.data()), ReadUint32(blob.data() + 4)};
}

Error nodeDB::updateTopicRegTickets(const NodeID& id, uint32_t issued, uint32_t used) {
  std::vector<uint8_t> key = makeKey(id, nodeDBTopicRegTickets);
  // Left uninitialised because the two writes below fill all eight bytes.
  std::array<uint8_t, kTicketsSize> blob;
  PutUint32(blob.data(), issued);
  PutUint32(blob.data() + 4, used);
  // An error returned from the callback comes back as the result of Update.
  return lvl->Update([&](birch::Tx& tx) {
    auto [b, err] = tx.CreateBucketIfNotExists(birch::AsBytes(dbbucket), false);
    if (err) return err;
    return b->Put(key, blob);
  });
}

Error nodeDB::close() {
  // The destructor calls close again after an explicit close, so the channel is closed only if it
  // still is open.
  if (!quit.Closed()) quit.Close();
  return lvl->Close();
}

std::pair<std::unique_ptr<nodeDB>, Error> newNodeDB(const std::string& path, const NodeID& self,
                                                    const birch::Options* options) {
  auto [db, err] = birch::DB::Open(path, 0600, options);
  if (err) return {nullptr, err};
  return {std::make_unique<nodeDB>(std::move(db), self), Error()};
}

}  // namespace state::p2p::discv5
