// The calling thread's call stack: its return addresses and their names.
//
// Names come from the executable's dynamic symbol table (the build links with
// -rdynamic), demangled; functions with internal linkage have none. Used by
// the fatal-error backtrace, the log's stack dump and the debug helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace state::common::errors {

// Up to max return addresses of the calling thread, innermost first, with
// the skip innermost frames of the caller's own left out (0 starts with the
// function that calls StackFrames).
std::vector<void*> StackFrames(size_t skip, size_t max);

// One line per frame as the C library writes it ("binary(symbol+0x1f)
// [0x...]"), with the symbol demangled where it can be.
std::vector<std::string> SymbolLines(const std::vector<void*>& frames);

// A "binary(mangled+0x1f) [0x...]" line with the symbol demangled; the line
// as it is when it holds no symbol or one that does not demangle.
std::string DemangledSymbolLine(std::string_view line);

// The demangled name of the function holding pc; empty when unknown.
std::string FunctionName(void* pc);

}  // namespace state::common::errors
