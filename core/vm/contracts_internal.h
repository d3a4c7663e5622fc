// What the contract files share beyond the public header.
#pragma once

namespace state::core::vm::detail {

// Fetches the SHA-256 and RIPEMD-160 digests; Fatal when OpenSSL lacks one.
// Idempotent. Called during start-up only.
void fetchDigests();

}  // namespace state::core::vm::detail
