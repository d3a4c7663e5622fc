/*
 * Pins down how URLs are read, written and refused. The parsing table goes both ways: each text is
 * parsed, written back and parsed again, so reader and writer are held to each other as well as to
 * the expected fields. Separate tests fix the exact error messages, the escaping of hand-built
 * URLs, and the decoding of query pairs.
 */
#include "common/url/url.h"

#include <gtest/gtest.h>

namespace state::common::url {
namespace {

TEST(Parse, Parts) {
  struct Case {
    const char* text;
    URL want;
    // Set where writing does not reproduce the input: an upper-case scheme, an "@" in the user
    // part that comes back as %40, and a port colon with no digits after it.
    const char* written;  // null: the text itself
  } cases[] = {
      {"enode://abc@1.2.3.4:30303?discport=30301",
       {"enode", "", Userinfo{"abc", {}}, "1.2.3.4", "30303", "", "discport=30301", ""},
       nullptr},
      {"ENODE://abc@1.2.3.4:1",
       {"enode", "", Userinfo{"abc", {}}, "1.2.3.4", "1", "", "", ""},
       "enode://abc@1.2.3.4:1"},
      {"enode://abc@[::1]:30303",
       {"enode", "", Userinfo{"abc", {}}, "::1", "30303", "", "", ""},
       nullptr},
      {"enode://abc@[fe80::1%25eth0]",
       {"enode", "", Userinfo{"abc", {}}, "fe80::1%eth0", "", "", "", ""},
       nullptr},
      {"enode://1.2.3.4:30303",
       {"enode", "", std::nullopt, "1.2.3.4", "30303", "", "", ""},
       nullptr},
      {"enode://@host", {"enode", "", Userinfo{"", {}}, "host", "", "", "", ""}, nullptr},
      {"enode://a:b@host", {"enode", "", Userinfo{"a", "b"}, "host", "", "", "", ""}, nullptr},
      {"enode://a%40b@host", {"enode", "", Userinfo{"a@b", {}}, "host", "", "", "", ""}, nullptr},
      {"enode://x@y@host",
       {"enode", "", Userinfo{"x@y", {}}, "host", "", "", "", ""},
       "enode://x%40y@host"},  // the last "@" ends the user part
      {"enode://h:", {"enode", "", std::nullopt, "h", "", "", "", ""}, "enode://h"},
      {"http://h/p/q?a=1#frag",
       {"http", "", std::nullopt, "h", "", "/p/q", "a=1", "frag"},
       nullptr},
      {"mailto:x@y", {"mailto", "x@y", std::nullopt, "", "", "", "", ""}, nullptr},
      {"enr:-IS4Q", {"enr", "-IS4Q", std::nullopt, "", "", "", "", ""}, nullptr},
      {"abc123", {"", "", std::nullopt, "", "", "abc123", "", ""}, nullptr},
      {"1a:b",
       {"", "", std::nullopt, "", "", "1a:b", "", ""},
       nullptr},  // no scheme starts with a digit
      {"", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [u, err] = Parse(c.text);
    // ASSERT leaves the test at the first text that fails to parse, because the comparisons after
    // it would only add noise.
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(u, c.want);
    std::string written = u.String();
    EXPECT_EQ(written, c.written ? c.written : c.text);
    // The written form may differ from the input text, but it has to parse to the same parts.
    EXPECT_EQ(Parse(written).first, u);
  }
}

// The messages quote the whole input, with a newline shown as \n. In the line break row the
// control character is reported rather than the bad user part, as that check runs over the full
// text first.
TEST(Parse, Errors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"enode://a@h:x", "parse \"enode://a@h:x\": invalid port \":x\" after host"},
      {"enode://a@h:-1", "parse \"enode://a@h:-1\": invalid port \":-1\" after host"},
      {"enode://a@[::1]x", "parse \"enode://a@[::1]x\": invalid port \"x\" after host"},
      {"enode://a@[::1", "parse \"enode://a@[::1\": missing ']' in host"},
      {"enode://a%zz@h", "parse \"enode://a%zz@h\": invalid URL escape \"%zz\""},
      {"enode://a@h%2", "parse \"enode://a@h%2\": invalid URL escape \"%2\""},
      {"enode://a b@h", "parse \"enode://a b@h\": invalid character in user part"},
      {"enode://a\n@h", "parse \"enode://a\\n@h\": invalid control character in URL"},
      {":x", "parse \":x\": missing protocol scheme"},
  };
  for (const Case& c : cases) {
    auto [u, err] = Parse(c.text);
    EXPECT_EQ(err.Message(), c.want);
    // A failed parse gives back an empty URL, not the parts read before the error.
    EXPECT_EQ(u, URL{});
  }
}

TEST(Write, EscapesWhatTheUserPartCannotHold) {
  const URL u{.Scheme = "enode",
              .User = Userinfo{"a b/c?d:e", std::string("p:w@")},
              .Host = "2001:db8::1",
              .Port = "30303",
              .RawQuery = "discport=1"};
  // The colon in the name becomes %3A, while the one in the password stays. "@" is escaped as %40
  // and the host regains its brackets.
  EXPECT_EQ(u.String(), "enode://a%20b%2Fc%3Fd%3Ae:p:w%40@[2001:db8::1]:30303?discport=1");
  EXPECT_EQ(Parse(u.String()).first, u);

  const URL plain{.Scheme = "enode", .User = Userinfo{"ca63.a448f24c", {}}};
  // The "@" is written although the host is empty, and no colon appears because there is no
  // password.
  EXPECT_EQ(plain.String(), "enode://ca63.a448f24c@");
  const URL noUser{.Scheme = "enode", .Host = "h", .Path = "p"};
  // The path "p" has no leading slash, so the writer puts one between it and the host.
  EXPECT_EQ(noUser.String(), "enode://h/p");
}

// In "a&&b=" the empty piece between the ampersands gives no pair, while "=v" is kept with an
// empty key.
TEST(ParseQuery, Pairs) {
  struct Case {
    const char* query;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"discport=30301", {{"discport", "30301"}}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"a&&b=", {{"a", ""}, {"b", ""}}},
      {"k=a+b%21", {{"k", "a b!"}}},
      {"bad=%zz&ok=1", {{"ok", "1"}}},  // a pair with a bad escape is left out
      {"=v", {{"", "v"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseQuery(c.query).Pairs(), c.want) << c.query;
  Values v = ParseQuery("a=1&a=2&b=");
  EXPECT_EQ(v.Get("a"), "1");
  // "b" is present with an empty value and "c" is absent; Get gives "" for both, so only the Has
  // checks below tell them apart.
  EXPECT_EQ(v.Get("b"), "");
  EXPECT_TRUE(v.Has("b"));
  EXPECT_FALSE(v.Has("c"));
  EXPECT_EQ(v.Get("c"), "");
}

}  // namespace
}  // namespace state::common::url
