#pragma once

namespace state::core::vm {

// Builds the machine's read-only tables once, before any thread runs it: the
// seven instruction sets, Frontier first, and the opcode names.
void Init();

}  // namespace state::core::vm
