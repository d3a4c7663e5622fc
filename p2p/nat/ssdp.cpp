#include "p2p/nat/ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace state::p2p::nat {

namespace {

using common::errors::Errorf;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

Error SocketError(std::string_view call) {
  return Errorf("ssdp: {}: {}", call, std::strerror(errno));
}

}  // namespace

std::optional<std::string> ParseSearchAnswer(std::string_view d) {
  size_t eol = d.find('\n');
  std::string_view status = Trim(d.substr(0, eol));
  if (!status.starts_with("HTTP/1.") || status.size() < 12 || status.substr(8, 4) != " 200") {
    return std::nullopt;
  }
  while (eol != std::string_view::npos) {
    d.remove_prefix(eol + 1);
    eol = d.find('\n');
    std::string_view line = Trim(d.substr(0, eol));
    if (line.empty()) break;  // end of the headers
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (EqualFold(Trim(line.substr(0, colon)), "location")) {
      std::string_view v = Trim(line.substr(colon + 1));
      if (v.empty()) return std::nullopt;
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::pair<std::vector<std::string>, Error> Search(std::string_view deviceType) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {{}, SocketError("socket")};
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{s};
  unsigned char ttl = 2;
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
  std::string msg =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "MX: 2\r\nST: " +
      std::string(deviceType) + "\r\n\r\n";
  for (int i = 0; i < 2; ++i) {
    if (sendto(s, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
        0) {
      return {{}, SocketError("sendto")};
    }
  }
  using Steady = std::chrono::steady_clock;
  const Steady::time_point end = Steady::now() + std::chrono::milliseconds(kSearchListenMillis);
  std::vector<std::string> found;
  char buf[2048];
  while (found.size() < kMaxSearchDevices) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Steady::now()).count();
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {{}, SocketError("poll")};
    if (ready == 0) break;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n < 0) continue;  // a transient receive error ends nothing; the time limit does
    std::optional<std::string> loc =
        ParseSearchAnswer(std::string_view(buf, static_cast<size_t>(n)));
    if (loc && std::find(found.begin(), found.end(), *loc) == found.end()) found.push_back(*loc);
  }
  return {std::move(found), Error()};
}

}  // namespace state::p2p::nat
