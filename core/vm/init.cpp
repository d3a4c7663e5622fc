/*
 * Runs the package's start-up steps in order, ending with the opcode names.
 */
#include "core/vm/init.h"

#include "core/vm/contracts.h"

namespace state::core::vm {

void initInstructionSets();
void initOpcodeNames();

void Init() {
  InitPrecompiledContracts();
  initInstructionSets();
  initOpcodeNames();
}

}  // namespace state::core::vm
