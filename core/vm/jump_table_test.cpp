// The seven instruction sets against a table written by hand from the opcode
// list, entry by entry, and the EIP patches applied on top of a fork's set.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/vm/gas_table.h"
#include "core/vm/jump_table.h"
#include "core/vm/interpreter.h"
#include "core/vm/opcodes.h"
#include "core/vm/vm_testing.h"

namespace state::core::vm {
namespace {

struct Fork {
  const char* name;
  const JumpTable& (*table)();
  int valid;  // opcodes defined
};
// The order must match the seven price columns of Golden, since the test uses one index for both.
// The counts follow the builders: Homestead adds 1 opcode, the next two forks none, Byzantium 4,
// Constantinople 5 and Istanbul 2, which leads from 129 to 141.
const Fork kForks[] = {
    {"Frontier", frontierInstructionSet, 129},
    {"Homestead", homesteadInstructionSet, 130},
    {"TangerineWhistle", tangerineWhistleInstructionSet, 130},
    {"SpuriousDragon", spuriousDragonInstructionSet, 130},
    {"Byzantium", byzantiumInstructionSet, 134},
    {"Constantinople", constantinopleInstructionSet, 139},
    {"Istanbul", istanbulInstructionSet, 141},
};

// One row of the golden file. gas holds the constant price per fork, or "-" where the fork lacks
// the opcode; flags holds one letter per property.
struct Golden {
  int op;
  std::string name;
  uint32_t takes, pushes;
  std::string flags;
  std::string gas[7];
};

// Fields are split at whitespace, so an opcode without flags still needs a placeholder token
// there, or the prices would shift by one column. A missing file gives an empty list, which the
// size check in the caller then stops on.
std::vector<Golden> ReadGolden() {
  std::ifstream in(std::string(STATE_SOURCE_DIR) + "/core/vm/testdata/instruction_sets.txt");
  EXPECT_TRUE(in) << "golden file missing";
  std::vector<Golden> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    Golden g;
    std::string op;
    ls >> op >> g.name >> g.takes >> g.pushes >> g.flags;
    g.op = std::stoi(op, nullptr, 16);
    for (auto& x : g.gas) ls >> x;
    // A row with fewer than seven prices sets the fail state on the last reads, so it is reported
    // with its text.
    EXPECT_FALSE(ls.fail()) << line;
    out.push_back(g);
  }
  return out;
}

// Case matters: 'r' stands for reverts and 'R' for returns.
bool Has(const std::string& flags, char c) { return flags.find(c) != std::string::npos; }

TEST(InstructionSets, MatchTheHandWrittenTable) {
  const std::vector<Golden> golden = ReadGolden();
  // No fork removes an opcode, so the rows for all forks together number the same as Istanbul's
  // valid opcodes.
  ASSERT_EQ(golden.size(), 141u);
  for (size_t f = 0; f < std::size(kForks); ++f) {
    const JumpTable& t = kForks[f].table();
    // Marks the opcodes the file gives to this fork, so that the loop at the end can demand that
    // the remaining slots are invalid. Without it an extra opcode in the table would go unnoticed.
    std::vector<bool> listed(256);
    int valid = 0;
    for (const Golden& g : golden) {
      SCOPED_TRACE(std::string(kForks[f].name) + " " + g.name);
      const operation& o = t[g.op];
      EXPECT_EQ(String(static_cast<OpCode>(g.op)), g.name);
      if (g.gas[f] == "-") {
        EXPECT_FALSE(o.valid);
        continue;
      }
      listed[g.op] = true;
      ++valid;
      ASSERT_TRUE(o.valid);
      EXPECT_NE(o.execute, nullptr);
      EXPECT_EQ(o.constantGas, std::stoull(g.gas[f]));
      EXPECT_EQ(o.minStack, g.takes);
      // Spelled out rather than taken from maxStackFor, so an error in that helper shows up here.
      // Adding before subtracting keeps the unsigned value from wrapping when more is pushed than
      // taken.
      EXPECT_EQ(o.maxStack, 1024 + g.takes - g.pushes);
      EXPECT_EQ(o.halts, Has(g.flags, 'h'));
      EXPECT_EQ(o.jumps, Has(g.flags, 'j'));
      EXPECT_EQ(o.writes, Has(g.flags, 'w'));
      EXPECT_EQ(o.reverts, Has(g.flags, 'r'));
      EXPECT_EQ(o.returns, Has(g.flags, 'R'));
      EXPECT_EQ(o.dynamicGas != nullptr, Has(g.flags, 'd'));
      EXPECT_EQ(o.memorySize != nullptr, Has(g.flags, 'm'));
    }
    EXPECT_EQ(valid, kForks[f].valid) << kForks[f].name;
    for (int op = 0; op < 256; ++op) {
      if (!listed[op]) {
        EXPECT_FALSE(t[op].valid) << kForks[f].name << " " << op;
      }
    }
  }
}

// The golden file only tells whether a dynamic price exists, not which function gives it, so the
// functions are pinned here on both sides of the forks that replace them.
TEST(InstructionSets, ForkDependentGasFunctions) {
  EXPECT_EQ(tangerineWhistleInstructionSet()[0x0a].dynamicGas, gasExpFrontier);
  EXPECT_EQ(spuriousDragonInstructionSet()[0x0a].dynamicGas, gasExpEIP158);
  EXPECT_EQ(constantinopleInstructionSet()[0x55].dynamicGas, gasSStore);
  EXPECT_EQ(istanbulInstructionSet()[0x55].dynamicGas, gasSStoreEIP2200);
  // The stack bounds at the extremes.
  EXPECT_EQ(frontierInstructionSet()[0x8f].maxStack, 1023u);
  EXPECT_EQ(frontierInstructionSet()[0x9f].minStack, 17u);
}

// Compares field by field, for invalid entries too, so a stray price in an unused slot counts as a
// difference. A new field of operation has to be added here, or the table comparisons will miss
// it.
bool SameEntry(const operation& a, const operation& b) {
  return a.execute == b.execute && a.constantGas == b.constantGas && a.dynamicGas == b.dynamicGas &&
         a.minStack == b.minStack && a.maxStack == b.maxStack && a.memorySize == b.memorySize &&
         a.halts == b.halts && a.jumps == b.jumps && a.writes == b.writes && a.valid == b.valid &&
         a.reverts == b.reverts && a.returns == b.returns;
}
bool SameTable(const JumpTable& a, const JumpTable& b) {
  for (size_t i = 0; i < 256; ++i) {
    if (!SameEntry(a[i], b[i])) return false;
  }
  return true;
}

// The assignment to t copies the shared table, so each patch starts from a fresh Byzantium set and
// the shared one stays as it is.
TEST(EnableEIP, PatchesOnAForksSet) {
  JumpTable t = byzantiumInstructionSet();
  ASSERT_FALSE(EnableEIP(2200, t));
  EXPECT_EQ(t[0x54].constantGas, 800u);
  EXPECT_EQ(t[0x55].dynamicGas, gasSStoreEIP2200);
  EXPECT_FALSE(t[0x47].valid);

  t = byzantiumInstructionSet();
  ASSERT_FALSE(EnableEIP(1884, t));
  EXPECT_TRUE(t[0x47].valid);
  EXPECT_EQ(t[0x47].constantGas, 5u);
  EXPECT_EQ(t[0x31].constantGas, 700u);
  EXPECT_EQ(t[0x54].constantGas, 800u);
  EXPECT_FALSE(t[0x3f].valid);  // only its price changed
  EXPECT_EQ(t[0x3f].constantGas, 700u);

  t = byzantiumInstructionSet();
  ASSERT_FALSE(EnableEIP(1344, t));
  EXPECT_TRUE(t[0x46].valid);
  EXPECT_EQ(t[0x46].maxStack, 1023u);
}

// 2315 has no case in EnableEIP. Comparing the whole table shows that the failure left no partial
// patch behind.
TEST(EnableEIP, UnknownNumberChangesNothing) {
  JumpTable t = byzantiumInstructionSet();
  const common::errors::Error err = EnableEIP(2315, t);
  ASSERT_TRUE(err);
  EXPECT_EQ(fmt::format("{}", err), "undefined eip 2315");
  EXPECT_TRUE(SameTable(t, byzantiumInstructionSet()));
}

TEST(EnableEIP, PatchesCommuteAndRepeat) {
  JumpTable a = byzantiumInstructionSet();
  JumpTable b = byzantiumInstructionSet();
  EnableEIP(1884, a);
  EnableEIP(2200, a);
  EnableEIP(2200, b);
  EnableEIP(1884, b);
  EnableEIP(1884, b);
  EXPECT_TRUE(SameTable(a, b));
  // Istanbul is Constantinople with the three patches.
  JumpTable c = constantinopleInstructionSet();
  // Deliberately another order than the 1344, 1884, 2200 of the Istanbul builder.
  for (int eip : {2200, 1344, 1884}) EnableEIP(eip, c);
  EXPECT_TRUE(SameTable(c, istanbulInstructionSet()));
}

// A name doesn't prove that an opcode exists: 0xb0 prints as "PUSH" but is invalid in each fork,
// and "PUSH" doesn't map back to an opcode. Missing opcodes print without padding, so 0x0c becomes
// 0xc.
TEST(OpCodes, NamesAndClasses) {
  EXPECT_EQ(String(0xfe), "Missing opcode 0xfe");
  EXPECT_EQ(String(0x0c), "Missing opcode 0xc");
  EXPECT_EQ(String(0xb0), "PUSH");
  EXPECT_EQ(String(0xb2), "SWAP");
  EXPECT_EQ(String(0xff), "SELFDESTRUCT");
  EXPECT_EQ(StringToOp("SHA3"), OpCode{0x20});
  EXPECT_EQ(StringToOp("PUSH"), std::nullopt);
  EXPECT_EQ(StringToOp("LOG4"), OpCode{0xa4});
  for (int op : {0xfe, 0x0c, 0xb0}) {
    for (const Fork& f : kForks) EXPECT_FALSE(f.table()[op].valid) << f.name << " " << op;
  }
  EXPECT_FALSE(IsPush(0x5f));
  EXPECT_FALSE(IsPush(0x80));
  EXPECT_TRUE(IsPush(0x60));
  EXPECT_TRUE(IsPush(0x7f));
  EXPECT_TRUE(IsStaticJump(0x56));
  EXPECT_FALSE(IsStaticJump(0x57));
}

}  // namespace
}  // namespace state::core::vm

namespace state::core::vm {
namespace {

TEST(Interpreter, AppliesExtraEipsAndDropsUnknownOnes) {
  testing::MemoryState st;
  params::ChainConfig byzantium = testing::AllForks();
  // With the later forks unset, Byzantium is the newest one, so slot 0x47 can only become valid
  // through the extra EIP 1884.
  byzantium.ConstantinopleBlock.reset();
  byzantium.PetersburgBlock.reset();
  byzantium.IstanbulBlock.reset();
  Config cfg;
  cfg.ExtraEips = {1884, 2315};
  auto evm = NewEVM(testing::TestContext(), st, byzantium, cfg);
  const auto& interp = static_cast<const EVMInterpreter&>(evm->interpreter());
  EXPECT_EQ(interp.cfg().ExtraEips, std::vector<int>{1884});
  EXPECT_TRUE(interp.table()[0x47].valid);
  EXPECT_FALSE(interp.table()[0x3f].valid);
  // Comparing addresses shows that the interpreter patched a table of its own. Patching the shared
  // set would change the opcodes of other machines on the same fork.
  EXPECT_NE(&interp.table(), &forkInstructionSet(evm->chainRules())) << "the fork's set is shared";
}

// Without extra EIPs the fork's set is used where it stands; a table given
// in the configuration is used as given.
TEST(Interpreter, UsesTheForksSetOrTheGivenTable) {
  testing::MemoryState st;
  const params::ChainConfig config = testing::AllForks();
  auto plain = NewEVM(testing::TestContext(), st, config, Config{});
  EXPECT_EQ(&static_cast<const EVMInterpreter&>(plain->interpreter()).table(),
            &forkInstructionSet(plain->chainRules()));
  Config given;
  given.JumpTable = forkInstructionSet(plain->chainRules());
  // A default operation has valid false, which removes the opcode. STOP remaining valid below
  // shows that the rest of the given table was kept.
  given.JumpTable[0x47] = operation{};  // SELFBALANCE taken away
  auto custom = NewEVM(testing::TestContext(), st, config, given);
  const auto& interp = static_cast<const EVMInterpreter&>(custom->interpreter());
  EXPECT_FALSE(interp.table()[0x47].valid);
  EXPECT_TRUE(interp.table()[STOP].valid);
}

}  // namespace
}  // namespace state::core::vm
