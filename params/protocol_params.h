// Protocol constants: the gas schedule and limits of the virtual machine, the
// state transition and the proof-of-work engine. Unsigned 64-bit unless the
// type says otherwise.
#pragma once

#include <cstdint>

namespace state::params {

// Denomination.
inline constexpr int64_t Wei = 1;

// Block limits.
inline constexpr uint64_t GasLimitBoundDivisor = 1024;  // bound of a gas-limit change per block
// At this floor GasLimitBoundDivisor gives 5000 / 1024 = 4 in integer division, and a block's
// change must stay below that.
inline constexpr uint64_t MinGasLimit = 5000;
inline constexpr uint64_t GenesisGasLimit = 4712388;
inline constexpr uint64_t MaximumExtraDataSize = 32;  // bytes of header extra data
inline constexpr uint64_t EpochDuration = 30000;      // blocks per proof-of-work epoch

// Transaction intrinsic gas.
inline constexpr uint64_t TxGas = 21000;
// Replaces TxGas for a creation rather than adding to it: 21000 + 32000, the latter equal to
// CreateGas.
inline constexpr uint64_t TxGasContractCreation = 53000;
inline constexpr uint64_t TxDataZeroGas = 4;
inline constexpr uint64_t TxDataNonZeroGasFrontier = 68;
// Replaces the Frontier price from Istanbul on: 100 non-zero bytes cost 1600 instead of 6800.
inline constexpr uint64_t TxDataNonZeroGasEIP2028 = 16;

// Memory, hashing, copying.
inline constexpr uint64_t MemoryGas = 3;
// Memory of w 32-byte words costs MemoryGas * w + w * w / QuadCoeffDiv in total: 1024 words cost
// 3072 + 2048 = 5120. An expansion pays the difference between the new and old totals.
inline constexpr uint64_t QuadCoeffDiv = 512;
inline constexpr uint64_t CopyGas = 3;
inline constexpr uint64_t Sha3Gas = 30;
// Charged per 32-byte word, rounded up: hashing 33 bytes costs 30 + 2 * 6 = 42.
inline constexpr uint64_t Sha3WordGas = 6;
inline constexpr uint64_t JumpdestGas = 1;
inline constexpr uint64_t TierStepGas = 0;

// Exponent.
inline constexpr uint64_t ExpGas = 10;
inline constexpr uint64_t ExpByteGas = 10;
inline constexpr uint64_t ExpByteFrontier = 10;
// Charged per significant byte of the exponent, so an exponent of 256, two bytes long, costs 10 +
// 2 * 50 = 110.
inline constexpr uint64_t ExpByteEIP158 = 50;

// Logs.
inline constexpr uint64_t LogGas = 375;
inline constexpr uint64_t LogTopicGas = 375;
inline constexpr uint64_t LogDataGas = 8;

// Creation and limits.
inline constexpr uint64_t CreateGas = 32000;
inline constexpr uint64_t Create2Gas = 32000;
inline constexpr uint64_t CreateDataGas = 200;
inline constexpr uint64_t CallCreateDepth = 1024;
inline constexpr uint64_t StackLimit = 1024;
// In bytes of deployed code. CreateDataGas is charged for each, so the largest contract pays 24576
// * 200 = 4915200 for its code.
inline constexpr int64_t MaxCodeSize = 24576;

// Calls.
inline constexpr uint64_t CallStipend = 2300;
// The callee receives CallStipend on top of the gas it is given, so a transfer costs 9000 - 2300 =
// 6700 net if the stipend goes unused.
inline constexpr uint64_t CallValueTransferGas = 9000;
inline constexpr uint64_t CallNewAccountGas = 25000;
inline constexpr uint64_t CallGasFrontier = 40;
inline constexpr uint64_t CallGasEIP150 = 700;

// Account access.
inline constexpr uint64_t BalanceGasFrontier = 20;
inline constexpr uint64_t BalanceGasEIP150 = 400;
inline constexpr uint64_t BalanceGasEIP1884 = 700;
inline constexpr uint64_t ExtcodeSizeGasFrontier = 20;
inline constexpr uint64_t ExtcodeSizeGasEIP150 = 700;
inline constexpr uint64_t ExtcodeCopyBaseFrontier = 20;
inline constexpr uint64_t ExtcodeCopyBaseEIP150 = 700;
inline constexpr uint64_t ExtcodeHashGasConstantinople = 400;
inline constexpr uint64_t ExtcodeHashGasEIP1884 = 700;

// Self-destruct.
inline constexpr uint64_t SelfdestructGasEIP150 = 5000;
inline constexpr uint64_t SelfdestructRefundGas = 24000;
inline constexpr uint64_t CreateBySelfdestructGas = 25000;

// Storage reads.
inline constexpr uint64_t SloadGas = 50;
inline constexpr uint64_t SloadGasFrontier = 50;
inline constexpr uint64_t SloadGasEIP150 = 200;
inline constexpr uint64_t SloadGasEIP1884 = 800;
inline constexpr uint64_t SloadGasEIP2200 = 800;

// Storage writes before net metering.
inline constexpr uint64_t SstoreSetGas = 20000;
inline constexpr uint64_t SstoreResetGas = 5000;
inline constexpr uint64_t SstoreClearGas = 5000;
inline constexpr uint64_t SstoreRefundGas = 15000;

// Storage writes, EIP-1283 net metering.
inline constexpr uint64_t NetSstoreNoopGas = 200;
inline constexpr uint64_t NetSstoreInitGas = 20000;
inline constexpr uint64_t NetSstoreCleanGas = 5000;
inline constexpr uint64_t NetSstoreDirtyGas = 200;
inline constexpr uint64_t NetSstoreClearRefund = 15000;
// Gives back the 5000 of the first write less the 200 of a dirty one, when a slot returns to its
// original non-zero value.
inline constexpr uint64_t NetSstoreResetRefund = 4800;
// The same for a slot that was originally zero: 20000 - 200.
inline constexpr uint64_t NetSstoreResetClearRefund = 19800;

// Storage writes, EIP-2200.
inline constexpr uint64_t SstoreSentryGasEIP2200 = 2300;
inline constexpr uint64_t SstoreNoopGasEIP2200 = 800;
inline constexpr uint64_t SstoreDirtyGasEIP2200 = 800;
inline constexpr uint64_t SstoreInitGasEIP2200 = 20000;
// The counterpart of NetSstoreResetClearRefund with a dirty write at 800 gas: 20000 - 800.
inline constexpr uint64_t SstoreInitRefundEIP2200 = 19200;
inline constexpr uint64_t SstoreCleanGasEIP2200 = 5000;
// 5000 - 800, so this depends on both SstoreCleanGasEIP2200 and SstoreDirtyGasEIP2200.
inline constexpr uint64_t SstoreCleanRefundEIP2200 = 4200;
inline constexpr uint64_t SstoreClearRefundEIP2200 = 15000;

// Precompiled contracts.
inline constexpr uint64_t EcrecoverGas = 3000;
inline constexpr uint64_t Sha256BaseGas = 60;
inline constexpr uint64_t Sha256PerWordGas = 12;
inline constexpr uint64_t Ripemd160BaseGas = 600;
inline constexpr uint64_t Ripemd160PerWordGas = 120;
inline constexpr uint64_t IdentityBaseGas = 15;
inline constexpr uint64_t IdentityPerWordGas = 3;
inline constexpr uint64_t ModExpQuadCoeffDiv = 20;
inline constexpr uint64_t Bn256AddGasByzantium = 500;
inline constexpr uint64_t Bn256AddGasIstanbul = 150;
inline constexpr uint64_t Bn256ScalarMulGasByzantium = 40000;
inline constexpr uint64_t Bn256ScalarMulGasIstanbul = 6000;
inline constexpr uint64_t Bn256PairingBaseGasByzantium = 100000;
inline constexpr uint64_t Bn256PairingBaseGasIstanbul = 45000;
inline constexpr uint64_t Bn256PairingPerPointGasByzantium = 80000;
// A point here is a pair of curve points, the unit of a pairing check: two pairs cost 45000 + 2 *
// 34000 = 113000, against 260000 at the Byzantium prices.
inline constexpr uint64_t Bn256PairingPerPointGasIstanbul = 34000;

// Header-chain and bloom sections.
inline constexpr uint64_t BloomBitsBlocks = 4096;
// Eight times BloomBitsBlocks: 8 * 4096 = 32768.
inline constexpr uint64_t BloomBitsBlocksClient = 32768;
inline constexpr int64_t BloomConfirms = 256;
inline constexpr int64_t CHTFrequency = 32768;
inline constexpr int64_t BloomTrieFrequency = 32768;
inline constexpr int64_t HelperTrieConfirmations = 2048;
inline constexpr int64_t HelperTrieProcessConfirmations = 256;
inline constexpr int64_t CheckpointFrequency = 32768;
inline constexpr int64_t CheckpointProcessConfirmations = 256;
inline constexpr int64_t ImmutabilityThreshold = 90000;

}  // namespace state::params
