/*
 * Makes one request over a client created for that call and gathers the body through a receiver
 * that counts bytes as they arrive. Exchange checks scheme, host and port before it connects, and
 * words a failed transfer through Reason. Nothing is kept between calls, so each call opens a
 * connection of its own.
 */
#include "p2p/nat/http.h"

#include <httplib.h>

#include <charconv>
#include <chrono>

#include "common/errors/quote.h"

namespace state::p2p::nat {

namespace {

using common::errors::Errorf;

const char* Reason(httplib::Error e) {
  switch (e) {
    case httplib::Error::Connection:
      return "connection failed";
    case httplib::Error::ConnectionTimeout:
      return "connection timed out";
    case httplib::Error::Read:
      return "read failed or timed out";
    case httplib::Error::Write:
      return "write failed";
    default:
      return "request failed";
  }
}

}  // namespace

int PortOf(const common::url::URL& url) {
  if (!url.Port.empty()) {
    int port = 0;
    // The whole text must be a number: "80a" stops at the "a" and gives 0, as does a value too big
    // for int. "70000" still comes back as 70000, which is why Exchange checks the range itself.
    auto [end, ec] = std::from_chars(url.Port.data(), url.Port.data() + url.Port.size(), port);
    if (ec == std::errc() && end == url.Port.data() + url.Port.size()) return port;
    return 0;
  }
  if (url.Scheme == "http") return 80;
  if (url.Scheme == "https") return 443;
  return 0;
}

std::pair<HTTPAnswer, Error> Exchange(const common::url::URL& url, const HTTPRequest& req,
                                      Duration timeout) {
  if (url.Scheme != "http") {
    return {{}, Errorf("unsupported URL scheme {}", common::errors::Quote(url.Scheme))};
  }
  int port = PortOf(url);
  if (url.Host.empty() || port <= 0 || port > 65535) {
    return {{}, Errorf("{} {}: no host and port", req.method, url.String())};
  }
  httplib::Client client(url.Host, port);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
  client.set_connection_timeout(us);
  client.set_read_timeout(us);
  client.set_write_timeout(us);
  client.set_keep_alive(false);
  // A redirect comes back to the caller with its 3xx status, so the request goes to no host but
  // the one in url.
  client.set_follow_location(false);

  httplib::Request r;
  r.method = req.method;
  r.path = url.Path.empty() ? "/" : url.Path;
  if (!url.RawQuery.empty()) r.path += "?" + url.RawQuery;
  for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
  if (!req.contentType.empty()) r.headers.emplace("Content-Type", req.contentType);
  r.body = req.body;
  HTTPAnswer answer;
  bool tooLarge = false;
  // Returning false makes the client abandon the transfer, which leaves res empty. The flag then
  // tells an oversized body from a network failure. A body of exactly kMaxAnswerBody bytes passes;
  // one more byte does not.
  r.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (answer.body.size() + n > kMaxAnswerBody) {
      tooLarge = true;
      return false;
    }
    answer.body.append(data, n);
    return true;
  };
  httplib::Result res = client.send(r);
  if (!res) {
    std::string why = tooLarge ? fmt::format("answer larger than {} bytes", kMaxAnswerBody)
                               : std::string(Reason(res.error()));
    return {{}, Errorf("{} {}: {}", req.method, url.String(), why)};
  }
  answer.status = res->status;
  return {std::move(answer), Error()};
}

}  // namespace state::p2p::nat
