// A replay watched while it runs, through the binary: the sample's blocks
// are written slowly into a FIFO that the replay reads as its export file;
// meanwhile the metrics page shows the block counter rising and the witness
// histogram filling, passes promtool, and the heap page passes google-pprof.
// The trace file written on the way holds one event per phase and block.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/state/sample/sample_testing.h"
#include "cmd/state/stateless/files_testing.h"

namespace state::cmd::state::sample {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;
using testing::TempDir;

// A loopback port nobody listens on at the moment of asking.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The value of the sample line name on a Prometheus page.
std::optional<double> Value(const std::string& page, const std::string& name) {
  std::istringstream in(page);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
  }
  return std::nullopt;
}

// Runs a shell command with input on its standard input; its exit status and
// its output (standard error too).
std::pair<int, std::string> Pipe(const std::string& command, const std::string& input,
                                 const fs::path& dir) {
  const std::string in = (dir / "pipe.in").string(), out = (dir / "pipe.out").string();
  {
    std::FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  const int st = std::system((command + " < " + in + " > " + out + " 2>&1").c_str());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, Slurp(out)};
}

bool OnPath(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

class ObserveTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ObserveTest, AFedReplayShowsItsProgressOnItsPages) {
  for (const char* tool : {"promtool", "google-pprof"}) {
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed (Debian packages prometheus and "
                              << "google-perftools, listed in .ci/packages)";
  }
  const fs::path fifo = dir_.path() / "blocks.rlp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int port = FreePort();
  testing::Process p = testing::Start(
      STATE_BINARY, dir_.path(),
      {"stateless", "--blockSource", "exportfile://" + fifo.string(), "--genesis", kSampleGenesis,
       "--metrics", "--pprof", "--pprofport", std::to_string(port), "--trace", "trace.json"});
  // The replay's end of the FIFO opens once it reads its source; a replay
  // that ended before must not hang the test, nor its closed end kill it.
  signal(SIGPIPE, SIG_IGN);
  int w = -1;
  for (int i = 0; i < 1200 && w < 0; ++i) {
    w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(w, 0) << "the replay never opened its source: " << testing::Wait(p).out;
  ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) & ~O_NONBLOCK);
  const std::vector<std::vector<uint8_t>>& blocks = SampleBlocks();
  auto feed = [&](size_t from, size_t to) {
    for (size_t i = from; i <= to; ++i) {
      ASSERT_EQ(::write(w, blocks[i].data(), blocks[i].size()),
                static_cast<ssize_t>(blocks[i].size()));
    }
  };
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30);
  constexpr const char* kPhases[] = {"execute", "extract", "stateless", "roots", "commit"};
  // A page read while a block ends may show some of its figures and not
  // others (the page is not one snapshot): the replay is waited for until
  // it has taken every block fed and the page is settled.
  auto settled = [&](const std::string& page, double blocks) {
    if (Value(page, "replay_blocks") != blocks) return false;
    for (const char* phase : kPhases)
      if (Value(page, fmt::format("replay_{}_count", phase)) != blocks) return false;
    return true;
  };
  std::string last;
  auto pageAt = [&](double blocks) -> std::string {
    for (int i = 0; i < 1200; ++i) {
      if (auto res = c.Get("/debug/metrics/prometheus"); res && res->status == 200) {
        last = res->body;
        if (settled(last, blocks)) return last;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  };

  feed(0, 100);
  const std::string first = pageAt(100);
  ASSERT_FALSE(first.empty()) << "the replay never settled at block 100; last page:\n" << last;
  feed(101, 200);
  const std::string second = pageAt(200);
  ASSERT_FALSE(second.empty()) << "the replay never settled at block 200; last page:\n" << last;
  EXPECT_EQ(Value(second, "replay_head_block"), Value(second, "replay_blocks"));
  EXPECT_GT(*Value(second, "replay_witness_bytes_count"),
            *Value(first, "replay_witness_bytes_count"));
  EXPECT_GT(*Value(first, "replay_witness_bytes_count"), 0);
  EXPECT_GT(*Value(second, "replay_gas"), *Value(first, "replay_gas"));
  // Lint findings (no help texts, counters without "_total") are the page's
  // format; a parse error is not.
  auto [lint, lintOut] = Pipe("promtool check metrics", second, dir_.path());
  EXPECT_TRUE(lint == 0 || lint == 3) << lint << "\n" << lintOut;
  EXPECT_EQ(lintOut.find("parsing error"), std::string::npos) << lintOut;
  EXPECT_EQ(lintOut.find("error while"), std::string::npos) << lintOut;

  // The heap page: a real sample that the profile tool reads where the
  // tool links tcmalloc; not listed in sanitizer builds. Never an allocs page.
  auto index = c.Get("/debug/pprof/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->body.find("allocs"), std::string::npos) << index->body;
  EXPECT_EQ(c.Get("/debug/pprof/allocs")->status, 404);
  auto heap = c.Get("/debug/pprof/heap");
  ASSERT_TRUE(heap);
#ifdef STATE_HEAP_SAMPLES
  EXPECT_NE(index->body.find("heap?debug=1"), std::string::npos) << index->body;
  ASSERT_EQ(heap->status, 200);
  EXPECT_EQ(heap->body.rfind("heap profile:", 0), 0u) << heap->body.substr(0, 200);
  auto [pprof, pprofOut] =
      Pipe(fmt::format("google-pprof --text {} /dev/stdin", STATE_BINARY), heap->body, dir_.path());
  EXPECT_EQ(pprof, 0) << pprofOut;
  EXPECT_NE(pprofOut.find("Heap version 2"), std::string::npos) << pprofOut;
#else
  EXPECT_EQ(index->body.find("heap"), std::string::npos) << index->body;
  EXPECT_EQ(heap->status, 404);
#endif

  feed(201, blocks.size() - 1);
  ::close(w);
  testing::ProcessResult r = testing::Wait(p);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Summary: 300 blocks replayed (1 to 300)"), std::string::npos) << r.out;

  // One complete event per phase and block, the block as its argument.
  auto trace = nlohmann::json::parse(Slurp(dir_.path() / "trace.json"));
  std::map<std::string, std::multiset<int64_t>> spans;
  for (const auto& ev : trace["traceEvents"]) {
    if (ev["ph"] == "X") spans[ev["name"]].insert(ev["args"]["block"].get<int64_t>());
  }
  ASSERT_EQ(spans.size(), 5u);
  for (const auto& [phase, numbers] : spans) {
    std::multiset<int64_t> want;
    for (int64_t n = 1; n <= 300; ++n) want.insert(n);
    EXPECT_EQ(numbers, want) << phase;
  }
}

}  // namespace
}  // namespace state::cmd::state::sample
