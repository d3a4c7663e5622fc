// The SOAP client of a UPnP connection service: the four actions of
// upnpClient posted to the service's control URL over cpp-httplib, and the
// reading of their answers.
//
//   POST <control path> HTTP/1.1
//   SOAPAction: "<service type>#<action>"
//   Content-Type: text/xml; charset="utf-8"
//
//   <s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="...">
//    <s:Body><u:<action> xmlns:u="<service type>"><Arg>value</Arg>...</u:<action>></s:Body>
//   </s:Envelope>
//
// The answer's Body holds <action>Response with the out arguments, or a
// Fault whose detail holds UPnPError (errorCode, errorDescription).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "common/url/url.h"
#include "p2p/nat/clients.h"

namespace state::p2p::nat {

using common::errors::Error;
using SOAPArgs = std::vector<std::pair<std::string, std::string>>;

// The request envelope of action with its in arguments in order, values
// escaped.
std::string SOAPEnvelope(std::string_view serviceType, std::string_view action,
                         const SOAPArgs& args);

struct SOAPAnswer {
  SOAPArgs args;  // the out arguments, in order
  // A fault's text instead: UPnPError's code and description, else the
  // fault's code and string.
  std::optional<std::string> fault;
};

// The answer to action. Errors: "soap: " and the XML reader's, "soap:
// answer is not an envelope", "soap: answer has no Body", "soap: answer has
// no <action>Response".
std::pair<SOAPAnswer, Error> ParseSOAPAnswer(std::string_view body, std::string_view action);

// A client of the service of serviceType at control. Every request uses
// timeout as its connection, read and write time-out. Errors of each action
// are "upnp: <action>: " and the cause: Exchange's, "fault <text>",
// "HTTP status <n>" (another status without a fault), ParseSOAPAnswer's,
// "answer lacks <argument>", "<argument> is not a boolean: <quoted>".
std::shared_ptr<upnpClient> NewSOAPClient(const common::url::URL& control,
                                          std::string_view serviceType,
                                          common::mclock::Duration timeout);

}  // namespace state::p2p::nat
