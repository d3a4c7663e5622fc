// Time-outs of an HTTP RPC server; the node configuration (node::Config)
// holds a copy of the defaults.
#pragma once

#include <chrono>

namespace state::rpc {

struct HTTPTimeouts {
  std::chrono::nanoseconds ReadTimeout{0};   // reading a whole request, body included
  std::chrono::nanoseconds WriteTimeout{0};  // writing the response
  std::chrono::nanoseconds IdleTimeout{0};   // waiting for the next request of a kept-alive connection

  friend bool operator==(const HTTPTimeouts&, const HTTPTimeouts&) = default;
};

// Read 30 s, write 30 s, idle 120 s.
inline constexpr HTTPTimeouts DefaultHTTPTimeouts{
    std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(120)};

}  // namespace state::rpc
