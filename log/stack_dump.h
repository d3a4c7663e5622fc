// A text dump of the calling thread's stack and of the process's threads.
#pragma once

#include <cstddef>
#include <string>

namespace state::log {

// The current thread's frames (demangled where possible), then one line per
// thread of the process (id, name, state) from /proc/self/task. C++ can walk
// only the calling thread's stack. The result is cut at limit bytes.
std::string StackDump(size_t limit);

}  // namespace state::log
