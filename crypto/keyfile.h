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

// Writes D as 64 lower-case hex digits into a new file of mode 0600 in the
// same folder ("<path>.tmp-" and six characters), syncs it and renames it over
// path, then syncs the folder: the saved file has mode 0600 and an owner of
// the caller whatever the old one had. An error before the rename (create,
// chmod, write, sync, close, rename) leaves path as it was and removes the
// new file; an error syncing the folder comes after path holds the new key.
// A D wider than 256 bits gives ErrInvalidPrivateKey and leaves the file
// alone.
Error SaveECDSA(const std::string& path, const PrivateKey& key);

}  // namespace state::crypto
