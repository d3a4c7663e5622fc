/*
 * Turns one key of an ascending sequence, seen beside its successor, into receiver operations.
 * CheckOrder first rejects bad neighbours and yields the length of their common prefix.
 * GenStructStep then emits the item at the key and loops upward, closing the open branches that
 * the successor no longer reaches and laying extensions over the gaps between them. The step
 * itself keeps nothing between calls but groups, so calls must come in key order with the same
 * list.
 */
#include "trie/gen_struct_step.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "common/bytes.h"
#include "common/errors/panic.h"
#include "trie/encoding.h"

namespace state::trie {

using common::errors::Errorf;

namespace {

std::string TypeNameOf(const GenStructStepData& d) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(d).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : typeid(d).name();
  // __cxa_demangle allocates its result with malloc, so it is freed here, after out has copied it;
  // free accepts the null of a failed call.
  std::free(name);
  return out;
}

// Prints one binary mask per depth for the trace: {2, 12} gives "[10 1100]".
std::string Groups(const std::vector<uint16_t>& groups) {
  std::string s = "[";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) s += ' ';
    s += fmt::format("{:b}", groups[i]);
  }
  return s + "]";
}

// Without this check a broken order would read past the end of curr. Gives
// the length of the common prefix in n.
Error CheckOrder(std::span<const uint8_t> curr, std::span<const uint8_t> succ, size_t& n) {
  n = 0;
  if (succ.empty()) return Error();
  n = prefixLen(curr, succ);
  // Equal keys end up here too, as does an empty curr with a successor.
  if (n == curr.size()) {
    return Errorf("key {} is a prefix of its successor {}", common::Bytes2Hex(curr),
                  common::Bytes2Hex(succ));
  }
  // The length test comes first because succ[n] exists only when succ is longer than the common
  // prefix.
  if (n == succ.size() || succ[n] < curr[n]) {
    return Errorf("keys out of order: {} before {}", common::Bytes2Hex(curr),
                  common::Bytes2Hex(succ));
  }
  return Error();
}

}  // namespace

Error GenStructStep(const HashOnlyFunc& hashOnly, std::span<const uint8_t> curr,
                    std::span<const uint8_t> succ, structInfoReceiver& e,
                    const GenStructStepData& data, std::vector<uint16_t>& groups, bool trace,
                    const BranchDoneFunc* branchDone) {
  size_t common = 0;
  if (Error err = CheckOrder(curr, succ, common); err) return err;
  bool buildExtensions = false;
  for (;;) {
    const bool precExists = !groups.empty();
    // The last index of groups is the depth of the deepest open branch. 0 can also mean that none
    // is open, which is why precExists is kept apart.
    const size_t precLen = precExists ? groups.size() - 1 : 0;
    // curr only ever shrinks to a prefix of itself.
    const size_t succLen = common < curr.size() ? common : curr.size();
    const size_t maxLen = precLen > succLen ? precLen : succLen;
    if (trace) {
      std::printf(
          "curr: %s, succ: %s, maxLen %zu, groups: %s, precLen: %zu, succLen: %zu, "
          "buildExtensions: %s\n",
          common::Bytes2Hex(curr).c_str(), common::Bytes2Hex(succ).c_str(), maxLen,
          Groups(groups).c_str(), precLen, succLen, buildExtensions ? "true" : "false");
    }
    // groups that do not belong to this key sequence (the previous key shared
    // more nibbles than curr has).
    if (maxLen >= curr.size()) {
      return Errorf("key {} is shorter than the open branch at depth {}", common::Bytes2Hex(curr),
                    maxLen);
    }
    const uint8_t extraDigit = curr[maxLen];
    // Depths skipped by the resize get a zero mask, meaning no branch there; the loop's end drops
    // such entries again.
    if (groups.size() <= maxLen) groups.resize(maxLen + 1, 0);
    // The terminator 16 has no bit in a 16-bit mask, so it is left out.
    if (extraDigit < 16) groups[maxLen] |= static_cast<uint16_t>(1u << extraDigit);

    // A branch at maxLen takes one digit of the key for itself. A lone key has no branch, so its
    // whole path goes to the leaf or extension.
    const size_t remainderStart = (!succ.empty() || precExists) ? maxLen + 1 : maxLen;
    const size_t remainderLen = curr.size() - remainderStart;
    const auto prefix = curr.first(maxLen);

    // The item is emitted in the first round only; later rounds deal with the branch just closed.
    if (!buildExtensions) {
      const auto kind = data.kind();
      if (kind == GenStructStepData::Kind::kHash) {
        const auto& h = static_cast<const GenStructStepHashData&>(data);
        if (Error err = e.hash(h.Hash); err) return err;
        // A hash carries no path of its own, so the remaining digits must become an extension over
        // it in this same round.
        buildExtensions = true;
      } else if (kind == GenStructStepData::Kind::kLeaf) {
        const auto& l = static_cast<const GenStructStepLeafData&>(data);
        if (l.Value == nullptr) common::errors::Fatal("GenStructStepLeafData without a value");
        const int len = static_cast<int>(remainderLen);
        Error err = hashOnly(prefix) ? e.leafHash(len, curr, *l.Value) : e.leaf(len, curr, *l.Value);
        if (err) return err;
      } else if (kind == GenStructStepData::Kind::kAccount) {
        const auto& a = static_cast<const GenStructStepAccountData&>(data);
        const int len = static_cast<int>(remainderLen);
        Error err = hashOnly(prefix) ? e.accountLeafHash(len, curr, a.StorageSize, a.Balance,
                                                         a.Nonce, a.Incarnation, a.FieldSet)
                                     : e.accountLeaf(len, curr, a.StorageSize, a.Balance, a.Nonce,
                                                     a.Incarnation, a.FieldSet);
        if (err) return err;
      } else {
        common::errors::Fatal("unknown data type: " + TypeNameOf(data));
      }
    }

    if (buildExtensions && remainderLen > 0) {
      const auto ext = curr.subspan(remainderStart);
      if (trace) std::printf("Extension %s\n", common::Bytes2Hex(ext).c_str());
      Error err = hashOnly(prefix) ? e.extensionHash(ext) : e.extension(ext);
      if (err) return err;
    }

    // The successor still hangs below the branch at maxLen, so that branch stays open. For keys 1
    // 2.. and 1 3.. the first call stops here with groups {0, 100}.
    if (precLen <= succLen && !succ.empty()) return Error();

    if (!succ.empty() || precExists) {
      Error err = hashOnly(prefix) ? e.branchHash(groups[maxLen]) : e.branch(groups[maxLen]);
      if (err) return err;
      if (branchDone != nullptr) {
        if (Error derr = (*branchDone)(prefix)) return derr;
      }
    }
    // Drops the closed branch, or the bit set above for a lone key, so that a finished trie leaves
    // groups empty.
    groups.resize(maxLen);
    if (precLen == 0) return Error();

    // Moves up to the closed branch. In the example the second key closes mask 1100 at depth 1,
    // curr becomes the single digit 1, and the next round emits it as an extension.
    curr = curr.first(precLen);
    while (!groups.empty() && groups.back() == 0) groups.pop_back();
    buildExtensions = true;
  }
}

}  // namespace state::trie
