// Start-up of the precompiled contracts.
#include "core/vm/contracts.h"
#include "core/vm/contracts_internal.h"

namespace state::core::vm {

void InitPrecompiledContracts() {
  detail::fetchDigests();
  for (const BigInt& (*c)() :
       {big1, big4, big8, big16, big32, big64, big96, big480, big1024, big3072, big199680}) {
    c();
  }
}

}  // namespace state::core::vm
