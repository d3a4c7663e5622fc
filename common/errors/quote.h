// Quoting of untrusted text for error messages: the input in double quotes
// with every byte that could disturb a terminal or a log line escaped.
#pragma once

#include <string>
#include <string_view>

namespace state::common::errors {

// s in double quotes. '"' and '\' get a backslash; \a \b \f \n \r \t \v use
// their short escapes; other control bytes and bytes that are not valid UTF-8
// become \xNN; non-printing characters (C1 controls, format characters,
// separators other than the ASCII space, private-use and noncharacters) become
// \uNNNN or \UNNNNNNNN; all other characters are kept as they are.
std::string Quote(std::string_view s);

// Decodes one UTF-8 character at the front of s into r. Returns its length,
// or 0 when the bytes are not a valid, shortest-form encoding of a scalar
// value (surrogates and values above U+10FFFF included) or s is empty.
size_t DecodeRune(std::string_view s, char32_t& r);

}  // namespace state::common::errors
