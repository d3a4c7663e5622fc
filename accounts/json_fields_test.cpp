/*
 * Checks the JSON readers mostly through tables of documents, each parsed first and then queried
 * for one member. The tables fix which spelling of a name wins, how integers differ from
 * floating-point numbers, and what a reader does to its output when a member is absent or null.
 * The parser tests compare error messages, including that no key material appears in them, and
 * what survives when a single member is kept. The last test covers single JSON strings in both
 * directions.
 */
#include "accounts/json_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace state::accounts {
namespace {

// For documents that must parse. A failure is recorded without ending the test, which then goes on
// with a null value.
nlohmann::json Parse(std::string_view text) {
  auto [v, err] = ParseJSON(text);
  EXPECT_FALSE(err) << text;
  return v;
}

TEST(FindMemberTest, ExactNameFirstThenWithoutCase) {
  struct Case {
    std::string doc;
    std::string name;
    std::string want;  // the member's string value; "" for none
  };
  // An empty want means no match, so no row may expect a member whose value is the empty string.
  // In the row with "cRYPTO", 'R' (0x52) sorts before 'r' (0x72), which makes that name the first
  // folded match.
  const Case cases[] = {
      {R"({"crypto":"a"})", "crypto", "a"},
      {R"({"Crypto":"a"})", "crypto", "a"},
      {R"({"CRYPTO":"a"})", "crypto", "a"},
      {R"({"Crypto":"b","crypto":"a"})", "crypto", "a"},
      {R"({"crypto":"a","cRYPTO":"b"})", "Crypto", "b"},  // the first folded match, by name order
      {R"({"ciphertext":"a"})", "cipher", ""},
      {R"({"crypt\u00f6":"a"})", "cryptO", ""},  // only ASCII letters fold
      {R"({})", "id", ""},
  };
  for (const Case& c : cases) {
    nlohmann::json doc = Parse(c.doc);
    const nlohmann::json* m = FindMember(doc, c.name);
    if (c.want.empty()) {
      EXPECT_EQ(m, nullptr) << c.doc;
    } else {
      ASSERT_NE(m, nullptr) << c.doc;
      EXPECT_EQ(m->get<std::string>(), c.want) << c.doc;
    }
  }
}

TEST(ReadMemberTest, IntegersStayApartFromFloats) {
  struct Case {
    std::string value;
    int64_t want;
    std::string err;  // "" for success
  };
  // The rows 9223372036854775807 and 9223372036854775808 sit on either side of the largest signed
  // 64-bit value. In rows with an error, want is not compared.
  const Case cases[] = {
      {"3", 3, ""},
      {"-7", -7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"null", 42, ""},  // null counts as absent: out keeps its value
      {"3.0", 0, "json: member \"v\" of the record is a floating-point number, want an integer"},
      {"1e3", 0, "json: member \"v\" of the record is a floating-point number, want an integer"},
      {"\"3\"", 0, "json: member \"v\" of the record is a string, want an integer"},
      {"9223372036854775808", 0,
       "json: member \"v\" of the record is an integer above 9223372036854775807"},
      {"true", 0, "json: member \"v\" of the record is a bool, want an integer"},
  };
  for (const Case& c : cases) {
    nlohmann::json doc = Parse("{\"v\":" + c.value + "}");
    // No row holds the number 42, so finding it afterwards proves that the reader did not write to
    // out.
    int64_t out = 42;
    Error err = ReadIntMember(doc, "v", "the record", out);
    EXPECT_EQ(err.Message(), c.err) << c.value;
    if (c.err.empty()) {
      EXPECT_EQ(out, c.want) << c.value;
    }
  }
  int64_t out = 5;
  EXPECT_FALSE(ReadIntMember(Parse("{}"), "v", "the record", out));
  EXPECT_EQ(out, 5);
}

TEST(ReadMemberTest, StringsAndObjects) {
  nlohmann::json doc = Parse(R"({"S":"text","n":1,"o":{"a":1},"z":null})");
  std::string s = "keep";
  EXPECT_FALSE(ReadStringMember(doc, "s", "r", s));
  EXPECT_EQ(s, "text");
  EXPECT_EQ(ReadStringMember(doc, "n", "r", s).Message(),
            "json: member \"n\" of r is an integer, want a string");
  const nlohmann::json* o = nullptr;
  EXPECT_FALSE(ReadObjectMember(doc, "O", "r", o));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->at("a"), 1);
  // o still points at the object read above, so the null check that follows shows that the reader
  // resets it for a null member.
  EXPECT_FALSE(ReadObjectMember(doc, "z", "r", o));
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(ReadObjectMember(doc, "s", "r", o).Message(),
            "json: member \"s\" of r is a string, want an object");
}

TEST(ParseJSONTest, SyntaxErrorsNeverShowTheText) {
  // The parser stops at a different fault in each text: a control character inside the string, a
  // string without its closing quote, and a bare token that is no number. The control byte needs
  // an ordinary literal, since a raw one would keep the backslash as text.
  const std::string secrets[] = {
      R"({"privatekey":"7a28b5ba57c53603b0b07b56bba752f7)" "\x01" R"("})",
      R"({"privatekey":"7a28b5ba57c53603b0b07b56bba752f7)",
      R"({"privatekey":7a28b5ba57c53603b0b07b56bba752f7})",
  };
  for (const std::string& text : secrets) {
    auto [v, err] = ParseJSON(text);
    ASSERT_TRUE(err) << text;
    // rfind from position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(err.Message().rfind("json: ", 0), 0u) << err.Message();
    EXPECT_EQ(err.Message().find("7a28b5"), std::string::npos) << err.Message();
  }
}

TEST(ParseJSONTest, NumbersBeyondADoubleAreErrors) {
  for (const char* text : {"1e999", "{\"n\":-3e603}"}) {
    EXPECT_EQ(ParseJSON(text).second.Message(), "json: a number is beyond the range of a double") << text;
  }
}

// Only the candidates for the one member survive; the rest is still
// checked for syntax.
TEST(ParseJSONMemberTest, KeepsOnlyTheNamedMember) {
  struct Case {
    std::string doc;
    std::string want;  // the value kept, compact
  };
  // Where two spellings of the name are present both are kept, leaving the choice to FindMember.
  // The array row keeps "id" because its names lie at depth 2, below the level that is filtered.
  const Case cases[] = {
      {R"({"address":"a","crypto":{"address":"b"},"id":1})", R"({"address":"a"})"},
      {R"({"ADDRESS":"a","version":3,"Address":"b"})", R"({"ADDRESS":"a","Address":"b"})"},
      {R"({"crypto":[{"address":"b"}]})", R"({})"},
      {R"([{"address":"a","id":1}])", R"([{"address":"a","id":1}])"},
      {R"("text")", R"("text")"},
  };
  for (const Case& c : cases) {
    auto [v, err] = ParseJSONMember(c.doc, "address");
    ASSERT_FALSE(err) << c.doc;
    EXPECT_EQ(v.dump(), c.want) << c.doc;
  }
  // The text is 25 characters long, so the end of input is met at column 26. It lies inside
  // "crypto", a member that is being dropped, which shows that dropped members still have to be
  // well formed.
  EXPECT_EQ(ParseJSONMember(R"({"address":"a","crypto":{)", "address").second.Message(),
            "json: parse error at line 1, column 26: syntax error while parsing object key - "
            "unexpected end of input; expected string literal");
}

TEST(JSONStringTest, EscapesAndReplacesInvalidUTF8) {
  EXPECT_EQ(JSONString("a\"b\\c\n"), R"("a\"b\\c\n")");
  // The byte 0xff occurs nowhere in valid UTF-8; EF BF BD is the encoding of U+FFFD.
  EXPECT_EQ(JSONString("\xff"), "\"\xef\xbf\xbd\"");
  auto [text, err] = ReadJSONString("\"caf\\u00e9\"", "the name");
  ASSERT_FALSE(err);
  EXPECT_EQ(text, "caf\u00e9");
  EXPECT_EQ(ReadJSONString("{}", "the name").second.Message(),
            "json: the name is an object, want a string");
}

}  // namespace
}  // namespace state::accounts
