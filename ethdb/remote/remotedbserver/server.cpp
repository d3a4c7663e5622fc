#include "ethdb/remote/remotedbserver/server.h"

namespace state::ethdb::remote::remotedbserver {

namespace {
// Never destroyed: records may be written until exit.
log::LoggerPtr* serverLogger = nullptr;
}  // namespace

log::Logger& logger() { return **serverLogger; }

void Init() {
  if (serverLogger == nullptr) serverLogger = new log::LoggerPtr(log::New("database", "remote"));
}

}  // namespace state::ethdb::remote::remotedbserver
