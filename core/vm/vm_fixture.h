// Test support: one case of the VMTests fixtures (library core_vm_fixture,
// shared by the VMTests test and the conformance runner; never linked into
// the tool). The case runs as a call from exec.caller to exec.address over
// an intra-block state holding "pre", under Homestead rules without
// EIP-150. Value transfers move nothing and BLOCKHASH of n is the
// Keccak-256 of n's decimal text.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace state::core::vm {

// Empty when the case gives its expected gas, output, logs and post state
// (or halts exceptionally where it has no "post"); else the first
// difference. Malformed fields throw nlohmann::json exceptions.
std::string CheckVMTest(const nlohmann::json& testCase);

}  // namespace state::core::vm
