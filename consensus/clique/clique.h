// The proof-of-authority engine's fixed values. The tool runs no such engine:
// only the values it makes at start-up exist.
#pragma once

#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"

namespace state::consensus::clique {

using common::errors::FixedError;

inline constexpr FixedError errUnknownBlock{"unknown block"};
inline constexpr FixedError errInvalidCheckpointBeneficiary{
    "beneficiary in checkpoint block non-zero"};
inline constexpr FixedError errInvalidVote{"vote nonce not 0x00..0 or 0xff..f"};
inline constexpr FixedError errInvalidCheckpointVote{"vote nonce in checkpoint block non-zero"};
inline constexpr FixedError errMissingVanity{"extra-data 32 byte vanity prefix missing"};
inline constexpr FixedError errMissingSignature{"extra-data 65 byte signature suffix missing"};
inline constexpr FixedError errExtraSigners{"non-checkpoint block contains extra signer list"};
inline constexpr FixedError errInvalidCheckpointSigners{"invalid signer list on checkpoint block"};
inline constexpr FixedError errMismatchingCheckpointSigners{
    "mismatching signer list on checkpoint block"};
inline constexpr FixedError errInvalidMixDigest{"non-zero mix digest"};
inline constexpr FixedError errInvalidUncleHash{"non empty uncle hash"};
inline constexpr FixedError errInvalidDifficulty{"invalid difficulty"};
inline constexpr FixedError errWrongDifficulty{"wrong difficulty"};
inline constexpr FixedError ErrInvalidTimestamp{"invalid timestamp"};
inline constexpr FixedError errInvalidVotingChain{"invalid voting chain"};
inline constexpr FixedError errUnauthorizedSigner{"unauthorized signer"};
inline constexpr FixedError errRecentlySigned{"recently signed"};

// The nonce of a vote to add a signer (8 bytes 0xff) and to drop one (8 zero
// bytes).
// REQUIRES (all five): Init has run.
const std::vector<uint8_t>& nonceAuthVote();
const std::vector<uint8_t>& nonceDropVote();
// The uncle hash of every block: that of no uncles.
const common::Hash& uncleHash();
// The difficulty of a block signed in turn (2) and out of turn (1).
const common::math::BigInt& diffInTurn();
const common::math::BigInt& diffNoTurn();

// Start-up: makes the five values above in their order, once.
void Init();

}  // namespace state::consensus::clique
