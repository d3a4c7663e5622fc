// The machine's fixed failures. Callers compare them by identity (err ==
// ErrOutOfGas), never by text.
#pragma once

#include "common/errors/error.h"

namespace state::core::vm {

using common::errors::Error;
using common::errors::FixedError;

// RunPrecompiledContract gives this when the frame's gas is below the contract's price, and the
// frame's gas then stays as it was. Being inline, the constant is a single object shared by the
// translation units that include it, which comparison by identity relies on.
inline constexpr FixedError ErrOutOfGas{"out of gas"};
inline constexpr FixedError ErrCodeStoreOutOfGas{"contract creation code storage out of gas"};
inline constexpr FixedError ErrDepth{"max call depth exceeded"};
inline constexpr FixedError ErrTraceLimitReached{"the number of logs reached the specified limit"};
inline constexpr FixedError ErrInsufficientBalance{"insufficient balance for transfer"};
inline constexpr FixedError ErrContractAddressCollision{"contract address collision"};
// EVM::run returns this, with empty output, when none of the registered interpreters accepts the
// frame's code.
inline constexpr FixedError ErrNoCompatibleInterpreter{"no compatible interpreter"};
inline constexpr FixedError errWriteProtection{"evm: write protection"};
inline constexpr FixedError errReturnDataOutOfBounds{"evm: return data out of bounds"};
inline constexpr FixedError errExecutionReverted{"evm: execution reverted"};
inline constexpr FixedError errMaxCodeSizeExceeded{"evm: max code size exceeded"};
inline constexpr FixedError errInvalidJump{"evm: invalid jump destination"};
inline constexpr FixedError errGasUintOverflow{"gas uint64 overflow"};

}  // namespace state::core::vm
