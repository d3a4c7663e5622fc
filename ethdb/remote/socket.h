// TCP streams for the remote protocol: a socket read and written through the
// cbor Reader and Writer interfaces, its closer, and the dialler.
//
// Writes never raise SIGPIPE (a peer that went away is an error). Interrupt
// shuts the socket down in both directions, so a read blocked in another
// thread returns at once; only Close releases the descriptor, and it runs
// once, after every user of the streams has stopped.
//
// Thread-safety: a socket's reader and writer belong to the connection's one
// user; Interrupt may be called from any thread while they are in use.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/context.h"
#include "common/errors/error.h"
#include "common/io/io.h"

namespace state::ethdb::remote {

using common::Context;
using common::errors::Error;

// Closes one connection. Interrupt makes reads and writes in progress fail
// without releasing anything; the default does nothing.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
  virtual void Interrupt() {}
};

// One connected socket, owning its descriptor (closed by Close, or at
// destruction when Close never ran).
class Socket final : public common::io::Reader, public common::io::Writer, public Closer {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  std::pair<size_t, Error> Read(std::span<uint8_t> out) override;
  std::pair<size_t, Error> Write(std::span<const uint8_t> bytes) override;
  Error Close() override;
  void Interrupt() override;

 private:
  std::atomic<int> fd_;
};

// Connects to "host:port" with a non-blocking connect bounded by ctx's
// deadline (and cancelled with ctx); the socket has TCP_NODELAY set, since
// every protocol item is written by itself.
std::pair<std::shared_ptr<Socket>, Error> DialTCP(const Context& ctx, std::string_view addr);

// Splits "host:port" at its last colon; false when there is none.
bool SplitHostPort(std::string_view addr, std::string& host, std::string& port);

}  // namespace state::ethdb::remote
