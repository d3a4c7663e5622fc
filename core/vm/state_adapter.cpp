/*
 * Passes the code lookup to the wrapped state and returns its reference unchanged.
 */
#include "core/vm/state_adapter.h"

namespace state::core::vm {

CodeRef IntraBlockStateAdapter::GetCode(const Address& addr) { return s_->GetCode(addr); }

}  // namespace state::core::vm
