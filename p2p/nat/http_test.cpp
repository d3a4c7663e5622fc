// The description fetch and the SOAP client against a fake gateway served
// by cpp-httplib on 127.0.0.1 at an ephemeral port, reached through its
// description URL: no search is sent.
#include "p2p/nat/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "p2p/nat/description.h"
#include "p2p/nat/soap.h"
#include "p2p/nat/upnp.h"
#include "p2p/nat/xml.h"

namespace state::p2p::nat {
namespace {

constexpr const char* kIP1 = "urn:schemas-upnp-org:service:WANIPConnection:1";

// The service sits three devices deep, so it is found only if embedded devices are walked. The
// control URL is a bare path and there is no URLBase element, so the client has to resolve it
// against the description's own location.
constexpr const char* kDescription = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
 <device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
  <deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
   <deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
    <serviceList><service>
     <serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
     <serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
     <controlURL>/ctl/IPConn</controlURL>
    </service></serviceList>
   </device></deviceList>
  </device></deviceList>
 </device>
</root>)";

// Wraps args in a success envelope whose element is the action's name plus "Response", such as
// GetExternalIPAddressResponse. The args go in unescaped, so they must already be well-formed XML.
std::string Answer(std::string_view action, std::string_view args) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
         std::string(action) + "Response xmlns:u=\"" + kIP1 + "\">" + std::string(args) +
         "</u:" + std::string(action) + "Response></s:Body></s:Envelope>";
}

// A SOAP fault as a gateway reports it, sent with HTTP status 500. The code and description inside
// UPnPError are what the client's error text is expected to show.
constexpr const char* kConflict =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>718</errorCode>"
    "<errorDescription>ConflictInMappingEntry</errorDescription></UPnPError></detail></s:Fault>"
    "</s:Body></s:Envelope>";

// One action as the gateway received it.
struct Received {
  std::string soapAction;
  std::string contentType;
  std::string action;
  std::vector<std::pair<std::string, std::string>> args;
};

// An HTTP server on its own thread that records each action it can parse and answers from fixed
// texts. Handlers run on the server's threads while the test reads from its own, so received_ and
// released_ are touched only under mu_. externalIP has no lock, hence the rule that it is set
// early.
class FakeGateway {
 public:
  std::string externalIP = "203.0.113.9";  // set before the first request

  FakeGateway() {
    server_.Get("/rootDesc.xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kDescription, "text/xml");
    });
    server_.Get("/big.xml", [](const httplib::Request&, httplib::Response& res) {
      // One byte over the limit, 1048577 in all: the smallest body that Exchange must refuse.
      res.set_content(std::string(kMaxAnswerBody + 1, ' '), "text/xml");
    });
    server_.Post("/ctl/IPConn", [this](const httplib::Request& req, httplib::Response& res) {
      Received r{req.get_header_value("SOAPAction"), req.get_header_value("Content-Type"), {}, {}};
      auto [env, err] = ParseXML(req.body);
      const Element* body = err ? nullptr : env.Child("Body");
      // A request that is not an envelope with an action in its body gets status 400 and is not
      // recorded, so a malformed call also shows up as a missing entry in Take.
      if (body == nullptr || body->children.empty()) {
        res.status = 400;
        return;
      }
      r.action = body->children[0].name;
      for (const Element& a : body->children[0].children) r.args.emplace_back(a.name, a.text);
      {
        // Recorded before the answer is sent, so a test that already has its result is sure to
        // find the request in Take.
        std::lock_guard lock(mu_);
        received_.push_back(r);
      }
      if (r.action == "GetNATRSIPStatus") {
        res.set_content(Answer(r.action,
                               "<NewRSIPAvailable>0</NewRSIPAvailable>"
                               "<NewNATEnabled>1</NewNATEnabled>"),
                        "text/xml");
      } else if (r.action == "GetExternalIPAddress") {
        res.set_content(
            Answer(r.action, "<NewExternalIPAddress>" + externalIP + "</NewExternalIPAddress>"),
            "text/xml");
      } else if (r.action == "AddPortMapping" && r.args.size() > 1 && r.args[1].second == "718") {
        // args[0] is NewRemoteHost and args[1] is NewExternalPort, so asking for external port 718
        // selects the conflict. A DeletePortMapping for the same port still succeeds, because the
        // branch also checks the action.
        res.status = 500;
        res.set_content(kConflict, "text/xml");
      } else {
        res.set_content(Answer(r.action, ""), "text/xml");
      }
    });
    // Accepts the request and then holds it until the destructor sets released_, so the client
    // connects and writes normally and fails only while reading.
    server_.Post("/silent", [this](const httplib::Request&, httplib::Response&) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return released_; });
    });
    // The port is known before the serving thread starts, so URL() is usable as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    // Bound and listening: connections wait in the backlog until the loop runs.
  }

  // Waiting handlers are released first: the serving loop ends only once its workers have
  // finished, so a request still held in /silent would block the join forever.
  ~FakeGateway() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    serving_.join();
  }

  std::string URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Empties the record as it returns it, so each call gives only the requests received since the
  // previous one.
  std::vector<Received> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(received_, {});
  }

 private:
  httplib::Server server_;
  std::thread serving_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<Received> received_;
};

// The real description fetch and SOAP client; the search answers with the
// fake gateway's location, and this host is 127.0.0.1/8.
NetworkPtr LoopbackNetwork(const FakeGateway& gw) {
  auto n = std::make_shared<Network>();
  // The location is copied into the search function, which therefore holds no reference to gw. The
  // gateway must still be running when the description is fetched.
  std::string loc = gw.URL("/rootDesc.xml");
  n->search = [loc](std::string_view type) -> std::pair<std::vector<std::string>, Error> {
    // Other device types get an empty list without an error, like a search that nobody answered.
    if (type != kWANConnectionDevice1) return {{}, Error()};
    return {{loc}, Error()};
  };
  n->describe = FetchDescription;
  n->soap = NewSOAPClient;
  n->interfaces = []() -> std::pair<std::vector<NetInterface>, Error> {
    return {{{"lo", {{{127, 0, 0, 1}, {255, 0, 0, 0}}}, {}}}, Error()};
  };
  return n;
}

// Walks one found service through its actions and drains the record after each step, so every
// count below covers that step alone.
TEST(LoopbackGateway, SearchedServiceAndTheFourActions) {
  FakeGateway gw;
  InterfacePtr found = searchOne(LoopbackNetwork(gw), kWANConnectionDevice1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->String(), "UPNP IGDv1-IP1");
  std::vector<Received> got = gw.Take();
  // Discovery itself makes one SOAP call, the NAT status query. The description fetch goes through
  // a handler that records nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].action, "GetNATRSIPStatus");
  EXPECT_EQ(got[0].soapAction,
            "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetNATRSIPStatus\"");
  EXPECT_EQ(got[0].contentType, "text/xml; charset=\"utf-8\"");

  ASSERT_FALSE(found->AddMapping("udp", 30303, 30304, "state <node>", std::chrono::hours(2)));
  got = gw.Take();
  // One AddMapping makes two requests: a delete of the external port and protocol, then the add.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].action, "DeletePortMapping");
  EXPECT_EQ(got[0].args,
            (std::vector<std::pair<std::string, std::string>>{
                {"NewRemoteHost", ""}, {"NewExternalPort", "30303"}, {"NewProtocol", "UDP"}}));
  EXPECT_EQ(got[1].action, "AddPortMapping");
  EXPECT_EQ(got[1].soapAction, "\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"");
  // The call's values change form on the way: "udp" is sent as "UDP" and two hours as 7200
  // seconds. The angle brackets in the name must be escaped by the client to read back unchanged
  // here.
  EXPECT_EQ(got[1].args, (std::vector<std::pair<std::string, std::string>>{
                             {"NewRemoteHost", ""},
                             {"NewExternalPort", "30303"},
                             {"NewProtocol", "UDP"},
                             {"NewInternalPort", "30304"},
                             {"NewInternalClient", "127.0.0.1"},
                             {"NewEnabled", "1"},
                             {"NewPortMappingDescription", "state <node>"},
                             {"NewLeaseDuration", "7200"},
                         }));

  ASSERT_FALSE(found->DeleteMapping("TCP", 30303, 1));
  got = gw.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args[2], (std::pair<std::string, std::string>{"NewProtocol", "TCP"}));

  auto [ip, err] = found->ExternalIP();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(common::ip::String(ip), "203.0.113.9");
  EXPECT_EQ(gw.Take().at(0).action, "GetExternalIPAddress");

  // The delete for port 718 is answered normally and the add gets the fault, so the error names
  // AddPortMapping and carries the fault's code and description.
  EXPECT_EQ(found->AddMapping("tcp", 718, 1, "x", std::chrono::seconds(1)).Message(),
            "upnp: AddPortMapping: fault 718 ConflictInMappingEntry");
}

TEST(LoopbackGateway, AnswerThatIsNotAnAddress) {
  FakeGateway gw;
  // Set before the search, since the search sends the first request. The gateway still answers
  // with status 200, so the error can come only from reading the text as an address.
  gw.externalIP = "not-an-ip";
  InterfacePtr found = searchOne(LoopbackNetwork(gw), kWANConnectionDevice1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ExternalIP().second, errBadIP);
}

TEST(LoopbackGateway, SilentGatewayFailsAfterTheTimeOut) {
  FakeGateway gw;
  auto control = common::url::Parse(gw.URL("/silent")).first;
  // The short time-out is real time, so the test waits about 200 ms for the read to give up.
  auto client = NewSOAPClient(control, kIP1, std::chrono::milliseconds(200));
  EXPECT_EQ(client->GetExternalIPAddress().second.Message(),
            "upnp: GetExternalIPAddress: POST " + gw.URL("/silent") + ": read failed or timed out");
}

// The first two cases reach the server, while the last two fail on the URL before any connection.
// Exchange returns a 404 as an ordinary answer, so that error is made by FetchDescription.
TEST(LoopbackGateway, DescriptionErrors) {
  FakeGateway gw;
  struct Case {
    std::string location;
    std::string want;
  } cases[] = {
      {gw.URL("/missing.xml"), "GET " + gw.URL("/missing.xml") + ": HTTP status 404"},
      {gw.URL("/big.xml"), "GET " + gw.URL("/big.xml") + ": answer larger than 1048576 bytes"},
      {"https://127.0.0.1:1/rootDesc.xml", "unsupported URL scheme \"https\""},
      {"http://127.0.0.1:bad/",
       "parse \"http://127.0.0.1:bad/\": invalid port \":bad\" after host"},
  };
  for (const Case& c : cases) {
    auto [dev, err] = FetchDescription(c.location);
    EXPECT_EQ(err.Message(), c.want) << c.location;
  }
  auto [dev, err] = FetchDescription(gw.URL("/rootDesc.xml"));
  ASSERT_FALSE(err) << err.Message();
  // With no URLBase in the document, the address it was fetched from serves as the base.
  EXPECT_EQ(dev->URLBase.String(), gw.URL("/rootDesc.xml"));
}

}  // namespace
}  // namespace state::p2p::nat
