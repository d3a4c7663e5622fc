// Start-up work of the virtual machine package.
#pragma once

namespace state::core::vm {

// Makes everything the package reads afterwards without a lock: the
// precompiled contracts' digests and integers, the seven instruction sets
// (Frontier first) and the opcode names. Idempotent; called once at
// start-up, before any machine exists.
void Init();

}  // namespace state::core::vm
