// Pieces shared by the two formats, visible to tests. All functions are
// thread-safe: the column table is read under a shared lock and widened under
// an exclusive one; widths only grow.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "log/value.h"

namespace state::log {

inline constexpr int termMsgJust = 40;        // message column width
inline constexpr int termCtxMaxPadding = 40;  // widest value that still widens its column

// The text of one value. terminal: prefer TerminalString. Texts go through the
// quoting rule; nil is "nil"; times are "2026-12-24T21:30:05+0000" (unquoted).
std::string formatLogfmtValue(const LogValue& v, bool terminal);

// Quotes text that holds a character <= ' ', '=' or '"', escaping \\ \" \n \r \t;
// a text whose only special characters are backslashes is escaped, not quoted.
std::string escapeString(std::string_view s);

// Appends the pairs (alternating keys and values) to out: blank-separated,
// keys coloured when colour > 0, values padded to their key's column except the
// last, then "\n". A key that is not text is written as "LOG15_ERROR" with the
// offending key's text as its value (the pair's own value is not shown).
void logfmt(std::string& out, const std::vector<LogValue>& ctx, int colour, bool terminal);

// Appends one pair "key=value" (key coloured when colour > 0), widening the
// key's column and padding the value to it unless last.
void WritePair(std::string& out, std::string_view key, std::string_view value, bool last,
               int colour);

// Appends text, wrapped in the ANSI sequence of colour when colour > 0.
void AppendColoured(std::string& out, std::string_view text, int colour);

// Number of Unicode code points in UTF-8 text (bytes of malformed sequences
// count one each).
size_t CodePoints(std::string_view s);

// Test hooks: forget all column widths / the longest location seen.
void ResetFieldPadding();
void ResetLocationLength();

}  // namespace state::log
