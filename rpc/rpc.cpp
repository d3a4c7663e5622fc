/*
 * Init creates the shared generator and buffer pool that the accessors dereference, so it must run
 * before them.
 */
#include "rpc/rpc.h"

#include <sys/un.h>

namespace state::rpc {

namespace {
// Never destroyed: any thread may draw until exit.
IDGenerator* global = nullptr;
BufferPool* pool = nullptr;
}  // namespace

BufferPool::~BufferPool() {
  // The queue holds raw pointers, so buffers still idle must be deleted here.
  std::vector<uint8_t>* buf = nullptr;
  while (idle_.TryPop(buf)) delete buf;
}

std::unique_ptr<std::vector<uint8_t>> BufferPool::Get() {
  std::vector<uint8_t>* buf = nullptr;
  if (!idle_.TryPop(buf)) return std::make_unique<std::vector<uint8_t>>();
  buf->clear();
  return std::unique_ptr<std::vector<uint8_t>>(buf);
}

void BufferPool::Put(std::unique_ptr<std::vector<uint8_t>> buf) {
  // Ownership passes to the queue only when the push succeeds; otherwise buf still owns the buffer
  // and frees it on return.
  if (buf && idle_.TryPush(buf.get())) buf.release();
}

BufferPool& wsBufferPool() { return *pool; }

int32_t max_socket_path_size() { return static_cast<int32_t>(sizeof(sockaddr_un::sun_path)); }

int32_t max_path_size = 0;

const IDGenerator& globalGen() { return *global; }

void Init() {
  // A repeated call keeps the existing objects, so references already handed out stay valid.
  if (global == nullptr) global = new IDGenerator(randomIDGenerator());
  if (pool == nullptr) pool = new BufferPool();
  max_path_size = max_socket_path_size();
}

}  // namespace state::rpc
