// Inside the server: one connection, and the conversation on it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "birch/cursor.h"
#include "birch/tx.h"
#include "common/cbor/codec.h"
#include "ethdb/remote/server/server.h"
#include "ethdb/remote/socket.h"

namespace state::ethdb::remote::server {

struct Server::Conn {
  explicit Conn(int fd) : sock(fd) {}
  Socket sock;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> dropped{false};
};

// Reads requests from sock and answers them until the peer goes, a request
// does not decode, a hook closes it, or stopping() turns true. The
// transaction, buckets and cursors live from CmdBeginTx to CmdEndTx (or
// the end of the conversation).
class Session {
 public:
  Session(birch::DB& db, Socket& sock, Hooks& hooks, std::function<bool()> stopping);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void Run();

 private:
  using Bytes = std::vector<uint8_t>;
  using ByteView = std::span<const uint8_t>;
  struct CursorState {
    std::unique_ptr<birch::Cursor> c;
    std::optional<Bytes> prefix;
    bool done = false;
    bool InPrefix(const std::optional<ByteView>& k) const;
  };
  // The items after a command's code.
  struct Request {
    uint64_t handle = 0;
    uint64_t pageSize = 0;
    Bytes key;
    std::optional<Bytes> prefix;
  };

  // False when the request does not decode.
  bool ReadRequest(Command cmd, Request& r);
  // False when the connection must end.
  bool Answer(Command cmd, Request& r);
  void Fail(std::string_view text);
  void WritePair(const std::optional<ByteView>& k, const std::optional<ByteView>& v, bool sizes);
  void Seek(Command cmd, Request& r);
  // False when the connection must end.
  bool Page(Command cmd, const Request& r);
  bool Flush();
  void EndTx();
  // The bucket or cursor of a handle; null after answering the error.
  birch::Bucket* BucketOf(uint64_t handle);
  CursorState* CursorOf(uint64_t handle);
  // Whether another handle may be issued; false after answering the error.
  bool HandleLeft();

  birch::DB& db_;
  Socket& sock_;
  Hooks& hooks_;
  std::function<bool()> stopping_;
  common::cbor::BufferedSource in_;
  common::cbor::Decoder dec_;
  Bytes out_;
  common::cbor::VectorSink sink_;
  common::cbor::Encoder enc_;

  std::unique_ptr<birch::Tx> tx_;
  std::map<uint64_t, birch::Bucket*> buckets_;
  std::map<uint64_t, CursorState> cursors_;
  uint64_t nextHandle_ = 1;
};

}  // namespace state::ethdb::remote::server
