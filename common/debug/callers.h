// Names of the functions on the calling thread's stack.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace state::common::debug {

// The demangled names of up to show functions on the calling thread's stack,
// starting with the function that calls Callers; frames whose function has
// no name in the executable's symbol table (internal linkage, stripped code)
// are skipped. show 0 gives an empty list.
std::vector<std::string> Callers(size_t show);

// The same names as one text for a log record: in brackets, separated by
// blanks, starting with the function that calls CallersList.
std::string CallersList(size_t show);

}  // namespace state::common::debug
