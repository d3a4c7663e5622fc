// Start-up work of the virtual machine package.
#pragma once

namespace state::core::vm {

// Builds the machine's read-only tables once, before any thread runs it: the
// digests of the precompiled contracts, the seven instruction sets, Frontier
// first, and the opcode names. Idempotent.
void Init();

}  // namespace state::core::vm
