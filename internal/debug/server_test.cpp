// The diagnostics server on free loopback ports: which routes each switch
// serves, the profile pages, and a port that cannot be had.
#include "internal/debug/server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/debug/profiles.h"
#include "internal/debug/test_support.h"
#include "metrics/enable.h"
#include "metrics/registry.h"

namespace state::internal::debug {
namespace {

// A loopback socket on a port of the kernel's choosing; listening when asked.
class Port {
 public:
  explicit Port(bool listen) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
      {"/debug/pprof/heap", 200},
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

  EXPECT_EQ(c.Get("/debug/pprof/heap")->body, EmptyProfile());
  EXPECT_NE(c.Get("/debug/pprof/")->body.find("goroutine"), std::string::npos);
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

TEST_F(ServerTest, UnservableAddressesAreLoggedAndTheProcessGoesOn) {
  Port taken(true);
  StartPProf(true, false, taken.Address());
  StartPProf(true, false, "127.0.0.1:99999");
  std::vector<std::string> errors;
  for (int i = 0; i < 400 && errors.size() < 2; ++i) {
    errors.clear();
    for (const std::string& l : logs_.Lines()) {
      if (l.rfind("lvl=eror", 0) == 0) errors.push_back(l);
    }
    if (errors.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_THAT(errors, ::testing::UnorderedElementsAre(
                          "lvl=eror msg=\"Failure in running metrics server\" "
                          "err=\"listen tcp 127.0.0.1:99999: invalid port\"",
                          fmt::format("lvl=eror msg=\"Failure in running metrics server\" "
                                      "err=\"listen tcp {}: Address already in use\"",
                                      taken.Address())));
}

TEST_F(ServerTest, NothingEnabledServesNothing) {
  Port port(false);
  StartPProf(false, false, port.Address());
  EXPECT_TRUE(logs_.Lines().empty());
}

}  // namespace
}  // namespace state::internal::debug
