// The RPC package's start-up values: the shared identifier generator, the
// WebSocket buffer pool, the largest IPC socket path and the type
// descriptors of handler signatures. The RPC server and client are not part
// of the tool; only these values exist.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "common/context.h"
#include "common/errors/error.h"
#include "common/pool/bounded_queue.h"
#include "rpc/errors.h"
#include "rpc/http_timeouts.h"
#include "rpc/id.h"
#include "rpc/subscription.h"

namespace state::rpc {

// Descriptors of the parameter and result types a handler method may use.
inline const std::type_index contextType{typeid(common::Context)};
inline const std::type_index errorType{typeid(common::errors::Error)};
inline const std::type_index subscriptionType{typeid(Subscription)};
inline const std::type_index stringType{typeid(std::string)};

// Reusable buffers of WebSocket connections. Taking and giving back never
// wait; the pool keeps at most 64 idle buffers and drops the surplus.
// Thread-safe.
class BufferPool {
 public:
  BufferPool() = default;
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // An idle buffer (emptied, its capacity kept), or a new empty one.
  std::unique_ptr<std::vector<uint8_t>> Get();
  void Put(std::unique_ptr<std::vector<uint8_t>> buf);

 private:
  common::pool::BoundedQueue<std::vector<uint8_t>*, 64> idle_;
};

// The pool of the package, empty after start-up. Never destroyed.
BufferPool& wsBufferPool();

// sizeof(sockaddr_un::sun_path): 108 on Linux.
int32_t max_socket_path_size();

// max_socket_path_size(), taken at start-up.
extern int32_t max_path_size;

// The generator made at start-up.
// REQUIRES: Init has run.
const IDGenerator& globalGen();

// Start-up: seeds globalGen from the system's random source (the wall clock
// when that fails), makes the empty wsBufferPool and sets max_path_size.
void Init();

}  // namespace state::rpc
