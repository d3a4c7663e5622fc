// The test server: an acceptor thread and one thread per connection.
#include "ethdb/remote/testserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "birch/cursor.h"
#include "birch/tx.h"
#include "common/cbor/codec.h"
#include "ethdb/remote/socket.h"

namespace state::ethdb::remote::testserver {

namespace errors = common::errors;
namespace cbor = common::cbor;
using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

struct Server::Conn {
  explicit Conn(int fd) : sock(fd) {}
  Socket sock;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> dropped{false};
};

namespace {

constexpr int kPollMs = 20;
// Connections served at once; more are closed at accept.
constexpr size_t kMaxConns = 512;

struct CursorState {
  std::unique_ptr<birch::Cursor> c;
  std::optional<Bytes> prefix;
  bool done = false;
  bool InPrefix(const std::optional<ByteView>& k) const {
    if (!k) return false;
    if (!prefix) return true;
    return k->size() >= prefix->size() && std::equal(prefix->begin(), prefix->end(), k->begin());
  }
};

// One connection's transaction and handles.
struct Session {
  std::unique_ptr<birch::Tx> tx;
  std::map<uint64_t, birch::Bucket*> buckets;
  std::map<uint64_t, CursorState> cursors;
  uint64_t nextHandle = 1;

  void End() {
    cursors.clear();
    buckets.clear();
    if (tx) tx->Rollback();
    tx.reset();
  }
};

}  // namespace

std::pair<std::unique_ptr<Server>, Error> Server::Start(birch::DB* db) {
  std::unique_ptr<Server> s(new Server());
  s->db_ = db;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {nullptr, errors::Errorf("socket: {}", std::strerror(errno))};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 256) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Error err = errors::Errorf("listen: {}", std::strerror(errno));
    ::close(fd);
    return {nullptr, err};
  }
  s->listenFd_ = fd;
  s->port_ = ntohs(a.sin_port);
  s->acceptor_ = std::thread([p = s.get()] { p->AcceptLoop(); });
  return {std::move(s), Error()};
}

Server::~Server() { Stop(); }

std::string Server::Addr() const { return "127.0.0.1:" + std::to_string(port_); }

uint64_t Server::Total() const {
  uint64_t t = 0;
  for (const auto& c : counts_) t += c.load();
  return t;
}

void Server::ResetCounts() {
  for (auto& c : counts_) c.store(0);
}

void Server::FailCommand(Command cmd, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  failText_ = std::move(text);
  failCmd_ = cmd;
}

void Server::UnknownCode(Command cmd, uint64_t code) {
  unknownCode_ = code;
  unknownCmd_ = cmd;
}

void Server::ClearFaults() {
  version_ = Version;
  failCmd_ = -1;
  unknownCmd_ = -1;
  closeAfter_ = 0;
  stall_ = false;
  refuse_ = false;
}

void Server::Stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::vector<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    conns.swap(conns_);
  }
  for (auto& c : conns) c->sock.Interrupt();
  for (auto& c : conns) {
    if (c->thread.joinable()) c->thread.join();
    c->sock.Close();
  }
}

void Server::DropConnections() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& c : conns_) {
    c->dropped = true;
    c->sock.Interrupt();
  }
}

void Server::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard<std::mutex> lock(mu_);
    // Reap the connections that ended.
    for (auto it = conns_.begin(); it != conns_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    if (refuse_ || conns_.size() >= kMaxConns) {
      ::close(fd);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto c = std::make_unique<Conn>(fd);
    Conn* raw = c.get();
    conns_.push_back(std::move(c));
    raw->thread = std::thread([this, raw] {
      Serve(raw);
      raw->sock.Interrupt();
      raw->done = true;
    });
  }
}

void Server::Serve(Conn* c) {
  cbor::BufferedSource in(c->sock);
  cbor::Decoder dec(in);
  Bytes out;
  cbor::VectorSink sink(out);
  cbor::Encoder enc(sink);
  Session s;
  uint64_t served = 0;
  Bytes key, arg;
  auto flush = [&] {
    bool ok = !c->sock.Write(out).second;
    out.clear();
    return ok;
  };
  auto fail = [&](const std::string& text) {
    enc.EncodeUint(ResponseErr);
    enc.EncodeText(text);
  };
  auto writePair = [&](const std::optional<ByteView>& k, const std::optional<ByteView>& v,
                       bool sizes) {
    if (k) {
      enc.EncodeBytes(*k);
    } else {
      enc.EncodeNull();
    }
    if (sizes) {
      enc.EncodeUint(k && v ? v->size() : 0);
    } else if (k && v) {
      enc.EncodeBytes(*v);
    } else {
      enc.EncodeNull();
    }
  };
  while (!stopping_ && !c->dropped) {
    auto [cmd, err] = dec.DecodeUint();
    if (err || cmd >= kCommandCount) break;
    ++counts_[cmd];
    if (const uint64_t limit = closeAfter_; limit != 0 && served >= limit) break;
    ++served;
    // The request's items.
    uint64_t handle = 0, pageSize = 0;
    std::optional<Bytes> prefix;
    bool present = false;
    Error rerr;
    switch (cmd) {
      case CmdBucket:
        std::tie(present, rerr) = dec.DecodeBytesInto(key);
        break;
      case CmdGet:
      case CmdCursorSeek:
      case CmdCursorSeekTo:
      case CmdCursorSeekKey:
        std::tie(handle, rerr) = dec.DecodeUint();
        if (!rerr) std::tie(present, rerr) = dec.DecodeBytesInto(key);
        break;
      case CmdCursor:
        std::tie(handle, rerr) = dec.DecodeUint();
        if (!rerr) std::tie(prefix, rerr) = dec.DecodeBytes();
        break;
      case CmdCursorFirst:
      case CmdCursorNext:
      case CmdCursorFirstKey:
      case CmdCursorNextKey:
        std::tie(handle, rerr) = dec.DecodeUint();
        if (!rerr) std::tie(pageSize, rerr) = dec.DecodeUint();
        break;
      default:
        break;
    }
    if (rerr) break;
    while (stall_ && !stopping_ && !c->dropped) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (stopping_ || c->dropped) break;
    if (failCmd_ == static_cast<int>(cmd)) {
      std::lock_guard<std::mutex> lock(mu_);
      fail(failText_);
      if (!flush()) break;
      continue;
    }
    if (unknownCmd_ == static_cast<int>(cmd)) {
      enc.EncodeUint(unknownCode_);
      if (!flush()) break;
      continue;
    }
    auto cursorOf = [&]() -> CursorState* {
      auto it = s.cursors.find(handle);
      return it == s.cursors.end() ? nullptr : &it->second;
    };
    switch (cmd) {
      case CmdVersion:
        enc.EncodeUint(ResponseOk);
        enc.EncodeUint(version_);
        break;
      case CmdBeginTx: {
        s.End();
        auto [tx, e] = db_->Begin(false);
        if (e) {
          fail(e.Message());
          break;
        }
        s.tx = std::move(tx);
        enc.EncodeUint(ResponseOk);
        break;
      }
      case CmdEndTx:
        s.End();
        enc.EncodeUint(ResponseOk);
        break;
      case CmdBucket: {
        birch::Bucket* b = s.tx ? s.tx->Bucket(key) : nullptr;
        if (!b) {
          fail(s.tx ? "bucket not found" : "no transaction");
          break;
        }
        s.buckets[s.nextHandle] = b;
        enc.EncodeUint(ResponseOk);
        enc.EncodeUint(s.nextHandle++);
        break;
      }
      case CmdGet: {
        auto it = s.buckets.find(handle);
        if (it == s.buckets.end()) {
          fail("unknown bucket handle");
          break;
        }
        auto v = it->second->Get(key).first;
        enc.EncodeUint(ResponseOk);
        if (v) {
          enc.EncodeBytes(*v);
        } else {
          enc.EncodeNull();
        }
        break;
      }
      case CmdCursor: {
        auto it = s.buckets.find(handle);
        if (it == s.buckets.end()) {
          fail("unknown bucket handle");
          break;
        }
        CursorState& cs = s.cursors[s.nextHandle];
        cs.c = std::make_unique<birch::Cursor>(it->second);
        cs.prefix = std::move(prefix);
        enc.EncodeUint(ResponseOk);
        enc.EncodeUint(s.nextHandle++);
        break;
      }
      case CmdCursorSeek:
      case CmdCursorSeekTo:
      case CmdCursorSeekKey: {
        CursorState* cs = cursorOf();
        if (!cs) {
          fail("unknown cursor handle");
          break;
        }
        ByteView target(key);
        if (cs->prefix && std::lexicographical_compare(key.begin(), key.end(), cs->prefix->begin(),
                                                       cs->prefix->end())) {
          target = *cs->prefix;
        }
        auto kv = cmd == CmdCursorSeekTo ? cs->c->SeekTo(target) : cs->c->Seek(target);
        cs->done = !cs->InPrefix(kv.first);
        enc.EncodeUint(ResponseOk);
        if (cs->done) kv = {std::nullopt, std::nullopt};
        writePair(kv.first, kv.second, cmd == CmdCursorSeekKey);
        break;
      }
      case CmdCursorFirst:
      case CmdCursorNext:
      case CmdCursorFirstKey:
      case CmdCursorNextKey: {
        CursorState* cs = cursorOf();
        if (!cs) {
          fail("unknown cursor handle");
          break;
        }
        const bool sizes = cmd == CmdCursorFirstKey || cmd == CmdCursorNextKey;
        birch::KeyValue kv;
        if (cmd == CmdCursorFirst || cmd == CmdCursorFirstKey) {
          kv = cs->prefix ? cs->c->Seek(*cs->prefix) : cs->c->First();
          cs->done = false;
        } else if (!cs->done) {
          kv = cs->c->Next();
        }
        enc.EncodeUint(ResponseOk);
        for (uint64_t n = 0; n < pageSize; ++n) {
          if (cs->done || !cs->InPrefix(kv.first)) {
            cs->done = true;
            writePair(std::nullopt, std::nullopt, sizes);
            break;
          }
          writePair(kv.first, kv.second, sizes);
          if (n + 1 < pageSize) kv = cs->c->Next();
        }
        break;
      }
      default:
        break;
    }
    if (!flush()) break;
  }
  s.End();
}

}  // namespace state::ethdb::remote::testserver
