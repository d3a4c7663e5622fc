// Text dumps of tries into files of the working directory, for comparing a
// wrong state with a right one after the fact.
#pragma once

#include <functional>
#include <string>

#include "common/io/io.h"

namespace state::core::state {

// Creates or empties name (mode 0666 before the umask) and has print write
// into it. A dump is best effort: false, with nothing written, when the file
// does not open; after a failed write the rest of the dump is dropped (the
// trie's printer would end the process on a writer error, and a lost dump
// must never cost the run).
bool WriteDumpFile(const std::string& name, const std::function<void(common::io::Writer&)>& print);

}  // namespace state::core::state
