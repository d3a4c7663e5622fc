/*
 * Turns a document into a tree of Elements by running expat over it once. ParseXML owns the parser
 * and a Builder on its stack; the handlers receive that Builder as user data, push an element when
 * a tag opens and fold it into its parent when the tag closes. A handler that refuses the input
 * records its reason and stops the parser, and ParseXML then reports that reason instead of
 * expat's own.
 */
#include "p2p/nat/xml.h"

#include <expat.h>

#include <climits>

namespace state::p2p::nat {

namespace {

using common::errors::Errorf;

std::string_view LocalName(std::string_view name) {
  // Cuts after the last colon: "s:Envelope" gives "Envelope", and a name without a colon is
  // returned whole.
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// The open elements, outermost first; each is moved into its parent when it
// ends, so the stack holds values and no pointer into it is kept.
struct Builder {
  XML_Parser parser = nullptr;
  std::vector<Element> open;
  Element root;
  bool haveRoot = false;
  size_t elements = 0;
  std::string failure;  // set when a handler stopped the parser

  // Keeps the first reason, because expat may still deliver a callback after being stopped, such
  // as the end of an empty element refused in OnStart. The tree may be wrong by then, but ParseXML
  // discards it once failure is set.
  void Stop(std::string why) {
    if (failure.empty()) failure = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** /*attrs*/) {
  auto* b = static_cast<Builder*>(data);
  // The stack holds the ancestors, so with 32 of them open the 33rd level is refused and level 32
  // still passes.
  if (b->open.size() >= kMaxDepth)
    return b->Stop(fmt::format("elements nested deeper than {}", kMaxDepth));
  if (++b->elements > kMaxElements)
    return b->Stop(fmt::format("more than {} elements", kMaxElements));
  Element e;
  e.name = std::string(LocalName(name));
  b->open.push_back(std::move(e));
}

void XMLCALL OnEnd(void* data, const XML_Char* /*name*/) {
  auto* b = static_cast<Builder*>(data);
  if (b->open.empty()) return;  // expat pairs tags; kept for safety
  Element e = std::move(b->open.back());
  b->open.pop_back();
  // Trimmed at the end tag, when the text is complete; trimming single pieces would lose blanks
  // inside it.
  e.text = std::string(Trim(e.text));
  if (b->open.empty()) {
    b->root = std::move(e);
    b->haveRoot = true;
  } else {
    b->open.back().children.push_back(std::move(e));
  }
}

void XMLCALL OnText(void* data, const XML_Char* s, int len) {
  auto* b = static_cast<Builder*>(data);
  // Expat may split one run of text over several calls, for example around "&amp;", so pieces are
  // appended.
  if (!b->open.empty() && len > 0) b->open.back().text.append(s, static_cast<size_t>(len));
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Builder*>(data)->Stop("document type declarations are not accepted");
}

}  // namespace

// The pointer leads into children and is valid while this element lives and that vector is
// unchanged.
const Element* Element::Child(std::string_view local) const {
  for (const Element& c : children) {
    if (c.name == local) return &c;
  }
  return nullptr;
}

std::string Element::ChildText(std::string_view local) const {
  const Element* c = Child(local);
  return c != nullptr ? c->text : std::string();
}

std::pair<Element, Error> ParseXML(std::string_view doc) {
  if (doc.size() > static_cast<size_t>(INT_MAX)) return {{}, Errorf("xml: document too large")};
  Builder b;
  b.parser = XML_ParserCreate(nullptr);
  if (b.parser == nullptr) return {{}, Errorf("xml: out of memory")};
  XML_SetUserData(b.parser, &b);
  XML_SetElementHandler(b.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(b.parser, OnText);
  XML_SetStartDoctypeDeclHandler(b.parser, OnDoctype);
  // The final flag marks the document as complete, so elements left open are an error.
  XML_Status st = XML_Parse(b.parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
  Error err;
  if (!b.failure.empty()) {
    err = Errorf("xml: {}", b.failure);
  } else if (st != XML_STATUS_OK) {
    // Reads the code and line from the parser, so it has to come before XML_ParserFree.
    err = Errorf("xml: {} at line {}", XML_ErrorString(XML_GetErrorCode(b.parser)),
                 XML_GetCurrentLineNumber(b.parser));
  } else if (!b.haveRoot) {
    err = Errorf("xml: no element");
  }
  XML_ParserFree(b.parser);
  if (err) return {{}, err};
  return {std::move(b.root), Error()};
}

std::string EscapeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands of entities already written are not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace state::p2p::nat
