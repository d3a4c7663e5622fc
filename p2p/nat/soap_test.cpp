#include "p2p/nat/soap.h"

#include <gtest/gtest.h>

#include "p2p/nat/xml.h"

namespace state::p2p::nat {
namespace {

TEST(SOAPEnvelope, ActionArgumentsInOrderEscaped) {
  std::string body =
      SOAPEnvelope("urn:schemas-upnp-org:service:WANIPConnection:1", "AddPortMapping",
                   {{"NewExternalPort", "30303"}, {"NewPortMappingDescription", "a<b&c"}});
  auto [root, err] = ParseXML(body);
  ASSERT_FALSE(err) << err.Message();
  const Element* action = root.Child("Body")->Child("AddPortMapping");
  ASSERT_NE(action, nullptr);
  ASSERT_EQ(action->children.size(), 2u);
  EXPECT_EQ(action->children[0].name, "NewExternalPort");
  EXPECT_EQ(action->children[1].text, "a<b&c");
  EXPECT_NE(
      body.find("<u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"),
      std::string::npos);
}

std::string Envelope(std::string_view body) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body>" +
         std::string(body) + "</s:Body></s:Envelope>";
}

TEST(ParseSOAPAnswer, ArgumentsFaultsAndMalformedAnswers) {
  struct Case {
    std::string body;
    const char* want;  // "name=value;..." of the arguments, "fault: ..." or the error
  } cases[] = {
      {Envelope("<u:GetExternalIPAddressResponse xmlns:u=\"x\">"
                "<NewExternalIPAddress> 203.0.113.9 </NewExternalIPAddress>"
                "</u:GetExternalIPAddressResponse>"),
       "NewExternalIPAddress=203.0.113.9;"},
      {Envelope("<u:GetExternalIPAddressResponse xmlns:u=\"x\"/>"), ""},
      {Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>718"
                "</errorCode><errorDescription>ConflictInMappingEntry</errorDescription>"
                "</UPnPError></detail></s:Fault>"),
       "fault: 718 ConflictInMappingEntry"},
      {Envelope(
           "<s:Fault><faultcode>s:Server</faultcode><faultstring>busy</faultstring></s:Fault>"),
       "fault: s:Server busy"},
      {Envelope("<u:AddPortMappingResponse xmlns:u=\"x\"/>"),
       "soap: answer has no GetExternalIPAddressResponse"},
      {"<s:Envelope xmlns:s=\"x\"/>", "soap: answer has no Body"},
      {"<html>503</html>", "soap: answer is not an envelope"},
      {"Service Unavailable", "soap: xml: syntax error at line 1"},
  };
  for (const Case& c : cases) {
    auto [a, err] = ParseSOAPAnswer(c.body, "GetExternalIPAddress");
    std::string got;
    if (err) {
      got = err.Message();
    } else if (a.fault) {
      got = "fault: " + *a.fault;
    } else {
      for (const auto& [k, v] : a.args) got += k + "=" + v + ";";
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
}

}  // namespace
}  // namespace state::p2p::nat
