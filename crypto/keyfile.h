// Private key files: 64 hex digits of the secret, no prefix, no line end,
// readable by the owner only.
#pragma once

#include <string>

#include "common/errors/error.h"
#include "crypto/keys.h"

namespace state::crypto {

// Reads the first 64 bytes of the file as hex digits (either case); anything
// after them is not read. Errors: the open or read failure; a file of fewer
// than 64 bytes gives rlp::ErrEOF when empty, else rlp::ErrUnexpectedEOF; a
// non-hex byte the decoder's error; then the errors of ToECDSA.
std::pair<PrivateKey, Error> LoadECDSA(const std::string& path);

// Writes D as 64 lower-case hex digits. The file ends with mode 0600 whether
// it is new or existed before (with any mode); an error of open, chmod,
// write or close is returned. A D wider than 256 bits gives
// ErrInvalidPrivateKey and leaves the file alone.
Error SaveECDSA(const std::string& path, const PrivateKey& key);

}  // namespace state::crypto
