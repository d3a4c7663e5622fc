#include "core/vm/state_adapter.h"

namespace state::core::vm {

std::vector<uint8_t> IntraBlockStateAdapter::GetCode(const Address& addr) {
  core::state::CodePtr code = s_->GetCode(addr);
  if (!code) return {};
  return {code->begin(), code->end()};
}

}  // namespace state::core::vm
