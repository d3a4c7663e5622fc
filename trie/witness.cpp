// Writing and reading whole witnesses.
#include "trie/witness.h"

#include <fmt/format.h>

#include <cstdio>

namespace state::trie {

Error WitnessHeader::WriteTo(OperatorMarshaller& m) const {
  // Set before the write so that the version byte is counted under structure.
  m.WithColumn(StatsColumn::kStructure);
  return m.Write(std::span<const uint8_t>(&Version, 1)).second;
}

namespace {

// One read of one byte; the end of input comes back as the reader's ErrEOF.
std::pair<uint8_t, Error> ReadOneByte(common::io::Reader& input) {
  uint8_t b = 0;
  auto [n, err] = input.Read(std::span<uint8_t>(&b, 1));
  if (err) return {0, err};
  // A read of nothing without an error must not pass for a zero byte.
  if (n == 0) return {0, ErrCouldNotReadByte};
  return {b, Error()};
}

template <class Op>
Error Load(std::vector<WitnessOperator>& ops, OperatorUnmarshaller& u) {
  // The operator is built in place at the end of ops and then read into, so a failed read leaves
  // it there half filled; NewWitnessFromReader then discards the whole witness.
  return std::get<Op>(ops.emplace_back(std::in_place_type<Op>)).LoadFrom(u);
}

}  // namespace

Error WitnessHeader::LoadFrom(common::io::Reader& input) {
  auto [v, err] = ReadOneByte(input);
  if (err) return err;
  if (v != WitnessVersion) {
    return common::errors::Errorf("unexpected witness version: expected {}, got {}",
                                  WitnessVersion, v);
  }
  // Set only after the check, so a failed load leaves Version as it was.
  Version = v;
  return Error();
}

Error WriteWitnesses(std::span<const Witness> ws, common::io::Writer& out) {
  static constexpr uint8_t kSeparator[] = {OpNewTrie};
  for (size_t i = 0; i < ws.size(); ++i) {
    // Separators stand between witnesses only: three witnesses get two, and the last one ends
    // without any.
    if (i > 0) {
      if (auto [n, err] = out.Write(kSeparator); err) return err;
    }
    if (auto [stats, err] = ws[i].WriteTo(out); err) return err;
  }
  return Error();
}

// One marshaller takes the header and the operators, so its stats cover both. On an error the
// stats come back empty, though earlier bytes may already be in out.
std::pair<BlockWitnessStats, Error> Witness::WriteTo(common::io::Writer& out) const {
  OperatorMarshaller m(out);
  if (Error err = Header.WriteTo(m)) return {BlockWitnessStats(), err};
  for (const WitnessOperator& op : Operators) {
    Error err = std::visit([&](const auto& o) { return o.WriteTo(m); }, op);
    if (err) return {BlockWitnessStats(), err};
  }
  return {m.GetStats(), Error()};
}

std::pair<Witness, Error> NewWitnessFromReader(common::io::Reader& input, bool trace) {
  Witness w;
  if (Error err = w.Header.LoadFrom(input)) return {Witness(), err};
  OperatorUnmarshaller u(input);
  for (;;) {
    auto [code, err] = u.ReadByte();
    if (err) {
      // Input may end only here, where an opcode would start. An end inside an operator's fields
      // comes back through lerr and fails the read.
      if (common::errors::Is(err, common::io::ErrEOF)) break;
      return {Witness(), err};
    }
    // Consumes the separator that WriteWitnesses puts in front of the next witness.
    if (code == OpNewTrie) break;
    Error lerr;
    switch (code) {
      case OpLeaf: lerr = Load<OperatorLeafValue>(w.Operators, u); break;
      case OpExtension: lerr = Load<OperatorExtension>(w.Operators, u); break;
      case OpBranch: lerr = Load<OperatorBranch>(w.Operators, u); break;
      case OpHash: lerr = Load<OperatorHash>(w.Operators, u); break;
      case OpCode: lerr = Load<OperatorCode>(w.Operators, u); break;
      case OpAccountLeaf: lerr = Load<OperatorLeafAccount>(w.Operators, u); break;
      case OpEmptyRoot: lerr = Load<OperatorEmptyRoot>(w.Operators, u); break;
      default:
        return {Witness(),
                common::errors::Errorf("unexpected opcode while reading witness: {:x}", code)};
    }
    if (lerr) return {Witness(), lerr};
    if (trace) {
      const WitnessOperator& op = w.Operators.back();
      fmt::print("read op {} -> {}\n", OperatorTypeName(op), OperatorFields(op, true));
    }
  }
  if (trace) std::fputs("end of read ***** \n", stdout);
  return {std::move(w), Error()};
}

}  // namespace state::trie
