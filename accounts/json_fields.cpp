// Member lookup without regard to letter case, and typed member readers.
#include "accounts/json_fields.h"

#include <fmt/format.h>

#include <limits>

namespace state::accounts {

namespace {

using common::errors::Errorf;

// Lengths are compared first, so one index serves both views. Only A to Z are shifted, by 32 ('C',
// 0x43, becomes 'c', 0x63); every other byte, including those of multi-byte UTF-8 characters, must
// match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

std::string MemberOf(std::string_view name, std::string_view record) {
  return fmt::format("member \"{}\" of {}", name, record);
}

// The member, or nullptr for an absent or null one.
const nlohmann::json* Present(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* v = FindMember(object, name);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::pair<nlohmann::json, Error> Parse(std::string_view text,
                                       const nlohmann::json::parser_callback_t& keep) {
  try {
    return {nlohmann::json::parse(text, keep), {}};
  } catch (const nlohmann::json::parse_error& e) {
    // The library's text starts with its own bracketed identifier, and may
    // end with the token it was reading, which can be a secret.
    std::string_view what = e.what();
    if (size_t close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    if (size_t read = what.find("; last read:"); read != std::string_view::npos) what = what.substr(0, read);
    return {nlohmann::json(), Errorf("json: {}", what)};
  } catch (const nlohmann::json::out_of_range&) {
    // The library's own text for this exception quotes the number it could not store, so a fixed
    // message takes its place.
    return {nlohmann::json(), Errorf("json: a number is beyond the range of a double")};
  }
}

}  // namespace

std::pair<nlohmann::json, Error> ParseJSON(std::string_view text) { return Parse(text, nullptr); }

std::pair<nlohmann::json, Error> ParseJSONMember(std::string_view text, std::string_view name) {
  return Parse(text, [name](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Names in the outermost object arrive at depth 1, and returning false there drops the member
    // with its value. In [{"id":1}] the name arrives at depth 2 and stays. The event test has to
    // come first: for other events parsed need not be a string, and get_ref would throw.
    return event != nlohmann::json::parse_event_t::key || depth != 1 ||
           EqualFoldASCII(parsed.get_ref<const std::string&>(), name);
  });
}

std::string_view KindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::boolean:
      return "a bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "an integer";
    case nlohmann::json::value_t::number_float:
      return "a floating-point number";
    default:
      return "null";
  }
}

Error TypeError(std::string_view what, const nlohmann::json& got, std::string_view want) {
  return Errorf("json: {} is {}, want {}", what, KindName(got), want);
}

// The exact lookup has to run first: the loop walks the names in byte order, where capitals sort
// before small letters, so for {"Crypto":"b","crypto":"a"} it would stop at "Crypto". The pointer
// returned is into object and lasts no longer than that member.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name) {
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldASCII(it.key(), name)) return &*it;
  }
  return nullptr;
}

Error ReadStringMember(const nlohmann::json& object, std::string_view name,
                       std::string_view record, std::string& out) {
  const nlohmann::json* v = Present(object, name);
  if (v == nullptr) return {};
  if (!v->is_string()) return TypeError(MemberOf(name, record), *v, "a string");
  out = v->get_ref<const std::string&>();
  return {};
}

Error ReadIntMember(const nlohmann::json& object, std::string_view name, std::string_view record,
                    int64_t& out) {
  const nlohmann::json* v = Present(object, name);
  if (v == nullptr) return {};
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too, so this branch must come first: read as signed, 9223372036854775808 would not fit. An
  // integer too large even for 64 unsigned bits was parsed as a double and ends in the TypeError
  // below.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Errorf("json: {} is an integer above {}", MemberOf(name, record),
                    std::numeric_limits<int64_t>::max());
    }
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  if (!v->is_number_integer()) return TypeError(MemberOf(name, record), *v, "an integer");
  out = v->get<int64_t>();
  return {};
}

Error ReadObjectMember(const nlohmann::json& object, std::string_view name,
                       std::string_view record, const nlohmann::json*& out) {
  const nlohmann::json* v = Present(object, name);
  if (v == nullptr) {
    // Unlike the string and integer readers, this one clears out for an absent member, so a
    // pointer left from an earlier read cannot be taken for this one. On a TypeError out stays as
    // it was.
    out = nullptr;
    return {};
  }
  if (!v->is_object()) return TypeError(MemberOf(name, record), *v, "an object");
  out = v;
  return {};
}

std::string JSONString(std::string_view text) {
  // The false keeps valid non-ASCII characters unescaped. The replace handler is needed because
  // the default one throws on invalid UTF-8.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::pair<std::string, Error> ReadJSONString(std::string_view input, std::string_view what) {
  auto [v, err] = ParseJSON(input);
  if (err) return {std::string(), err};
  if (!v.is_string()) return {std::string(), TypeError(what, v, "a string")};
  return {v.get<std::string>(), {}};
}

}  // namespace state::accounts
