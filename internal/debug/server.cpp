// The diagnostics HTTP server on cpp-httplib.
#include "internal/debug/server.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <httplib.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "common/errors/error.h"
#include "internal/debug/connections.h"
#include "internal/debug/profiles.h"
#include "internal/debug/tracer.h"
#include "log/logger.h"
#include "metrics/pages.h"
#include "metrics/process.h"
#include "metrics/registry.h"
#include "metrics/thread.h"

namespace state::internal::debug {

using common::errors::Error;
using common::errors::Errorf;

namespace {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Any method reaches a page, as browsers and profile tools use GET or POST.
void Route(httplib::Server& s, const std::string& pattern, const Handler& h) {
  s.Get(pattern, h);
  s.Post(pattern, h);
}

// Takes the whole value or nothing: "5" gives 5, while "5s", "0", "-3", an absent parameter or a
// number too large for int64_t gives the fallback.
int64_t Seconds(const httplib::Request& req, int64_t fallback) {
  std::string v = req.get_param_value("seconds");
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n <= 0) return fallback;
  return n;
}

// Reads from the start of the file, whatever offset the writer left; the descriptor stays open and
// is the caller's to close.
std::string ReadFd(int fd) {
  std::string out;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// An unnamed temporary file for a profile being taken; -1 on failure.
int TempFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/state-profile-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  // The open descriptor keeps the unlinked file alive; its space is freed on close, even when the
  // process dies midway.
  if (fd >= 0) ::unlink(tmpl.c_str());
  return fd;
}

void Fail(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void Attachment(httplib::Response& res, std::string body, const std::string& name) {
  res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::move(body), "application/octet-stream");
}

// Serves what no earlier route took. The captured rest of the path is the profile name: empty
// gives the index, and "cmdline/x" a 404, as the capture spans slashes.
void Index(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
  if (name.empty()) {
    std::string page =
        "<html><head><title>/debug/pprof/</title></head><body>\n/debug/pprof/<br>\n<br>\n"
        "Profiles:<br>\n<table>\n";
    for (std::string_view p : ProfileNames()) {
      page += fmt::format("<tr><td>{}</td><td><a href=\"{}?debug=1\">{}</a></td></tr>\n",
                          ProfileCount(p), p, p);
    }
    page +=
        "<tr><td></td><td><a href=\"cmdline\">cmdline</a></td></tr>\n"
        "<tr><td></td><td><a href=\"profile\">profile</a> (CPU, ?seconds=N)</td></tr>\n"
        "<tr><td></td><td><a href=\"symbol\">symbol</a></td></tr>\n"
        "<tr><td></td><td><a href=\"trace\">trace</a> (execution trace, ?seconds=N)</td></tr>\n"
        "</table>\n<br>\n<a href=\"goroutine?debug=2\">full thread stack dump</a>\n"
        "</body></html>\n";
    res.set_content(page, "text/html; charset=utf-8");
    return;
  }
  if (!IsProfile(name)) {
    Fail(res, 404, "Unknown profile");
    return;
  }
  std::string debugLevel = req.get_param_value("debug");
  if (!debugLevel.empty() && debugLevel != "0") {
    res.set_content(ProfileText(name), "text/plain; charset=utf-8");
    return;
  }
  Attachment(res, ProfileBytes(name), name);
}

void Cmdline(const httplib::Request&, httplib::Response& res) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each argument ends in a NUL; the page separates them by one.
  if (!args.empty() && args.back() == '\0') args.pop_back();
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(args, "text/plain; charset=utf-8");
}

// Holds its connection's thread while sampling and answers at the end, so a client's read time-out
// must exceed the seconds it asks for.
void CPUProfilePage(const httplib::Request& req, httplib::Response& res) {
  int64_t sec = Seconds(req, 30);
  int fd = TempFile();
  if (fd < 0) {
    Fail(res, 500, fmt::format("Could not enable CPU profiling: {}", std::strerror(errno)));
    return;
  }
  if (Error err = StartCPUProfiler(fd)) {
    ::close(fd);
    Fail(res, 500, fmt::format("Could not enable CPU profiling: {}", err));
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(sec));
  // The profiler writes to fd, so it must be stopped before the file is read and fd closed.
  StopCPUProfiler();
  std::string body = ReadFd(fd);
  ::close(fd);
  Attachment(res, std::move(body), "profile");
}

void TracePage(const httplib::Request& req, httplib::Response& res) {
  int64_t sec = Seconds(req, 1);
  std::FILE* f = std::tmpfile();
  if (f == nullptr) {
    Fail(res, 500, fmt::format("Could not enable tracing: {}", std::strerror(errno)));
    return;
  }
  if (Error err = StartTracer(f)) {
    std::fclose(f);
    Fail(res, 500, fmt::format("Could not enable tracing: {}", err));
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(sec));
  // The error is kept until the stream is closed; a failed stop then gives a 500, not part of a
  // trace.
  Error err = StopTracer();
  // ReadFd works on the descriptor beneath the stream and sees nothing still held in f's buffer,
  // so the trace must be flushed when StopTracer returns.
  std::string body = ReadFd(fileno(f));
  std::fclose(f);
  if (err) {
    Fail(res, 500, fmt::format("Could not write trace: {}", err));
    return;
  }
  Attachment(res, std::move(body), "trace");
}

// dladdr finds the nearest exported symbol at or below the address, so one inside a function works
// too. Empty when no object or symbol matches.
std::string SymbolName(uintptr_t addr) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(addr), &info) == 0 || info.dli_sname == nullptr) return {};
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  // Plain C names such as "main" do not demangle, so the raw symbol is used. The text is copied
  // before the buffer is freed.
  std::string name = status == 0 && demangled ? demangled : info.dli_sname;
  std::free(demangled);
  return name;
}

// Answers the address lookups of pprof tools: hexadecimal addresses joined by '+', in a POST body
// or else in the query.
void Symbol(const httplib::Request& req, httplib::Response& res) {
  std::string input = req.method == "POST" ? req.body : std::string();
  if (input.empty()) {
    // The query is cut from the raw target because parameter parsing would turn each '+' into a
    // space.
    auto q = req.target.find('?');
    if (q != std::string::npos) input = req.target.substr(q + 1);
  }
  // A fixed value, not a count of the lines below: pprof tools only look whether it is above zero.
  std::string out = "num_symbols: 1\n";
  size_t i = 0;
  while (i < input.size()) {
    size_t j = input.find('+', i);
    if (j == std::string::npos) j = input.size();
    std::string word = input.substr(i, j - i);
    // For "0x10+0x20" (9 characters) i goes 0, 5, 10: for the last word j is the size, so i passes
    // the end and the loop stops.
    i = j + 1;
    std::string_view digits = word;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.remove_prefix(2);
    uintptr_t addr = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), addr, 16);
    // A malformed word such as "0xzz", or an empty one between two '+', is skipped and the others
    // are still answered.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) continue;
    std::string name = SymbolName(addr);
    if (!name.empty()) out += fmt::format("{:#x} {}\n", addr, name);
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(out, "text/plain; charset=utf-8");
}

void MetricsPage(const metrics::Page& page, httplib::Response& res) {
  res.status = page.status;
  std::string type = "text/plain";
  for (const auto& [k, v] : page.headers) {
    if (k == "Content-Type") {
      type = v;
    } else if (k != "Content-Length") {  // the server counts the body itself
      res.set_header(k, v);
    }
  }
  res.set_content(page.body, type);
}

// The handlers keep a reference to r, so the registry must outlive the server; each request
// renders the page anew.
void Exp(metrics::Registry& r, httplib::Server& s) {
  Route(s, "/debug/metrics", [&r](const httplib::Request&, httplib::Response& res) {
    MetricsPage(metrics::ExpHandler(r), res);
  });
  Route(s, "/debug/metrics/prometheus", [&r](const httplib::Request&, httplib::Response& res) {
    MetricsPage(metrics::Handler(r), res);
  });
}

// The allocator's statistics; the page sees the path with "/memsize" removed.
void Memsize(const std::string& path, httplib::Response& res) {
  if (path != "/") {
    Fail(res, 404, "404 page not found");
    return;
  }
  struct mallinfo2 mi = mallinfo2();
  // Mapped blocks lie outside the arena count, so "in use" adds them: 100 bytes used in the arena
  // and 50 mapped show as 150.
  std::string page = fmt::format(
      "Memory allocator statistics (bytes)\n\n"
      "heap arena (obtained with sbrk)   {}\n"
      "mapped blocks                     {}\n"
      "in use                            {}\n"
      "free in the arena                 {}\n"
      "free in fastbins                  {}\n"
      "releasable at the top             {}\n"
      "free chunks                       {}\n"
      "mapped block count                {}\n",
      mi.arena, mi.hblkhd, mi.uordblks + mi.hblkhd, mi.fordblks, mi.fsmblks, mi.keepcost,
      mi.ordblks, mi.hblks);
  res.set_content(page, "text/plain; charset=utf-8");
}

// The "(.*)" routes do not match the path without its last slash, and the index page's relative
// links need that slash to resolve.
void Redirect(httplib::Server& s, const std::string& from) {
  s.Get(from, [from](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(from + "/", 301);
  });
}

// "host:port", "[v6]:port" or ":port" (every interface).
Error SplitAddress(const std::string& address, std::string& host, int& port) {
  // The last colon splits, so the colons of an IPv6 host stay with it: "[::1]:6060" gives "[::1]",
  // then "::1" without the brackets, and port 6060.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return Errorf("listen tcp {}: missing port in address", address);
  host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) host = "0.0.0.0";
  std::string_view p = std::string_view(address).substr(colon + 1);
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size() || port < 0 || port > 65535) {
    return Errorf("listen tcp {}: invalid port", address);
  }
  return {};
}

// Runs on the serving thread and owns s: it blocks in listen_after_bind while serving and deletes
// s on the way out, whatever happened.
void Serve(httplib::Server* s, const std::string& address) {
  std::string host;
  int port = 0;
  Error err = SplitAddress(address, host, port);
  if (!err) {
    // A host that does not resolve need not set errno; clearing it keeps a stale error out of the
    // message.
    errno = 0;
    if (!s->bind_to_port(host.c_str(), port)) {
      err =
          Errorf("listen tcp {}: {}", address, errno != 0 ? std::strerror(errno) : "cannot listen");
    } else if (!s->listen_after_bind()) {
      err = Errorf("serve {}: the server stopped", address);
    }
  }
  if (err) log::Error("Failure in running metrics server", "err", err);
  // Nothing serves with it any more: its routes and workers are done.
  delete s;
}

}  // namespace

// Returns without waiting for the bind: the "Starting" records are logged first, and a bind
// failure shows up later as a record from the serving thread.
void StartPProf(bool profiling, bool metricsPages, const std::string& address) {
  if (!profiling && !metricsPages) return;
  // Serves until the process ends; destroyed only when it cannot serve.
  auto* s = new ConnectionServer();
  if (profiling) {
    Redirect(*s, "/debug/pprof");
    Route(*s, "/debug/pprof/cmdline", Cmdline);
    Route(*s, "/debug/pprof/profile", CPUProfilePage);
    Route(*s, "/debug/pprof/symbol", Symbol);
    Route(*s, "/debug/pprof/trace", TracePage);
    // Must be registered after the four exact pages: the first matching route wins, and this
    // pattern matches their paths too.
    Route(*s, "/debug/pprof/(.*)", Index);
    log::Info("Starting pprof server", "addr", fmt::format("http://{}/debug/pprof", address));
  }
  if (metricsPages) {
    Exp(metrics::DefaultRegistry(), *s);
    Redirect(*s, "/memsize");
    Route(*s, "/memsize/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      Memsize(req.path.substr(std::string_view("/memsize").size()), res);
    });
    metrics::StartThread([] { metrics::CollectProcessMetrics(std::chrono::seconds(3)); });
    log::Info("Starting metrics server", "addr", fmt::format("http://{}/debug/metrics", address));
  }
  // Started after every route is in place, since requests read the route lists without a lock.
  // From here s belongs to Serve, which may delete it at any moment.
  metrics::StartThread([s, address] { Serve(s, address); });
}

}  // namespace state::internal::debug
