// The discovery v5 node database: per-node records in a single-file store
// (birch), one top-level bucket "b". Its record in use holds a node's
// topic-registration ticket serials, so that they continue across restarts
// and after the topic table has forgotten the node.
//
//   key    "n:" + 64-byte node ID + field name; the field name alone for the
//          all-zero ID
//   value  of ":tickets", 8 bytes: last issued serial (4, big-endian), last
//          used serial (4, big-endian)
//
// The ":discover..." field names are named at start-up (Init); nothing is
// stored under them.
//
// Thread-safety: each operation runs in its own store transaction; the
// store takes one writer at a time beside readers. The network calls it from
// its loop thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "birch/db.h"
#include "common/chan/chan.h"
#include "common/errors/error.h"
#include "p2p/discv5/node.h"

namespace state::p2p::discv5 {

inline constexpr std::string_view dbbucket = "b";
inline constexpr std::string_view nodeDBItemPrefix = "n:";
inline constexpr NodeID nodeDBNilNodeID{};

inline constexpr std::string_view nodeDBTopicRegTickets = ":tickets";
inline constexpr std::string_view nodeDBDiscoverRoot = ":discover";
// nodeDBDiscoverRoot + ":lastping", ":lastpong", ":findfail"; made by Init.
inline std::string nodeDBDiscoverPing;
inline std::string nodeDBDiscoverPong;
inline std::string nodeDBDiscoverFindFails;

// The key of field for id (see the file comment).
std::vector<uint8_t> makeKey(const NodeID& id, std::string_view field);

class nodeDB {
 public:
  nodeDB(std::unique_ptr<birch::DB> db, const NodeID& self);
  ~nodeDB();
  nodeDB(const nodeDB&) = delete;
  nodeDB& operator=(const nodeDB&) = delete;

  // The serials stored for id: 0, 0 when there is no bucket, no record, or
  // a record that is not 8 bytes; a failing transaction reads the same. Never
  // creates anything.
  std::pair<uint32_t, uint32_t> fetchTopicRegTickets(const NodeID& id);
  // Stores the serials for id, creating the bucket when missing: the error
  // of creating the bucket, of the put or of the commit.
  Error updateTopicRegTickets(const NodeID& id, uint32_t issued, uint32_t used);

  // Signals quit and closes the store; the store's error. A second call
  // does nothing.
  Error close();

  std::unique_ptr<birch::DB> lvl;  // the open store
  NodeID self;                     // the local node
  std::once_flag runner;           // starts the expiry of stale data once
  common::chan::Chan<bool> quit;   // closed on shutdown
};

// Opens the store at path, creating the file (permission bits 0600) when it
// is missing; the store's error. options: as for birch::DB::Open.
std::pair<std::unique_ptr<nodeDB>, Error> newNodeDB(const std::string& path, const NodeID& self,
                                                    const birch::Options* options = nullptr);

}  // namespace state::p2p::discv5
