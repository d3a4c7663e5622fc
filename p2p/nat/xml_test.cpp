/*
 * Checks the tree that ParseXML builds, the exact error text for refused documents, and that
 * EscapeXML's output parses back to the original. The limits are tested on both sides, with the
 * largest document accepted and the next one refused.
 */
#include "p2p/nat/xml.h"

#include <gtest/gtest.h>

namespace state::p2p::nat {
namespace {

TEST(ParseXML, KeepsLocalNamesAndTrimmedText) {
  auto [root, err] = ParseXML(
      "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"x\"><s:Body>\n  <u:A xmlns:u=\"y\">"
      "<B> 1 &amp; 2 </B><C/></u:A></s:Body></s:Envelope>");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(root.name, "Envelope");
  const Element* a = root.Child("Body")->Child("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ChildText("B"), "1 & 2");
  EXPECT_NE(a->Child("C"), nullptr);
  EXPECT_EQ(a->Child("D"), nullptr);
  // A missing child and an empty one both read as ""; Child tells them apart, as C and D show.
  EXPECT_EQ(a->ChildText("D"), "");
}

// Nested(2) gives "<a><a></a></a>".
std::string Nested(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "<a>";
  for (size_t i = 0; i < depth; ++i) s += "</a>";
  return s;
}

TEST(ParseXML, RefusesWhatAGatewayMustNotSend) {
  // The root counts too, so r and kMaxElements children make 10001 elements, one too many. The
  // allowed case cuts the last 8 characters, "<e/></r>", and closes r again, which leaves exactly
  // 10000.
  std::string many = "<r>";
  for (size_t i = 0; i < kMaxElements; ++i) many += "<e/>";
  many += "</r>";
  struct Case {
    const char* name;
    std::string doc;
    const char* want;  // error text, "" for success
  } cases[] = {
      {"empty", "", "xml: no element found at line 1"},
      {"unclosed", "<root><device>", "xml: no element found at line 1"},
      {"mismatched", "<a></b>", "xml: mismatched tag at line 1"},
      {"two roots", "<a/><b/>", "xml: junk after document element at line 1"},
      {"entity expansion", "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;\">]><r>&b;</r>",
       "xml: document type declarations are not accepted"},
      {"external entity", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
       "xml: document type declarations are not accepted"},
      {"undefined entity", "<r>&x;</r>", "xml: undefined entity at line 1"},
      {"deepest allowed", Nested(kMaxDepth), ""},
      {"too deep", Nested(kMaxDepth + 1), "xml: elements nested deeper than 32"},
      {"most elements allowed", many.substr(0, many.size() - 8) + "</r>", ""},
      {"too many elements", many, "xml: more than 10000 elements"},
      {"NUL byte", std::string("<r>\0</r>", 8), "xml: not well-formed (invalid token) at line 1"},
  };
  for (const Case& c : cases) {
    auto [root, err] = ParseXML(c.doc);
    // A successful parse has an empty message, which is why "" stands for success.
    EXPECT_EQ(err.Message(), c.want) << c.name;
  }
}

TEST(EscapeXML, TheFiveSpecialCharacters) {
  EXPECT_EQ(EscapeXML("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
  // Unescaped, this text would close r early and open a stray element.
  auto [root, err] = ParseXML("<r>" + EscapeXML("</r><x>&") + "</r>");
  ASSERT_FALSE(err);
  EXPECT_EQ(root.text, "</r><x>&");
}

}  // namespace
}  // namespace state::p2p::nat
