/*
 * Splits a URL text into its parts and joins them again. Parsing cuts the text from the outside
 * in: control characters are refused, then fragment, scheme and query come off, and what is left
 * is opaque text or an authority and a path. Percent-decoding happens only after the delimiters
 * have been found, so an escaped delimiter stays data. Writing runs the other way and escapes just
 * the parts that were decoded, while query text is decoded separately on request.
 */
#include "common/url/url.h"

#include "common/errors/quote.h"

namespace state::common::url {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %-decodes s into out ("+" a space when plus); false with the bad escape
// in bad.
bool Unescape(std::string_view s, bool plus, std::string& out, std::string_view& bad) {
  // Decoding never lengthens the text, so the input size is enough room.
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape cut off by the end of the text counts as a bad digit, so no read goes past s.
      int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        // bad is a view into s, clipped at its end: for "h%2" it is "%2".
        bad = s.substr(i, 3);
        return false;
      }
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits, and the loop steps past the last one. Decoded bytes are not scanned
      // again, so "%2541" gives "%41" and not "A".
      i += 2;
    } else {
      out += plus && c == '+' ? ' ' : c;
    }
  }
  return true;
}

// s with every byte that is not unreserved, a sub-delimiter or one of extra
// written as %XX.
std::string Escape(std::string_view s, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // "%" is in none of the built-in sets, so a literal one is written as %25 and survives
    // decoding.
    if (IsUnreserved(c) || IsSubDelim(c) || extra.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // With a signed char, a byte from 0x80 up would shift to a negative index into kHex.
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Parses one text, which it holds only as a view; the text must outlive the call to Run. The parts
// are copied into the URL's own strings.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::pair<URL, Error> Run() {
    URL u;
    std::string_view rest = text_;
    for (char c : rest) {
      // The cast keeps bytes from 0x80 up, negative where char is signed, from being taken for
      // control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return Fail("invalid control character in URL");
      }
    }
    // The fragment goes first because "?", ":" and "/" after the "#" belong to it.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
      u.Fragment = rest.substr(hash + 1);
      rest = rest.substr(0, hash);
    }
    if (Error err = TakeScheme(rest, u.Scheme)) return {URL{}, err};
    // Cutting the query before the authority is read keeps an "@", ":" or "/" inside it from being
    // taken for a delimiter. Later question marks stay in the query.
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
      u.RawQuery = rest.substr(q + 1);
      rest = rest.substr(0, q);
    }
    // In "mailto:x@y" no slash follows the scheme, so the remainder is kept whole and "@" has no
    // meaning.
    if (!u.Scheme.empty() && !rest.starts_with('/')) {
      u.Opaque = rest;
      return {std::move(u), Error()};
    }
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      size_t slash = rest.find('/');
      std::string_view authority = rest.substr(0, slash);
      // The slash stays with the path, so "//h/p" gives host "h" and path "/p"; without one the
      // path is empty.
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
      if (Error err = TakeAuthority(authority, u)) return {URL{}, err};
    }
    u.Path = rest;
    return {std::move(u), Error()};
  }

 private:
  std::pair<URL, Error> Fail(std::string_view reason) const { return {URL{}, Err(reason)}; }
  Error Err(std::string_view reason) const {
    return errors::Errorf("parse {}: {}", errors::Quote(text_), reason);
  }

  // A scheme is a letter followed by letters, digits, "+", "-" or "." and
  // then ":"; anything else leaves the text a path.
  Error TakeScheme(std::string_view& rest, std::string& scheme) const {
    // On success this lower-cases the scheme and moves rest past the colon. A character that
    // cannot be in a scheme ends the scan without an error, so "a/b:c" is a path.
    for (size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (IsAlpha(c)) continue;
      if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
        // A scheme cannot start with one of these, so "1a:b" is left whole as a path.
        if (i == 0) return Error();
        continue;
      }
      if (c == ':') {
        if (i == 0) return Err("missing protocol scheme");
        scheme.assign(rest.substr(0, i));
        for (char& s : scheme) {
          if (s >= 'A' && s <= 'Z') s = static_cast<char>(s - 'A' + 'a');
        }
        rest.remove_prefix(i + 1);
      }
      return Error();
    }
    return Error();
  }

  Error TakeAuthority(std::string_view a, URL& u) const {
    // The last "@" ends the user part, so "x@y@host" has the user "x@y".
    if (size_t at = a.rfind('@'); at != std::string_view::npos) {
      std::string_view info = a.substr(0, at);
      a = a.substr(at + 1);
      for (char c : info) {
        // "%" passes because escapes are checked when decoded below, and "@" because earlier ones
        // belong to the user part.
        if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':' && c != '%' && c != '@') {
          return Err("invalid character in user part");
        }
      }
      Userinfo user;
      std::string_view bad;
      // Only the first colon separates, so a password may contain more of them. A colon in the
      // name has to come as %3A.
      size_t colon = info.find(':');
      if (!Unescape(info.substr(0, colon), false, user.username, bad)) return BadEscape(bad);
      if (colon != std::string_view::npos) {
        // Created even when nothing follows the colon, so "a:@h" has an empty password while "a@h"
        // has none.
        user.password.emplace();
        if (!Unescape(info.substr(colon + 1), false, *user.password, bad)) return BadEscape(bad);
      }
      u.User = std::move(user);
    }
    std::string_view host = a, port;
    bool hasPort = false;
    // Brackets are handled first because the colons of an IPv6 address would otherwise be taken
    // for the port separator.
    if (a.starts_with('[')) {
      size_t close = a.find(']');
      if (close == std::string_view::npos) return Err("missing ']' in host");
      host = a.substr(1, close - 1);
      std::string_view after = a.substr(close + 1);
      if (!after.empty()) {
        if (!after.starts_with(':')) {
          return Err(fmt::format("invalid port {} after host", errors::Quote(after)));
        }
        hasPort = true;
        port = after.substr(1);
      }
    } else if (size_t colon = a.rfind(':'); colon != std::string_view::npos) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
      hasPort = true;
    }
    if (hasPort && !AllDigits(port)) {
      return Err(
          fmt::format("invalid port {} after host", errors::Quote(std::string(":") += port)));
    }
    std::string_view bad;
    // Decoded after the port is split off, so "%3A" cannot start a port, and "fe80::1%25eth0"
    // becomes "fe80::1%eth0".
    if (!Unescape(host, false, u.Host, bad)) return BadEscape(bad);
    u.Port = port;
    return Error();
  }

  Error BadEscape(std::string_view bad) const {
    return Err(fmt::format("invalid URL escape {}", errors::Quote(bad)));
  }

  std::string_view text_;
};

}  // namespace

std::string Userinfo::String() const {
  std::string s = Escape(username, "");
  if (password) {
    s += ':';
    // A colon may stand unescaped here, since the reader splits at the first one; in the name
    // above it is escaped.
    s += Escape(*password, ":");
  }
  return s;
}

// An absent key and an empty value both give ""; Has tells them apart.
std::string Values::Get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return v;
  }
  return {};
}

bool Values::Has(std::string_view key) const {
  for (const auto& p : pairs_) {
    if (p.first == key) return true;
  }
  return false;
}

Values ParseQuery(std::string_view query) {
  Values out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Splits at the first "=", so "k=a=b" has the value "a=b". Splitting before decoding keeps %3D
    // and %26 as data.
    size_t eq = pair.find('=');
    std::string k, v;
    std::string_view bad;
    if (!Unescape(pair.substr(0, eq), true, k, bad)) continue;
    if (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), true, v, bad)) continue;
    out.pairs_.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

std::pair<URL, Error> Parse(std::string_view text) { return Parser(text).Run(); }

Values URL::Query() const { return ParseQuery(RawQuery); }

std::string URL::String() const {
  std::string s;
  if (!Scheme.empty()) {
    s += Scheme;
    s += ':';
  }
  if (!Opaque.empty()) {
    s += Opaque;
  } else {
    // A user part alone is enough to write "//", even with an empty name and host.
    bool authority = User.has_value() || !Host.empty() || !Port.empty();
    if (authority) {
      s += "//";
      if (User) {
        s += User->String();
        s += '@';
      }
      // A colon in the host marks it as one that needs brackets, or its last group would be read
      // as a port.
      if (Host.find(':') != std::string::npos) {
        s += '[';
        s += Escape(Host, ":");
        s += ']';
      } else {
        s += Escape(Host, "");
      }
      if (!Port.empty()) {
        s += ':';
        s += Port;
      }
      // Without this slash a path "p" would run into the host "h" and read back as host "hp".
      if (!Path.empty() && Path.front() != '/') s += '/';
    }
    s += Path;
  }
  if (!RawQuery.empty()) {
    s += '?';
    s += RawQuery;
  }
  if (!Fragment.empty()) {
    s += '#';
    s += Fragment;
  }
  return s;
}

}  // namespace state::common::url
