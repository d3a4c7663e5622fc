// A small element tree read with expat, for the XML a gateway sends (device
// descriptions and SOAP answers). Gateways are untrusted: documents with a
// type declaration (and so with entities), deeper than kMaxDepth or with
// more than kMaxElements elements are refused, and every malformed document
// is an error, never a crash.
//
// Names are kept without their namespace prefix ("s:Envelope" is
// "Envelope"): gateways are loose with prefixes, and the documents read here
// never use one local name in two namespaces at one place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::p2p::nat {

using common::errors::Error;

struct Element {
  std::string name;  // local name
  std::string text;  // character data directly inside, blanks at both ends removed
  std::vector<Element> children;

  // The first child of that local name, or null.
  const Element* Child(std::string_view local) const;
  // The text of the first child of that name; "" when there is none.
  std::string ChildText(std::string_view local) const;
};

inline constexpr size_t kMaxDepth = 32;
inline constexpr size_t kMaxElements = 10000;

// The root element of doc. Errors: "xml: <expat's reason> at line <n>",
// "xml: document type declarations are not accepted", "xml: elements nested
// deeper than 32", "xml: more than 10000 elements".
std::pair<Element, Error> ParseXML(std::string_view doc);

// text with &, <, >, " and ' written as entities.
std::string EscapeXML(std::string_view text);

}  // namespace state::p2p::nat
