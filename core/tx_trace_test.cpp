/*
 * Checks the exact JSON text of three hand-built steps: one with stack, memory and storage, one
 * with only an error, and one with an empty stack.
 */
#include "core/tx_trace.h"

#include <gtest/gtest.h>

#include "core/vm/errors.h"
#include "core/vm/opcodes.h"

namespace state::core {
namespace {

TEST(FormatLogs, Entries) {
  std::vector<vm::StructLog> logs(3);
  logs[0].Pc = 7;
  logs[0].Op = 0x01;  // ADD
  logs[0].Gas = 100;
  logs[0].GasCost = 3;
  logs[0].Depth = 1;
  logs[0].Stack = std::vector<common::u256::Uint256>{common::u256::Uint256(1),
                                                     common::u256::Uint256(0xabc)};
  // One whole word and a partial one, which is dropped.
  logs[0].Memory.assign(40, 0);
  // Byte 31 is the last of the first word, so that word must read as 62 zeros and then ff.
  logs[0].Memory[31] = 0xff;
  // A zero key with a zero value still counts as a slot, since only an empty map is left out.
  logs[0].Storage[common::Hash()] = common::Hash();
  logs[1].Op = 0x0c;  // no such instruction
  logs[1].Err = vm::ErrOutOfGas;
  logs[2].Op = vm::STOP;
  // Set but empty, so "stack":[] must appear; logs[1] leaves it unset and must show no such key.
  logs[2].Stack = std::vector<common::u256::Uint256>{};

  const std::vector<StructLogRes> res = FormatLogs(logs);
  ASSERT_EQ(res.size(), 3u);
  const std::string z(64, '0');
  EXPECT_EQ(res[0].MarshalJSON(),
            "{\"pc\":7,\"op\":\"ADD\",\"gas\":100,\"gasCost\":3,\"depth\":1,\"stack\":[\"" +
                std::string(63, '0') + "1\",\"" + std::string(61, '0') + "abc\"],\"memory\":[\"" +
                std::string(62, '0') + "ff\"],\"storage\":{\"" + z + "\":\"" + z + "\"}}");
  // Absent parts are left out; an error is an object without members.
  EXPECT_EQ(res[1].MarshalJSON(),
            "{\"pc\":0,\"op\":\"Missing opcode 0xc\",\"gas\":0,\"gasCost\":0,\"depth\":0,"
            "\"error\":{}}");
  EXPECT_EQ(res[2].MarshalJSON(),
            "{\"pc\":0,\"op\":\"STOP\",\"gas\":0,\"gasCost\":0,\"depth\":0,\"stack\":[]}");
  EXPECT_EQ(MarshalStructLogs({}), "[]\n");
}

}  // namespace
}  // namespace state::core
