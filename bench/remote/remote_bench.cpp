// A full cursor walk of 10^6 pairs over loopback, against the same answer
// bytes sent over a loopback TCP connection and read back (the _peer twin:
// the transport alone, without requests, decoding or the server's store).
// Real time: the server and the peer's writer work on threads of their own.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "birch/bucket.h"
#include "birch/db.h"
#include "birch/tx.h"
#include "common/cbor/codec.h"
#include "ethdb/remote/remote.h"
#include "ethdb/remote/testserver/server.h"

namespace {

using namespace state;
using Bytes = std::vector<uint8_t>;
namespace remote = ethdb::remote;

constexpr int kPairs = 1000000;
constexpr size_t kValueLen = 24;
const Bytes kName{'C', 'S', 'T'};

// The most significant byte comes first, so bytewise key order equals numeric order: 258 becomes
// six zero bytes, then 1 and 2. A walk therefore yields the pairs in the order Answers encodes
// them.
Bytes KeyOf(int i) {
  Bytes k(8);
  for (int b = 0; b < 8; ++b) k[b] = static_cast<uint8_t>(uint64_t(i) >> (56 - 8 * b));
  return k;
}

struct Fixture {
  std::unique_ptr<birch::DB> store;
  std::unique_ptr<remote::testserver::Server> server;
  std::unique_ptr<remote::DB> db;
  int64_t payload = 0;  // key and value bytes of one walk

  // The order matters: the server gets a raw pointer to the filled store, which must outlive it,
  // and the client needs the address of the running server.
  Fixture() {
    birch::Options o;
    o.MemOnly = true;
    store = birch::DB::Open("bench-remote", 0600, &o).first;
    store->Update([&](birch::Tx& tx) -> common::errors::Error {
      auto b = tx.CreateBucketIfNotExists(kName, false).first;
      Bytes v(kValueLen, 0x5A);
      for (int i = 0; i < kPairs; ++i) b->Put(KeyOf(i), v);
      return {};
    });
    // 1000000 pairs of 8 + 24 bytes make 32000000 bytes. Framing is left out, and both benchmarks
    // report this figure, so their rates compare directly.
    payload = int64_t(kPairs) * int64_t(8 + kValueLen);
    server = remote::testserver::Server::Start(store.get()).first;
    db = remote::Open(common::Context(), remote::DefaultOpts().Addr(server->Addr())).first;
  }
};

Fixture& F() {
  // Built on the first call and shared by later ones. It is never deleted, so no teardown runs at
  // exit.
  static auto* f = new Fixture();
  return *f;
}

void BM_RemoteWalk(benchmark::State& state) {
  Fixture& f = F();
  const auto page = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    int n = 0;
    auto err = f.db->View(common::Context(), [&](remote::Tx& tx) -> common::errors::Error {
      remote::Bucket b = tx.Bucket(kName);
      remote::Cursor c = b.Cursor();
      c.Prefetch(page);
      // The test on e lets an error that comes without a key enter the body and be returned,
      // instead of passing for the end of the walk.
      for (auto [k, v, e] = c.First(); k || e; std::tie(k, v, e) = c.Next()) {
        if (e) return e;
        ++n;
      }
      return {};
    });
    if (err || n != kPairs) state.SkipWithError("walk failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * f.payload);
}

// The answers of one walk at this page size, as the server sends them.
Bytes Answers(uint32_t page) {
  Bytes out;
  common::cbor::VectorSink sink(out);
  common::cbor::Encoder enc(sink);
  Bytes v(kValueLen, 0x5A);
  for (int i = 0; i < kPairs; ++i) {
    // Each page opens with a zero, so page must not be 0. At page 100 this writes 10000 of them.
    if (i % page == 0) enc.EncodeUint(0);
    enc.EncodeBytes(KeyOf(i));
    enc.EncodeBytes(v);
  }
  // When the last page is exactly full, the end marker falls into one more page, which needs its
  // own zero: 10001 in all at page 100.
  if (kPairs % page == 0) enc.EncodeUint(0);
  enc.EncodeNull();
  enc.EncodeNull();
  return out;
}

// A connected loopback TCP pair (writer, reader).
std::pair<int, int> LoopbackPair() {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left zero, so the kernel picks a free one at bind; getsockname then writes it
  // into a for the connect.
  socklen_t len = sizeof(a);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(l, 1);
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  int s = ::accept(l, nullptr, nullptr);
  ::close(l);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // The accepted end, which has TCP_NODELAY set, goes first as the writer. The caller closes both.
  return {s, c};
}

void BM_RemoteWalk_peer(benchmark::State& state) {
  Fixture& f = F();
  const Bytes answers = Answers(static_cast<uint32_t>(state.range(0)));
  auto [w, r] = LoopbackPair();
  Bytes buf(64 * 1024);
  for (auto _ : state) {
    // The answers can exceed what the socket buffers hold, so sending and receiving on one thread
    // could block forever.
    std::thread writer([&, w = w] {
      for (size_t done = 0; done < answers.size();) {
        // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into an error return instead of SIGPIPE.
        ssize_t n = ::send(w, answers.data() + done, answers.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
      }
    });
    size_t got = 0;
    while (got < answers.size()) {
      ssize_t n = ::recv(r, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += size_t(n);
      benchmark::DoNotOptimize(buf.data());
    }
    writer.join();
    if (got != answers.size()) state.SkipWithError("short read");
  }
  ::close(w);
  ::close(r);
  state.SetBytesProcessed(int64_t(state.iterations()) * f.payload);
}

BENCHMARK(BM_RemoteWalk)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoteWalk_peer)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
