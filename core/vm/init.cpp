#include "core/vm/init.h"

namespace state::core::vm {

void initInstructionSets();
void initOpcodeNames();

void Init() {
  initInstructionSets();
  initOpcodeNames();
}

}  // namespace state::core::vm
