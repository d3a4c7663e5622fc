// One HTTP request to a gateway (a description fetch, a SOAP call) on
// cpp-httplib's client, with time-outs and a bound on the answer's size, so
// that no gateway can hold a caller longer or feed it more than that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "common/url/url.h"

namespace state::p2p::nat {

using common::errors::Error;
using common::mclock::Duration;

// The largest answer body read from a gateway.
inline constexpr size_t kMaxAnswerBody = 1 << 20;

struct HTTPRequest {
  std::string method;  // "GET" or "POST"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType;  // of the body; "" for none
};

struct HTTPAnswer {
  int status = 0;
  std::string body;
};

// Sends req to url (scheme "http"; the port defaults to 80) with timeout as
// the connection, read and write time-out, and reads the answer. Answers of
// any status are given back; errors: "unsupported URL scheme <quoted>",
// "<method> <url>: <what failed>" (connection failed, connection timed out,
// read failed or timed out, write failed, answer larger than kMaxAnswerBody).
std::pair<HTTPAnswer, Error> Exchange(const common::url::URL& url, const HTTPRequest& req,
                                      Duration timeout);

// The URL's port, or the scheme's default (80 for http, 443 for https, else
// 0) when none is written.
int PortOf(const common::url::URL& url);

}  // namespace state::p2p::nat
