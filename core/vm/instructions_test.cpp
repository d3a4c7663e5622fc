// The word instructions through the loop: operands pushed so that the first
// listed is the top, the result stored and returned.
#include <gtest/gtest.h>

#include <vector>

#include "common/u256/convert.h"
#include "common/u256/word_testing.h"
#include "core/vm/vm_testing.h"

namespace state::core::vm {
namespace {

using common::u256::testing::Hex;
using common::u256::testing::Neg;
using common::u256::testing::Pow2;
using testing::Concat;
using testing::Push;

// Rows are plain data: adding one needs no other change, as long as its instruction leaves exactly
// one word as the result.
struct Case {
  const char* name;
  OpCode op;
  // The order is that of the instruction's operands: for SUB, {10, 3} means 10 - 3. The test turns
  // it round when it pushes.
  std::vector<Uint256> operands;  // top first
  Uint256 want;
};

// As a signed word this is -1, which is how the SLT, SGT and SAR rows use it. It has to stay above
// kCases, since objects at namespace scope in one file are initialised in the order they are
// defined.
const Uint256 kMax = Uint256::Max();

// Several rows tell a right result from a near miss. ADDMOD of two largest words modulo 2^256 - 2
// is 2, but a sum wrapped first would give 0. MULMOD of the same words modulo 12 is 3 * 3 = 9, as
// 2^256 leaves 4, while the wrapped product is 1. SDIV rounds towards zero, so -7 / 2 is -3, but
// SAR rounds down, so -3 shifted by 1 is -2. SMOD takes the sign of its first operand. A shift by
// 2^64 + 1 must give 0; its low limb alone would shift by 1.
const Case kCases[] = {
    {"ADD wraps", 0x01, {kMax, Uint256(2)}, Uint256(1)},
    {"SUB is top minus second", 0x03, {Uint256(0), Uint256(1)}, kMax},
    {"SUB", 0x03, {Uint256(10), Uint256(3)}, Uint256(7)},
    {"MUL wraps", 0x02, {Pow2(255), Uint256(2)}, Uint256(0)},
    {"DIV is top over second", 0x04, {Uint256(10), Uint256(3)}, Uint256(3)},
    {"DIV by zero", 0x04, {Uint256(10), Uint256(0)}, Uint256(0)},
    {"SDIV -2^255 / -1", 0x05, {Pow2(255), Neg(1)}, Pow2(255)},
    {"SDIV -7 / 2", 0x05, {Neg(7), Uint256(2)}, Neg(3)},
    {"SDIV by zero", 0x05, {Neg(7), Uint256(0)}, Uint256(0)},
    {"MOD", 0x06, {Uint256(10), Uint256(3)}, Uint256(1)},
    {"MOD by zero", 0x06, {Uint256(10), Uint256(0)}, Uint256(0)},
    {"SMOD -8 % 3", 0x07, {Neg(8), Uint256(3)}, Neg(2)},
    {"SMOD 8 % -3", 0x07, {Uint256(8), Neg(3)}, Uint256(2)},
    {"ADDMOD does not wrap first", 0x08, {kMax, kMax, Neg(2)}, Uint256(2)},
    {"ADDMOD order", 0x08, {Uint256(5), Uint256(4), Uint256(7)}, Uint256(2)},
    {"MULMOD modulus 0", 0x09, {Uint256(5), Uint256(4), Uint256(0)}, Uint256(0)},
    {"MULMOD order", 0x09, {Uint256(5), Uint256(4), Uint256(7)}, Uint256(6)},
    {"MULMOD exact product", 0x09, {kMax, kMax, Uint256(12)}, Uint256(9)},
    {"EXP 0^0", 0x0a, {Uint256(0), Uint256(0)}, Uint256(1)},
    {"EXP x^0", 0x0a, {Uint256(7), Uint256(0)}, Uint256(1)},
    {"EXP 0^x", 0x0a, {Uint256(0), Uint256(5)}, Uint256(0)},
    {"EXP x^1", 0x0a, {Uint256(9), Uint256(1)}, Uint256(9)},
    {"EXP base is the top", 0x0a, {Uint256(3), Uint256(4)}, Uint256(81)},
    {"EXP 2^256", 0x0a, {Uint256(2), Uint256(256)}, Uint256(0)},
    {"SIGNEXTEND 0xff", 0x0b, {Uint256(0), Uint256(0xff)}, kMax},
    {"SIGNEXTEND 0x7f", 0x0b, {Uint256(0), Uint256(0x7f)}, Uint256(0x7f)},
    {"SIGNEXTEND clears above", 0x0b, {Uint256(1), Hex("ff017f")}, Uint256(0x017f)},
    {"SIGNEXTEND index 31", 0x0b, {Uint256(31), Uint256(0xff)}, Uint256(0xff)},
    {"SIGNEXTEND huge index", 0x0b, {kMax, Uint256(0x80)}, Uint256(0x80)},
    {"LT", 0x10, {Uint256(1), Uint256(2)}, Uint256(1)},
    {"LT equal", 0x10, {Uint256(2), Uint256(2)}, Uint256(0)},
    {"GT", 0x11, {Uint256(1), Uint256(2)}, Uint256(0)},
    {"SLT -2^255 < 0", 0x12, {Pow2(255), Uint256(0)}, Uint256(1)},
    {"SLT 0 < -1", 0x12, {Uint256(0), kMax}, Uint256(0)},
    {"SGT 0 > -1", 0x13, {Uint256(0), kMax}, Uint256(1)},
    {"SGT both negative", 0x13, {Neg(1), Neg(2)}, Uint256(1)},
    {"EQ", 0x14, {Pow2(200), Pow2(200)}, Uint256(1)},
    {"ISZERO 0", 0x15, {Uint256(0)}, Uint256(1)},
    {"ISZERO high limb", 0x15, {Pow2(192)}, Uint256(0)},
    {"AND", 0x16, {Uint256(0b1100), Uint256(0b1010)}, Uint256(0b1000)},
    {"OR", 0x17, {Uint256(0b1100), Uint256(0b1010)}, Uint256(0b1110)},
    {"XOR", 0x18, {Uint256(0b1100), Uint256(0b1010)}, Uint256(0b0110)},
    {"NOT", 0x19, {Uint256(0)}, kMax},
    {"BYTE 31 is the lowest", 0x1a, {Uint256(31), Uint256(0x1234)}, Uint256(0x34)},
    {"BYTE 0 is the highest", 0x1a, {Uint256(0), Pow2(255)}, Uint256(0x80)},
    {"BYTE 32", 0x1a, {Uint256(32), kMax}, Uint256(0)},
    {"SHL shift is the top", 0x1b, {Uint256(4), Uint256(1)}, Uint256(16)},
    {"SHL 256", 0x1b, {Uint256(256), kMax}, Uint256(0)},
    {"SHR", 0x1c, {Uint256(4), Uint256(0x100)}, Uint256(0x10)},
    {"SHR 256", 0x1c, {Uint256(256), kMax}, Uint256(0)},
    {"SAR negative by 256", 0x1d, {Uint256(256), Pow2(255)}, kMax},
    {"SAR negative by 2^128", 0x1d, {Pow2(128), Neg(5)}, kMax},
    {"SAR -1", 0x1d, {Uint256(77), kMax}, kMax},
    {"SAR rounds down", 0x1d, {Uint256(1), Neg(3)}, Neg(2)},
    {"SAR positive by 300", 0x1d, {Uint256(300), Uint256(5)}, Uint256(0)},
    {"SAR negative by 255", 0x1d, {Uint256(255), Pow2(255)}, kMax},
    {"SAR positive by 2^64", 0x1d, {Pow2(64), Uint256(5)}, Uint256(0)},
    {"SHL by 255", 0x1b, {Uint256(255), Uint256(1)}, Pow2(255)},
    {"SHL by 256", 0x1b, {Uint256(256), Uint256(1)}, Uint256(0)},
    {"SHL by 2^64 + 1", 0x1b, {Hex("010000000000000001"), Uint256(1)}, Uint256(0)},
    {"SHR by 255", 0x1c, {Uint256(255), Pow2(255)}, Uint256(1)},
    {"SHR by 256", 0x1c, {Uint256(256), kMax}, Uint256(0)},
    // Comparisons decided below the top limb, and by the top limb alone.
    {"LT in the low limb", 0x10, {Hex("070000000000000001"), Hex("070000000000000002")}, Uint256(1)},
    {"LT in the top limb", 0x10, {Pow2(255), Pow2(192)}, Uint256(0)},
    {"GT in the low limb", 0x11, {Hex("070000000000000002"), Hex("070000000000000001")}, Uint256(1)},
    {"EQ differs in the top limb", 0x14, {Pow2(255), Uint256(0)}, Uint256(0)},
    {"EQ", 0x14, {kMax, kMax}, Uint256(1)},
};

// Each row becomes a small contract that is called once, and the 32 bytes it returns are read back
// as a word. This covers decoding, stack order and gas along with the arithmetic.
TEST(Instructions, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new machine for each row means no storage, memory or gas use carries over.
    testing::TestMachine m;
    std::vector<uint8_t> code;
    // The last operand is pushed first, so that operands[0] ends on top. The test i-- > 0 compares
    // before it decrements, so the body sees size - 1 down to 0 and the unsigned index is never
    // used after wrapping.
    for (size_t i = c.operands.size(); i-- > 0;) code = Concat({code, Push(c.operands[i])});
    // After the instruction its result is the only item left; the pushed 0 is the MSTORE offset
    // above it. For SUB with {10, 3} the code pushes 3, pushes 10, runs 0x03, stores 7 at 0 and
    // returns that word.
    code = Concat({code, {c.op}, Push(Uint256(0)), {0x52}, testing::ReturnCode(32)});
    const Address self = common::HexToAddress("0x0000000000000000000000000000000000000c0d");
    m.state.Put(self, BigInt(0), code);
    AccountRef origin(Address{});
    CallResult r = m.evm->Call(origin, self, {}, 100000, Uint256());
    // ASSERT leaves the whole test, so the rows after a failed call are not run, whereas a wrong
    // value at the EXPECT below lets the table go on.
    ASSERT_FALSE(r.err) << r.err.Message();
    // The length is checked before decoding, since a shorter output could still decode to the
    // wanted number.
    ASSERT_EQ(r.ret.size(), 32u);
    EXPECT_EQ(common::u256::FromBytes(r.ret), c.want);
  }
}

}  // namespace
}  // namespace state::core::vm
