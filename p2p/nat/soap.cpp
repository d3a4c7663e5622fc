#include "p2p/nat/soap.h"

#include "common/errors/quote.h"
#include "p2p/nat/http.h"
#include "p2p/nat/xml.h"

namespace state::p2p::nat {

namespace {

using common::errors::Errorf;

// The fault's text: UPnPError's code and description when the detail holds
// one, else the SOAP fault code and string.
std::string FaultText(const Element& fault) {
  const Element* detail = fault.Child("detail");
  const Element* upnpErr = detail != nullptr ? detail->Child("UPnPError") : nullptr;
  if (upnpErr != nullptr) {
    return upnpErr->ChildText("errorCode") + " " + upnpErr->ChildText("errorDescription");
  }
  return fault.ChildText("faultcode") + " " + fault.ChildText("faultstring");
}

const std::string* Find(const SOAPArgs& args, std::string_view name) {
  for (const auto& [k, v] : args) {
    if (k == name) return &v;
  }
  return nullptr;
}

class soapClient final : public upnpClient {
 public:
  soapClient(common::url::URL control, std::string serviceType, common::mclock::Duration timeout)
      : control_(std::move(control)), serviceType_(std::move(serviceType)), timeout_(timeout) {}

  Error AddPortMapping(std::string_view remoteHost, uint16_t externalPort,
                       std::string_view protocol, uint16_t internalPort,
                       std::string_view internalClient, bool enabled, std::string_view description,
                       uint32_t leaseSeconds) override {
    return call("AddPortMapping", {{"NewRemoteHost", std::string(remoteHost)},
                                   {"NewExternalPort", std::to_string(externalPort)},
                                   {"NewProtocol", std::string(protocol)},
                                   {"NewInternalPort", std::to_string(internalPort)},
                                   {"NewInternalClient", std::string(internalClient)},
                                   {"NewEnabled", enabled ? "1" : "0"},
                                   {"NewPortMappingDescription", std::string(description)},
                                   {"NewLeaseDuration", std::to_string(leaseSeconds)}})
        .second;
  }

  Error DeletePortMapping(std::string_view remoteHost, uint16_t externalPort,
                          std::string_view protocol) override {
    return call("DeletePortMapping", {{"NewRemoteHost", std::string(remoteHost)},
                                      {"NewExternalPort", std::to_string(externalPort)},
                                      {"NewProtocol", std::string(protocol)}})
        .second;
  }

  std::pair<std::string, Error> GetExternalIPAddress() override {
    constexpr std::string_view kAction = "GetExternalIPAddress";
    auto [out, err] = call(kAction, {});
    if (err) return {{}, err};
    const std::string* ip = Find(out, "NewExternalIPAddress");
    if (ip == nullptr) return {{}, Errorf("upnp: {}: answer lacks NewExternalIPAddress", kAction)};
    return {*ip, Error()};
  }

  std::pair<RSIPStatus, Error> GetNATRSIPStatus() override {
    constexpr std::string_view kAction = "GetNATRSIPStatus";
    auto [out, err] = call(kAction, {});
    if (err) return {{}, err};
    RSIPStatus st;
    if (Error e = boolArg(kAction, out, "NewRSIPAvailable", &st.rsipAvailable)) return {{}, e};
    if (Error e = boolArg(kAction, out, "NewNATEnabled", &st.natEnabled)) return {{}, e};
    return {st, Error()};
  }

 private:
  static Error boolArg(std::string_view action, const SOAPArgs& out, std::string_view name,
                       bool* v) {
    const std::string* s = Find(out, name);
    if (s == nullptr) return Errorf("upnp: {}: answer lacks {}", action, name);
    if (*s == "1" || *s == "true" || *s == "yes") {
      *v = true;
    } else if (*s == "0" || *s == "false" || *s == "no") {
      *v = false;
    } else {
      return Errorf("upnp: {}: {} is not a boolean: {}", action, name, common::errors::Quote(*s));
    }
    return Error();
  }

  std::pair<SOAPArgs, Error> call(std::string_view action, const SOAPArgs& args) const {
    HTTPRequest req;
    req.method = "POST";
    req.headers = {{"SOAPAction", "\"" + serviceType_ + "#" + std::string(action) + "\""}};
    req.body = SOAPEnvelope(serviceType_, action, args);
    req.contentType = "text/xml; charset=\"utf-8\"";
    auto [answer, err] = Exchange(control_, req, timeout_);
    if (err) return {{}, Errorf("upnp: {}: {}", action, err)};
    auto [parsed, perr] = ParseSOAPAnswer(answer.body, action);
    // A failing action answers 500 with a fault, whose text says more than the status.
    if (!perr && parsed.fault) return {{}, Errorf("upnp: {}: fault {}", action, *parsed.fault)};
    if (answer.status != 200)
      return {{}, Errorf("upnp: {}: HTTP status {}", action, answer.status)};
    if (perr) return {{}, Errorf("upnp: {}: {}", action, perr)};
    return {std::move(parsed.args), Error()};
  }

  const common::url::URL control_;
  const std::string serviceType_;
  const common::mclock::Duration timeout_;
};

}  // namespace

std::string SOAPEnvelope(std::string_view serviceType, std::string_view action,
                         const SOAPArgs& args) {
  std::string body =
      "<?xml version=\"1.0\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
  body.append(action).append(" xmlns:u=\"").append(EscapeXML(serviceType)).append("\">");
  for (const auto& [name, value] : args) {
    body.append("<").append(name).append(">").append(EscapeXML(value));
    body.append("</").append(name).append(">");
  }
  body.append("</u:").append(action).append("></s:Body></s:Envelope>\r\n");
  return body;
}

std::pair<SOAPAnswer, Error> ParseSOAPAnswer(std::string_view body, std::string_view action) {
  auto [root, err] = ParseXML(body);
  if (err) return {{}, Errorf("soap: {}", err)};
  if (root.name != "Envelope") return {{}, Errorf("soap: answer is not an envelope")};
  const Element* b = root.Child("Body");
  if (b == nullptr) return {{}, Errorf("soap: answer has no Body")};
  SOAPAnswer out;
  if (const Element* fault = b->Child("Fault")) {
    out.fault = FaultText(*fault);
    return {std::move(out), Error()};
  }
  std::string want = std::string(action) + "Response";
  const Element* resp = b->Child(want);
  if (resp == nullptr) return {{}, Errorf("soap: answer has no {}", want)};
  for (const Element& arg : resp->children) out.args.emplace_back(arg.name, arg.text);
  return {std::move(out), Error()};
}

std::shared_ptr<upnpClient> NewSOAPClient(const common::url::URL& control,
                                          std::string_view serviceType,
                                          common::mclock::Duration timeout) {
  return std::make_shared<soapClient>(control, std::string(serviceType), timeout);
}

}  // namespace state::p2p::nat
