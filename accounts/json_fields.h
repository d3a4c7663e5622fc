// Reading the JSON records of accounts and key files.
//
// Member names match without regard to letter case: a member is found under
// its exact name first, else under the first name equal to it when ASCII
// letters are compared without case ("Crypto" is read as "crypto"). Members
// nobody asks for are ignored, and JSON null counts as absent. Integers stay
// apart from floating-point numbers: a member read as an integer fails on
// 3.0 or 1e3.
//
// Every error names what was being read ("member \"version\" of the key
// file") and never shows a member's value, which may be secret.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::accounts {

using common::errors::Error;

// Parses text as one JSON value. A syntax error becomes "json: " and the
// parser's description (its position included, never the text); a number
// beyond a double "json: a number is beyond the range of a double".
std::pair<nlohmann::json, Error> ParseJSON(std::string_view text);
// ParseJSON of a record of which only one member is wanted: the members of a
// top-level object whose names differ from name (without regard to case)
// are checked and dropped while parsing, so the value holds at most the
// candidates for FindMember. Any other top-level value is kept whole.
std::pair<nlohmann::json, Error> ParseJSONMember(std::string_view text, std::string_view name);

// The JSON kind of v as a word for messages: "object", "array", "string",
// "number", "bool" or "null".
std::string_view KindName(const nlohmann::json& v);

// "json: <what> is <kind of got>, want <want>".
Error TypeError(std::string_view what, const nlohmann::json& got, std::string_view want);

// The member of object called name (see above), or nullptr when there is none.
// REQUIRES: object.is_object().
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name);

// Readers of one member of object, which names the enclosing record in
// messages ("the key file"). An absent or null member leaves out as it was
// and is no error; a member of another kind is a TypeError.
// REQUIRES: object.is_object().
Error ReadStringMember(const nlohmann::json& object, std::string_view name,
                       std::string_view record, std::string& out);
// An integer (no fraction, no exponent) that fits 64 signed bits.
Error ReadIntMember(const nlohmann::json& object, std::string_view name, std::string_view record,
                    int64_t& out);
// An object: out points into object, or is nullptr when the member is absent.
Error ReadObjectMember(const nlohmann::json& object, std::string_view name,
                       std::string_view record, const nlohmann::json*& out);

// Text as a JSON string; invalid UTF-8 becomes U+FFFD.
std::string JSONString(std::string_view text);

// Parses input, which must be one JSON string, and gives its text. what names
// the value in messages.
std::pair<std::string, Error> ReadJSONString(std::string_view input, std::string_view what);

}  // namespace state::accounts
