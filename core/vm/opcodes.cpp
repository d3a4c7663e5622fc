/*
 * Translates between opcode bytes and their names. Both directions read one table, built by
 * MakeNames when names is first called; initOpcodeNames triggers that ahead of time. A byte
 * indexes an array of 256 pointers, and a name is searched in a map.
 */
#include "core/vm/opcodes.h"

#include <fmt/format.h>

#include <array>
#include <map>

namespace state::core::vm {

namespace {

// A null entry in byOp means the byte has no name. The keys of byName are views, so the characters
// they point to must outlive the map.
struct Names {
  std::array<const char*, 256> byOp{};
  std::map<std::string_view, OpCode> byName;
};

Names MakeNames() {
  static constexpr struct {
    OpCode op;
    const char* name;
  } kFixed[] = {
      {0x00, "STOP"},         {0x01, "ADD"},          {0x02, "MUL"},
      {0x03, "SUB"},          {0x04, "DIV"},          {0x05, "SDIV"},
      {0x06, "MOD"},          {0x07, "SMOD"},         {0x08, "ADDMOD"},
      {0x09, "MULMOD"},       {0x0a, "EXP"},          {0x0b, "SIGNEXTEND"},
      {0x10, "LT"},           {0x11, "GT"},           {0x12, "SLT"},
      {0x13, "SGT"},          {0x14, "EQ"},           {0x15, "ISZERO"},
      {0x16, "AND"},          {0x17, "OR"},           {0x18, "XOR"},
      {0x19, "NOT"},          {0x1a, "BYTE"},         {0x1b, "SHL"},
      {0x1c, "SHR"},          {0x1d, "SAR"},          {0x20, "SHA3"},
      {0x30, "ADDRESS"},      {0x31, "BALANCE"},      {0x32, "ORIGIN"},
      {0x33, "CALLER"},       {0x34, "CALLVALUE"},    {0x35, "CALLDATALOAD"},
      {0x36, "CALLDATASIZE"}, {0x37, "CALLDATACOPY"}, {0x38, "CODESIZE"},
      {0x39, "CODECOPY"},     {0x3a, "GASPRICE"},     {0x3b, "EXTCODESIZE"},
      {0x3c, "EXTCODECOPY"},  {0x3d, "RETURNDATASIZE"}, {0x3e, "RETURNDATACOPY"},
      {0x3f, "EXTCODEHASH"},  {0x40, "BLOCKHASH"},    {0x41, "COINBASE"},
      {0x42, "TIMESTAMP"},    {0x43, "NUMBER"},       {0x44, "DIFFICULTY"},
      {0x45, "GASLIMIT"},     {0x46, "CHAINID"},      {0x47, "SELFBALANCE"},
      {0x50, "POP"},          {0x51, "MLOAD"},        {0x52, "MSTORE"},
      {0x53, "MSTORE8"},      {0x54, "SLOAD"},        {0x55, "SSTORE"},
      {0x56, "JUMP"},         {0x57, "JUMPI"},        {0x58, "PC"},
      {0x59, "MSIZE"},        {0x5a, "GAS"},          {0x5b, "JUMPDEST"},
      {0xf0, "CREATE"},       {0xf1, "CALL"},         {0xf2, "CALLCODE"},
      {0xf3, "RETURN"},       {0xf4, "DELEGATECALL"}, {0xf5, "CREATE2"},
      {0xfa, "STATICCALL"},   {0xfd, "REVERT"},       {0xff, "SELFDESTRUCT"},
  };
  // 69 slots, one for each generated name. The array is static because the tables keep pointers
  // into its strings, and its size is fixed because relocating a short string would move its
  // characters.
  static std::array<std::string, 16 + 16 + 32 + 5> numbered;
  Names n;
  for (const auto& f : kFixed) n.byOp[f.op] = f.name;
  size_t k = 0;
  auto add = [&](OpCode op, std::string name) {
    numbered[k] = std::move(name);
    n.byOp[op] = numbered[k++].c_str();
  };
  // The last pass gives 0x60 + 32 - 1 = 0x7f, PUSH32.
  for (int i = 1; i <= 32; ++i) add(static_cast<OpCode>(PUSH1 + i - 1), fmt::format("PUSH{}", i));
  for (int i = 1; i <= 16; ++i) add(static_cast<OpCode>(0x80 + i - 1), fmt::format("DUP{}", i));
  for (int i = 1; i <= 16; ++i) add(static_cast<OpCode>(0x90 + i - 1), fmt::format("SWAP{}", i));
  for (int i = 0; i <= 4; ++i) add(static_cast<OpCode>(0xa0 + i), fmt::format("LOG{}", i));
  // The reverse map is filled before the three pseudo-names are added. Done later,
  // StringToOp("PUSH") would find 0xb0 instead of nothing.
  for (int op = 0; op < 256; ++op) {
    if (n.byOp[op] != nullptr) n.byName.emplace(n.byOp[op], static_cast<OpCode>(op));
  }
  // Named, but never instructions.
  n.byOp[0xb0] = "PUSH";
  n.byOp[0xb1] = "DUP";
  n.byOp[0xb2] = "SWAP";
  return n;
}

const Names& names() {
  // Initialised once, even with several threads calling, and never deleted.
  static const Names* n = new Names(MakeNames());
  return *n;
}

}  // namespace

void initOpcodeNames() { names(); }

std::string String(OpCode op) {
  // An OpCode is one byte, so the index cannot leave the array.
  const char* name = names().byOp[op];
  if (name == nullptr) return fmt::format("Missing opcode 0x{:x}", op);
  return name;
}

std::optional<OpCode> StringToOp(std::string_view name) {
  const auto& m = names().byName;
  // The match is exact and case-sensitive: "LOG2" gives 0xa2, "log2" nothing.
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace state::core::vm
