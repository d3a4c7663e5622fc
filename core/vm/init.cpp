#include "core/vm/init.h"

#include "core/vm/contracts.h"

namespace state::core::vm {

void Init() { InitPrecompiledContracts(); }

}  // namespace state::core::vm
