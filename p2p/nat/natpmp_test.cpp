// libnatpmp driven by our request loop against a fake gateway on
// 127.0.0.1 at the NAT-PMP port 5351 (the library's fixed port): ctest runs
// this binary under a lock of that port.
#include "p2p/nat/natpmp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "p2p/nat/pmp.h"

namespace state::p2p::nat {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr std::array<uint8_t, 4> kLoopback{127, 0, 0, 1};

// Answers each datagram on 127.0.0.1:5351 with reply(request); an empty
// reply stays silent.
class Responder {
 public:
  // The thread starts in the constructor's body, when mu_ and received_, declared after thread_,
  // already exist. If bind fails, no thread runs and Bound() is false, which the tests assert
  // before they send anything.
  explicit Responder(std::function<Bytes(const Bytes&)> reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5351);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  // Joins before closing, so that Serve is done with fd_ by then. Serve's 5 ms poll keeps the wait
  // for stop_ to be noticed short.
  ~Responder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool Bound() const { return bound_; }
  // A copy made under the lock, because Serve may be adding a request at the same time.
  std::vector<Bytes> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      uint8_t buf[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      Bytes req(buf, buf + n);
      {
        // Recorded before the answer goes out, so a client that has its answer finds its request
        // in Received().
        std::lock_guard lock(mu_);
        received_.push_back(req);
      }
      Bytes ans = reply_(req);
      if (!ans.empty()) {
        sendto(fd_, ans.data(), ans.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }

  std::function<Bytes(const Bytes&)> reply_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Bytes> received_;
};

// A well-formed answer to any request: the address 203.0.113.7, or the
// mapping asked for.
Bytes Answer(const Bytes& req) {
  if (req.size() == 2 && req[1] == 0) return {0, 128, 0, 0, 0, 0, 0, 42, 203, 0, 113, 7};
  // Bytes 4 to 11 of a mapping request hold the private port, the public port and the lifetime;
  // they return unchanged as bytes 8 to 15 of the answer. For a tcp request the op becomes 128 + 2
  // = 130.
  if (req.size() == 12) {
    return {0,       static_cast<uint8_t>(128 + req[1]),
            0,       0,
            0,       0,
            0,       42,
            req[4],  req[5],
            req[6],  req[7],
            req[8],  req[9],
            req[10], req[11]};
  }
  return {};
}

Bytes Silent(const Bytes&) { return {}; }

// Runs the whole path from pmp through the client and libnatpmp to the wire and compares exact
// bytes. 30304 is 0x7660 and 30303 is 0x765f; "TCP" must arrive as op 2 and 2500 ms as 2 s.
TEST(NATPMPClient, RequestsCarryTheirFields) {
  Responder gw(Answer);
  ASSERT_TRUE(gw.Bound()) << "UDP 127.0.0.1:5351 is taken";
  pmp p(kLoopback, NewPMPClient(kLoopback));
  auto [ip, err] = p.ExternalIP();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ip, (common::ip::IP{203, 0, 113, 7}));
  ASSERT_FALSE(p.AddMapping("TCP", 30303, 30304, "unused", std::chrono::milliseconds(2500)));
  ASSERT_FALSE(p.DeleteMapping("UDP", 30303, 30304));
  EXPECT_EQ(gw.Received(), (std::vector<Bytes>{
                               {0, 0},  // version 0, external address
                               // op 2 (tcp), reserved, private 30304, public 30303, 2 s
                               {0, 2, 0, 0, 0x76, 0x60, 0x76, 0x5f, 0, 0, 0, 2},
                               // op 1 (udp), private 30304, public 0, lifetime 0
                               {0, 1, 0, 0, 0x76, 0x60, 0, 0, 0, 0, 0, 0},
                           }));
}

// Within 600 ms, sends are due at 0 and 250 ms and the third only at 750 ms, so the lower bound of
// 2 shows that a resend took place.
TEST(NATPMPClient, SilentGatewayEndsAtTheTimeOutAfterBoundedResends) {
  Responder gw(Silent);
  ASSERT_TRUE(gw.Bound()) << "UDP 127.0.0.1:5351 is taken";
  auto c = NewPMPClient(kLoopback, std::chrono::milliseconds(600));
  EXPECT_EQ(c->GetExternalAddress(nullptr).second.Message(), "NAT-PMP: no answer from 127.0.0.1");
  std::vector<Bytes> got = gw.Received();
  ASSERT_GE(got.size(), 2u) << "the request was never sent again";
  EXPECT_LE(got.size(), static_cast<size_t>(kPMPMaxSends));
  for (const Bytes& b : got) EXPECT_EQ(b, (Bytes{0, 0}));
}

// The ten-minute time-out is far too long to end the request here, so errPMPCancelled shows that
// the flag is looked at during the wait.
TEST(NATPMPClient, CancelEndsAWaitingRequest) {
  Responder gw(Silent);
  ASSERT_TRUE(gw.Bound()) << "UDP 127.0.0.1:5351 is taken";
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Sets the flag only after a datagram has arrived, so the cancel meets a request already under
  // way.
  std::thread canceller([&] {
    while (gw.Received().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel->store(true);
  });
  auto c = NewPMPClient(kLoopback, std::chrono::minutes(10));
  EXPECT_EQ(c->AddPortMapping("udp", 1, 1, 60, cancel), errPMPCancelled);
  canceller.join();
}

// Each answer fails a different check: length, operation, internal port, result code. The last one
// also names internal port 0, but its result code 4 is reported before ports are compared.
TEST(NATPMPClient, BadAnswersAreErrors) {
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes&)> reply;
    const char* want;
  } cases[] = {
      {"cut short",
       [](const Bytes&) {
         return Bytes{0, 130, 0, 0};
       },
       "NAT-PMP: answer of 4 bytes is too short"},
      {"an address answer to a mapping request",
       [](const Bytes&) { return Bytes{0, 128, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4}; },
       "NAT-PMP: answer to operation 128, want 130"},
      {"another internal port",
       [](const Bytes&) { return Bytes{0, 130, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 60}; },
       "NAT-PMP: answer for internal port 1, want 30304"},
      {"refused",
       [](const Bytes&) { return Bytes{0, 130, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}; },
       "NAT-PMP: gateway refused the request: out of resources"},
  };
  for (const Case& c : cases) {
    // Destroyed at the end of each round, which frees the port for the next case to bind.
    Responder gw(c.reply);
    ASSERT_TRUE(gw.Bound()) << "UDP 127.0.0.1:5351 is taken";
    Error err = NewPMPClient(kLoopback)->AddPortMapping("tcp", 30304, 30303, 60, nullptr);
    EXPECT_EQ(err.Message(), c.want) << c.name;
    // One datagram only: a bad answer ends the request instead of leading to another send.
    EXPECT_EQ(gw.Received().size(), 1u) << c.name;
  }
}

TEST(NATPMPClient, NoGatewayAndUnknownProtocols) {
  auto c = NewPMPClient(kLoopback, std::chrono::seconds(5));
  // Nothing listens: the port-unreachable answer ends the request at once.
  EXPECT_EQ(c->GetExternalAddress(nullptr).second.Message(), "NAT-PMP: Connection refused");
  // The protocol is checked before exchange opens a socket, so this needs no gateway.
  EXPECT_EQ(c->AddPortMapping("sctp", 1, 1, 1, nullptr).Message(),
            "NAT-PMP: unsupported protocol \"sctp\"");
}

}  // namespace
}  // namespace state::p2p::nat
