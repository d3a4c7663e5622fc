#include "p2p/nat/ssdp.h"

#include <gtest/gtest.h>

namespace state::p2p::nat {
namespace {

TEST(ParseSearchAnswer, TheLocationOfAnOKAnswer) {
  struct Case {
    std::string datagram;
    std::optional<std::string> want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
       "urn:schemas-upnp-org:device:WANConnectionDevice:1\r\nLOCATION: "
       "http://192.168.1.1:5000/rootDesc.xml\r\n\r\n",
       "http://192.168.1.1:5000/rootDesc.xml"},
      {"HTTP/1.0 200 OK\nlocation:http://10.0.0.1/d.xml \n\n", "http://10.0.0.1/d.xml"},
      {"HTTP/1.1 200 OK\r\nLocation: \r\n\r\n", std::nullopt},
      {"HTTP/1.1 404 Not Found\r\nLOCATION: http://x/\r\n\r\n", std::nullopt},
      {"NOTIFY * HTTP/1.1\r\nLOCATION: http://x/\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nST: x\r\n\r\nLOCATION: http://after-the-headers/\r\n", std::nullopt},
      {"HTTP/1.1 200", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSearchAnswer(c.datagram), c.want) << c.datagram;
  }
}

}  // namespace
}  // namespace state::p2p::nat
