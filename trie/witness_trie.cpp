#include "trie/witness_trie.h"

#include <fmt/format.h>

#include <cstdio>

#include "trie/constants.h"
#include "trie/hashbuilder.h"

namespace state::trie {

namespace {

// Runs one operator on the builder.
class Runner {
 public:
  Runner(HashBuilder& hb, bool trace) : hb_(hb), trace_(trace) {}

  Error operator()(const OperatorLeafValue& op) {
    Word("LEAF ");
    std::span<const uint8_t> v = op.Value ? std::span<const uint8_t>(*op.Value)
                                          : std::span<const uint8_t>();
    return hb_.leaf(static_cast<int>(op.Key.size()), op.Key, rlphacks::RlpSerializableBytes(v));
  }
  Error operator()(const OperatorExtension& op) {
    Word("EXTENSION ");
    return hb_.extension(op.Key);
  }
  Error operator()(const OperatorBranch& op) {
    Word("BRANCH ");
    // Bit 16 (a value-slot child) has no place in a hash builder's branch.
    const uint16_t set = static_cast<uint16_t>(op.Mask & 0xFFFF);
    if (Error err = NoCodeOnTop(static_cast<size_t>(__builtin_popcount(set)), "branch")) return err;
    return hb_.branch(set);
  }
  Error operator()(const OperatorHash& op) {
    Word("HASH ");
    return hb_.hash(op.Hash);
  }
  Error operator()(const OperatorCode& op) {
    Word("CODE ");
    return hb_.code(op.Code);
  }
  Error operator()(const OperatorLeafAccount& op) {
    if (trace_) std::fputs(fmt::format("ACCOUNTLEAF(code={} storage={}) ", op.HasCode,
                                       op.HasStorage).c_str(), stdout);
    const uint32_t fieldSet = op.HasCode && op.HasStorage ? AccountFieldSetContract
                                                          : AccountFieldSetNotContract;
    if (fieldSet == AccountFieldSetContract) {
      if (Error err = NoCodeOnTop(1, "account storage")) return err;
    }
    return hb_.accountLeaf(static_cast<int>(op.Key.size()), op.Key, 0, op.Balance, op.Nonce, 0,
                           fieldSet);
  }
  Error operator()(const OperatorEmptyRoot&) {
    Word("EMPTYROOT ");
    return hb_.emptyRoot();
  }

 private:
  void Word(const char* w) {
    if (trace_) std::fputs(w, stdout);
  }

  // Code belongs only below an account: a codeNode in a branch, as a storage
  // root or as the root would stop the process at the trie's first read.
  // Too few entries are left for the builder to report.
  Error NoCodeOnTop(size_t n, const char* where) const {
    const auto& stack = hb_.nodeStack;
    for (size_t i = 0; i < n && i < stack.size(); ++i) {
      if (As<codeNode>(stack[stack.size() - 1 - i].get()) != nullptr)
        return common::errors::Errorf("code entry in place of a trie node: {}", where);
    }
    return Error();
  }

  HashBuilder& hb_;
  bool trace_;
};

std::unique_ptr<Trie> EmptyTrie(bool isBinary) {
  std::unique_ptr<Trie> t = Trie::New(EmptyRoot);
  t->binary = isBinary;
  return t;
}

}  // namespace

std::pair<std::unique_ptr<Trie>, Error> BuildTrieFromWitness(const Witness& w, bool isBinary,
                                                             bool trace) {
  HashBuilder hb(false);
  Runner run(hb, trace);
  for (const WitnessOperator& op : w.Operators) {
    if (Error err = std::visit(run, op)) {
      if (trace) std::fputc('\n', stdout);
      return {nullptr, err};
    }
  }
  if (trace) std::fputc('\n', stdout);
  if (!hb.hasRoot()) return {EmptyTrie(isBinary), Error()};
  // A well-formed witness leaves its root alone; anything more is damage
  // that would otherwise pass as the trie of its top entry.
  if (hb.nodeStack.size() > 1) {
    return {nullptr,
            common::errors::Errorf("witness leaves {} entries on the stack", hb.nodeStack.size())};
  }
  if (As<codeNode>(hb.nodeStack.back().get()) != nullptr) {
    return {nullptr, common::errors::New("code entry in place of a trie node: root")};
  }
  std::unique_ptr<Trie> t = Trie::New(hb.rootHash());
  t->binary = isBinary;
  auto [root, err] = hb.root();
  if (err) return {nullptr, err};
  // A bare hash keeps the hashNode root that New made of it.
  if (root) t->root = std::move(root);
  return {std::move(t), Error()};
}

}  // namespace state::trie
