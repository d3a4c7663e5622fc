// The diagnostics server on free loopback ports: which routes each switch
// serves, the profile pages, ports that cannot be had, and slow clients.
#include "internal/debug/server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "internal/debug/connections.h"
#include "internal/debug/profiles.h"
#include "internal/debug/test_support.h"
#include "metrics/enable.h"
#include "metrics/registry.h"

namespace state::internal::debug {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A loopback socket on a port of the kernel's choosing; listening when asked.
class Port {
 public:
  explicit Port(bool listen) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    number = ntohs(a.sin_port);
    if (listen) {
      ::listen(fd_, 1);
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  std::string Address() const { return fmt::format("127.0.0.1:{}", number); }
  int number = 0;

 private:
  int fd_ = -1;
};

// Logs of the root logger, at every level, for the whole test.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Root().SetHandler(Glogger());
    Glogger()->Verbosity(log::LvlTrace);
  }
  // Waits (a bounded number of tries) until the server answers at all.
  httplib::Client Connect(const Port& port) {
    httplib::Client c("127.0.0.1", port.number);
    for (int i = 0; i < 400 && !c.Get("/"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return c;
  }
  int Status(httplib::Client& c, const std::string& path) {
    auto res = c.Get(path);
    return res ? res->status : -1;
  }
  debugtest::GloggerCapture logs_;
};

TEST_F(ServerTest, ProfilingPagesAlone) {
  Port port(false);
  StartPProf(true, false, port.Address());
  httplib::Client c = Connect(port);
  EXPECT_EQ(logs_.Lines().at(0), fmt::format("lvl=info msg=\"Starting pprof server\" "
                                             "addr=http://{}/debug/pprof",
                                             port.Address()));
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/debug/pprof/", 200},
      // No heap sampler here: no heap profile, and never an allocs one.
      {"/debug/pprof/heap", 404},
      {"/debug/pprof/allocs", 404},
      {"/debug/pprof/block", 200},
      {"/debug/pprof/goroutine?debug=1", 200},
      {"/debug/pprof/cmdline", 200},
      {"/debug/pprof/symbol", 200},
      {"/debug/pprof/nosuch", 404},
      {"/debug/pprof/cmdline/x", 404},
      {"/debug/metrics", 404},
      {"/debug/metrics/prometheus", 404},
      {"/memsize/", 404},
      {"/", 404},
      {"/debug/pprofx", 404},
  };
  for (const Case& k : cases) EXPECT_EQ(Status(c, k.path), k.status) << k.path;

  const std::string index = c.Get("/debug/pprof/")->body;
  EXPECT_NE(index.find("goroutine"), std::string::npos);
  EXPECT_EQ(index.find("heap"), std::string::npos) << index;
  EXPECT_EQ(index.find("allocs"), std::string::npos) << index;

  // With a sampler the heap page serves what it gives, listed with its
  // record count.
  SetHeapSampler([] {
    return std::string(
        "heap profile: 2: 64 [ 2: 64] @ heap_v2/524288\n 1: 32 [ 1: 32] @ 0x1\n"
        " 1: 32 [ 1: 32] @ 0x2\n\nMAPPED_LIBRARIES:\n");
  });
  EXPECT_EQ(Status(c, "/debug/pprof/heap"), 200);
  EXPECT_EQ(c.Get("/debug/pprof/heap")->body.rfind("heap profile: 2: 64", 0), 0u);
  EXPECT_NE(
      c.Get("/debug/pprof/")->body.find("<tr><td>2</td><td><a href=\"heap?debug=1\">heap</a>"),
      std::string::npos)
      << c.Get("/debug/pprof/")->body;
  SetHeapSampler(nullptr);
  EXPECT_NE(c.Get("/debug/pprof/cmdline")->body.find("internal_debug_server_test"),
            std::string::npos);
  auto sym = c.Post("/debug/pprof/symbol",
                    fmt::format("{:#x}", reinterpret_cast<uintptr_t>(&StartPProf)), "text/plain");
  ASSERT_TRUE(sym);
  EXPECT_NE(sym->body.find("StartPProf"), std::string::npos) << sym->body;
}

TEST_F(ServerTest, ProfileAndTraceRoutes) {
  Port port(false);
  StartPProf(true, false, port.Address());
  httplib::Client c = Connect(port);
  c.set_read_timeout(60);

  auto prof = c.Get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(prof);
  EXPECT_EQ(prof->status, 200);
  EXPECT_GT(prof->body.size(), 0u);
  EXPECT_EQ(prof->get_header_value("Content-Type"), "application/octet-stream");

  auto trace = c.Get("/debug/pprof/trace?seconds=1");
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->status, 200);
  auto doc = nlohmann::json::parse(trace->body);
  EXPECT_TRUE(doc["traceEvents"].is_array());
}

TEST_F(ServerTest, MetricsPagesAloneThenBoth) {
  // The collector the server starts reads the switch; it stays on from here.
  metrics::Enabled = true;
  Port port(false);
  StartPProf(false, true, port.Address());
  httplib::Client c = Connect(port);
  EXPECT_EQ(logs_.Lines().at(0), fmt::format("lvl=info msg=\"Starting metrics server\" "
                                             "addr=http://{}/debug/metrics",
                                             port.Address()));
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/debug/metrics", 200},       {"/debug/metrics/prometheus", 200}, {"/memsize/", 200},
      {"/memsize/x", 404},           {"/debug/metrics/x", 404},          {"/debug/pprof/", 404},
      {"/debug/pprof/cmdline", 404},
  };
  for (const Case& k : cases) EXPECT_EQ(Status(c, k.path), k.status) << k.path;
  auto page = c.Get("/debug/metrics");
  EXPECT_EQ(page->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(nlohmann::json::parse(page->body).contains("cmdline"));
  EXPECT_NE(c.Get("/memsize/")->body.find("in use"), std::string::npos);

  // The collector registers its metrics from its own thread.
  bool registered = false;
  for (int i = 0; i < 400 && !registered; ++i) {
    registered = static_cast<bool>(metrics::DefaultRegistry().Get("system/disk/writebytes"));
    if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(registered);

  Port both(false);
  StartPProf(true, true, both.Address());
  httplib::Client cb = Connect(both);
  EXPECT_EQ(Status(cb, "/debug/pprof/"), 200);
  EXPECT_EQ(Status(cb, "/debug/metrics/prometheus"), 200);
  EXPECT_EQ(Status(cb, "/memsize/"), 200);
}

// A port held by a plain socket or by a server already running here, and a
// port that does not exist.
TEST_F(ServerTest, UnservableAddressesAreLoggedAndTheProcessGoesOn) {
  Port taken(true), served(false);
  StartPProf(true, false, served.Address());
  httplib::Client first = Connect(served);
  ASSERT_EQ(Status(first, "/debug/pprof/cmdline"), 200);
  StartPProf(true, false, taken.Address());
  StartPProf(true, false, served.Address());
  StartPProf(true, false, "127.0.0.1:99999");
  std::vector<std::string> errors;
  for (int i = 0; i < 400 && errors.size() < 3; ++i) {
    errors.clear();
    for (const std::string& l : logs_.Lines()) {
      if (l.rfind("lvl=eror", 0) == 0) errors.push_back(l);
    }
    if (errors.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  auto in_use = [](const Port& p) {
    return fmt::format(
        "lvl=eror msg=\"Failure in running metrics server\" "
        "err=\"listen tcp {}: Address already in use\"",
        p.Address());
  };
  EXPECT_THAT(errors,
              ::testing::UnorderedElementsAre("lvl=eror msg=\"Failure in running metrics server\" "
                                              "err=\"listen tcp 127.0.0.1:99999: invalid port\"",
                                              in_use(taken), in_use(served)));
  // Every request still reaches the first server, which is the only one.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Status(first, "/debug/pprof/cmdline"), 200);
}

// A client connected to port that has sent part of a request line.
class SlowClient {
 public:
  explicit SlowClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing here may wait for ever: a test that would hang fails instead.
    timeval tv{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~SlowClient() { close(fd_); }
  void Send(const char* bytes) { EXPECT_GT(send(fd_, bytes, strlen(bytes), MSG_NOSIGNAL), 0); }
  // True when the server closed the connection (within the 30 s watchdog).
  bool ClosedByServer() {
    char c;
    return recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
};

httplib::Client Watched(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(30);
  c.set_read_timeout(30);
  return c;
}

// More slow clients than a pool of one worker per core had workers: each
// holds only its own thread.
TEST_F(ServerTest, SlowClientsDoNotHoldUpOtherRequests) {
  Port port(false);
  StartPProf(true, false, port.Address());
  httplib::Client probe = Connect(port);
  ASSERT_EQ(Status(probe, "/debug/pprof/cmdline"), 200);
  int n = static_cast<int>(std::max(32u, 2 * std::thread::hardware_concurrency()));
  std::vector<std::unique_ptr<SlowClient>> slow;
  for (int i = 0; i < n; ++i) {
    slow.push_back(std::make_unique<SlowClient>(port.number));
    slow.back()->Send("GET /");
  }
  // A byte now and then keeps each read within its time-out.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->Send("a");
      for (int i = 0; i < 10 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  httplib::Client c = Watched(port.number);
  auto res = c.Get("/debug/pprof/cmdline");
  done = true;
  trickle.join();
  ASSERT_TRUE(res) << "no answer while slow clients hold their connections";
  EXPECT_EQ(res->status, 200);
}

// With a cap of two and short time-outs: a connection past the cap is closed
// before anything is read, a quiet one is dropped after its time-out, and
// once they are gone an ordinary request is served.
TEST(ConnectionServer, RefusesPastTheCapAndDropsQuietConnections) {
  Port port(false);
  ConnectionServer s(2, std::chrono::milliseconds(300), std::chrono::milliseconds(300));
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(s.bind_to_port("127.0.0.1", port.number));
  std::thread serving([&] { s.listen_after_bind(); });
  auto wait_active = [&](int want) {
    for (int i = 0; i < 1200 && s.Active() != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return s.Active() == want;
  };
  {
    SlowClient a(port.number), b(port.number);
    a.Send("G");
    b.Send("G");
    ASSERT_TRUE(wait_active(2));
    SlowClient refused(port.number);
    EXPECT_TRUE(refused.ClosedByServer());
    EXPECT_TRUE(a.ClosedByServer()) << "the read time-out ends a quiet connection";
    EXPECT_TRUE(b.ClosedByServer());
  }
  ASSERT_TRUE(wait_active(0));
  httplib::Client c = Watched(port.number);
  auto res = c.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
  s.stop();
  serving.join();
  EXPECT_TRUE(wait_active(0));
}

TEST_F(ServerTest, NothingEnabledServesNothing) {
  Port port(false);
  StartPProf(false, false, port.Address());
  EXPECT_TRUE(logs_.Lines().empty());
}

}  // namespace
}  // namespace state::internal::debug
