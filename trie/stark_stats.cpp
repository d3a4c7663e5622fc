/*
 * Replays a witness as a stack machine that tracks sizes instead of hashes. Leaves, hashes, code
 * and empty roots push an entry; extensions, branches and account leaves use entries, record the
 * length of their encoding through count, and leave 32 on top. Children must therefore come before
 * the parent that consumes them. StarkStats drives the builder and prints the histogram only after
 * the last operator has succeeded.
 */
#include "trie/stark_stats.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cstdio>
#include <type_traits>
#include <variant>

#include "core/types/accounts/account.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/rlphacks/prefix.h"

namespace state::trie {

using common::errors::Errorf;

namespace {

// Bytes of a key of nibbles in an encoding: the compact form, behind a string
// prefix unless it is a single byte.
int KeyBytes(std::span<const uint8_t> key) {
  const size_t n = key.size();
  // The compact form packs two nibbles per byte and always has a leading flag byte, which also
  // holds the odd nibble. The terminator is not packed. 64 nibbles and a terminator give 33 bytes,
  // 34 with the prefix; a single byte stays below 0x80 and needs none.
  const size_t c = n > 0 && key[n - 1] == kTerminator ? (n - 1) / 2 + 1 : n / 2 + 1;
  return static_cast<int>(c >= 2 ? c + 1 : c);
}

int ListLen(int payload) {
  uint8_t prefix[4];
  // Only the returned prefix length matters; the bytes in prefix are thrown away.
  return static_cast<int>(rlphacks::GenerateStructLen(prefix, static_cast<size_t>(payload))) +
         payload;
}

int ValuePrefix(size_t v) {
  if (v <= 1) return 0;
  if (v <= 55) return 1;
  if (v <= 255) return 2;
  if (v <= 65535) return 3;
  return 4;
}

Error Underflow(const char* op, size_t have, size_t need) {
  return Errorf("{}: {} entries on the stack, {} needed", op, have, need);
}

std::span<const uint8_t> Tail(std::span<const uint8_t> keyHex, int length) {
  // Clamped because span::last requires a count no larger than the span: a negative length gives
  // an empty key, one that is too large gives the whole key.
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  return keyHex.last(n < keyHex.size() ? n : keyHex.size());
}

}  // namespace

void StarkStatsBuilder::count(int inputLength) {
  ++keccakCounter;
  // A length seen for the first time starts at zero, so the map's values add up to keccakCounter.
  ++perInputSize[inputLength];
}

Error StarkStatsBuilder::leaf(int length, std::span<const uint8_t> keyHex,
                              const rlphacks::RlpSerializable& value) {
  const int len = ListLen(KeyBytes(Tail(keyHex, length)) + static_cast<int>(value.DoubleRLPLen()));
  // A leaf of up to 32 bytes keeps its own length and a longer one shrinks to a hash. Neither is
  // passed to count.
  sizeStack.push_back(len <= 32 ? len : 32);
  return Error();
}

Error StarkStatsBuilder::extension(std::span<const uint8_t> key) {
  if (sizeStack.empty()) return Underflow("extension", 0, 1);
  // The child reference is a 32-byte hash behind its one-byte string prefix.
  count(ListLen(KeyBytes(key) + 33));
  sizeStack.back() = 32;
  return Error();
}

Error StarkStatsBuilder::branch(uint16_t set) {
  const size_t digits = static_cast<size_t>(__builtin_popcount(set));
  // Must precede the loop: the subtraction there is unsigned and would wrap on a short stack.
  if (sizeStack.size() < digits) return Underflow("branch", sizeStack.size(), digits);
  int payload = 17;
  // The children are the top entries, one per set bit. Two hashes give 17 + 32 + 32 = 81, counted
  // as 83 with the list prefix.
  for (size_t i = sizeStack.size() - digits; i < sizeStack.size(); ++i) payload += sizeStack[i];
  count(ListLen(payload));
  sizeStack.resize(sizeStack.size() - digits);
  sizeStack.push_back(32);
  return Error();
}

Error StarkStatsBuilder::accountLeaf(int length, std::span<const uint8_t> keyHex, uint64_t,
                                     const BigInt& balance, uint64_t nonce, uint64_t,
                                     uint32_t fieldSet) {
  const size_t consumed = ((fieldSet & AccountFieldRootOnly) ? 1 : 0) +
                          ((fieldSet & AccountFieldCodeHashOnly) ? 1 : 0);
  // Checked before anything changes, so a failed call leaves the stack and the counts as they
  // were.
  if (sizeStack.size() < consumed) return Underflow("accountLeaf", sizeStack.size(), consumed);
  core::types::accounts::Account acc;
  acc.Initialised = true;
  acc.Nonce = nonce;
  // Besides the nonce, only the balance is filled in, by magnitude. Zero for both encodes to 70
  // bytes; with a 2-byte prefix and a one-nibble key that makes 73, counted as 75.
  acc.Balance = balance.Sign() < 0 ? balance.Abs() : balance;
  const size_t v = acc.EncodingLengthForHashing();
  const int payload =
      static_cast<int>(v) + ValuePrefix(v) + KeyBytes(Tail(keyHex, length));
  count(ListLen(payload));
  sizeStack.resize(sizeStack.size() - consumed);
  sizeStack.push_back(32);
  return Error();
}

void StarkStatsBuilder::WriteHistogram(std::ostream& out) const {
  fmt::print(out, "{}\n", keccakCounter);
  for (const auto& [len, n] : perInputSize) fmt::print(out, "{} {}\n", len, n);
}

Error StarkStats(const Witness& w, std::ostream& out, bool trace) {
  StarkStatsBuilder b = NewStarkStatsBuilder();
  auto say = [&](const char* word) {
    if (trace) std::fputs(word, stdout);
  };
  // The operator kinds are a closed set, so every operator has a step here.
  for (const WitnessOperator& op : w.Operators) {
    Error err = std::visit(
        [&](const auto& o) -> Error {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, OperatorHash>) {
            say("HASH ");
            return b.hash(o.Hash);
          } else if constexpr (std::is_same_v<T, OperatorLeafValue>) {
            say("LEAF ");
            // An absent value is measured as an empty one. The value object only views its bytes,
            // so kNone has to outlive the call to leaf.
            static const std::vector<uint8_t> kNone;
            rlphacks::RlpSerializableBytes value(o.Value ? *o.Value : kNone);
            return b.leaf(static_cast<int>(o.Key.size()), o.Key, value);
          } else if constexpr (std::is_same_v<T, OperatorExtension>) {
            say("EXTENSION ");
            return b.extension(o.Key);
          } else if constexpr (std::is_same_v<T, OperatorLeafAccount>) {
            if (trace) {
              std::printf("ACCOUNTLEAF(code=%s storage=%s) ", o.HasCode ? "true" : "false",
                          o.HasStorage ? "true" : "false");
            }
            // The contract set, which consumes two entries, needs both flags; with one or neither
            // the account consumes nothing.
            const uint32_t fieldSet = o.HasCode && o.HasStorage ? AccountFieldSetContract
                                                                : AccountFieldSetNotContract;
            return b.accountLeaf(static_cast<int>(o.Key.size()), o.Key, 0, o.Balance.Abs(),
                                 o.Nonce, 0, fieldSet);
          } else if constexpr (std::is_same_v<T, OperatorBranch>) {
            say("BRANCH ");
            return b.branch(static_cast<uint16_t>(o.Mask));
          } else if constexpr (std::is_same_v<T, OperatorEmptyRoot>) {
            say("EMPTYROOT ");
            b.emptyRoot();
            return Error();
          } else {
            // An operator kind without a branch above fails to compile here instead of being
            // counted as code.
            static_assert(std::is_same_v<T, OperatorCode>);
            say("CODE ");
            b.code(o.Code);
            return Error();
          }
        },
        op);
    if (err) return err;
  }
  say("\n");
  b.WriteHistogram(out);
  return Error();
}

}  // namespace state::trie
