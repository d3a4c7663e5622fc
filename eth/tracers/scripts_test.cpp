// The nine scripts evaluated in Duktape over the fake host of
// fake_host_testing.h: each is one object with step, fault and result, and
// each computes what its name says over short fake instruction logs.
#include <duktape.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "eth/tracers/fake_host_testing.h"
#include "eth/tracers/internal/tracers/assets.h"
#include "eth/tracers/tracers.h"

namespace state::eth::tracers {
namespace {

// One Duktape heap with the fake host loaded.
class Js {
 public:
  Js() : ctx_(duk_create_heap_default()) {
    // Each object has a heap of its own, so globals set by one script, "tracer" among them, are
    // not seen by another.
    auto [out, ok] = Eval(testing::kFakeHost);
    EXPECT_TRUE(ok) << out;
  }
  ~Js() { duk_destroy_heap(ctx_); }
  // The destructor destroys the heap, so a copy would destroy it a second time.
  Js(const Js&) = delete;
  Js& operator=(const Js&) = delete;

  // Evaluates code: the value as String(value), or the error's text and false.
  std::pair<std::string, bool> Eval(std::string_view code) {
    // A protected evaluation leaves exactly one value on the stack, the result or the error, and
    // returns 0 for success. The text belongs to the Duktape heap, so it is copied into a
    // std::string before the pop. duk_safe_to_string also copes with a value whose own conversion
    // throws.
    bool ok = duk_peval_lstring(ctx_, code.data(), code.size()) == 0;
    std::string out = duk_safe_to_string(ctx_, -1);
    duk_pop(ctx_);
    return {out, ok};
  }

  // Evaluates a script's text as it stands and keeps its value as the global
  // "tracer"; false (with the error) when it does not evaluate.
  std::pair<std::string, bool> Load(std::string_view script) {
    if (duk_peval_lstring(ctx_, script.data(), script.size()) != 0) {
      std::string err = duk_safe_to_string(ctx_, -1);
      duk_pop(ctx_);
      return {err, false};
    }
    // This takes the value off the stack, so the successful path leaves the stack as balanced as
    // the pop does on the failing one.
    duk_put_global_string(ctx_, "tracer");
    return {"", true};
  }

 private:
  duk_context* ctx_;
};

// "@" and hex digits stand for a 20-byte address, "#" and hex digits for a
// 32-byte word, both as "0x" texts padded on the left with zeros.
std::string Expand(std::string_view text) {
  // "@aa" becomes "0x", 38 zeros and "aa"; "#1" becomes "0x", 63 zeros and "1". Other characters
  // are copied unchanged.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c != '@' && c != '#') {
      out += c;
      ++i;
      continue;
    }
    // The scan takes every hex digit that follows, so an abbreviation must end at some other
    // character, in the expected texts the closing quote.
    size_t j = i + 1;
    while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
    std::string digits(text.substr(i + 1, j - i - 1));
    // The width counts hex digits, two for each byte. An abbreviation may have at most that many,
    // since the subtraction below is unsigned.
    size_t width = c == '@' ? 40 : 64;
    out += "0x" + std::string(width - digits.size(), '0') + digits;
    i = j;
  }
  return out;
}

const std::string& Script(const std::string& name) {
  auto it = all().find(name);
  if (it == all().end()) ADD_FAILURE() << "no tracer " << name;
  return it->second;
}

// One run of a tracer and the result it must give.
struct Case {
  const char* what;
  std::string_view steps;
  std::string_view ctx;
  const char* want;  // with the abbreviations of Expand
};

class Scripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: the second call reads the assets that the first one sets up.
    internal::tracers::Init();
    Init();
  }

  // The tracer's result over the steps, ctx and db (JavaScript texts).
  std::string Run(const std::string& tracer, std::string_view steps, std::string_view ctx,
                  std::string_view db = "{}") {
    // A new heap for each run, so that counts and call stacks kept by a tracer start out empty.
    Js js;
    auto [err, loaded] = js.Load(Script(tracer));
    EXPECT_TRUE(loaded) << tracer << ": " << err;
    // The three texts are pasted into the call as JavaScript source, so each must be a complete
    // expression. With steps "[]" and the default db the code reads run(tracer, [], {...}, {}).
    auto [out, ok] = js.Eval("run(tracer, " + std::string(steps) + ", " + std::string(ctx) + ", " +
                             std::string(db) + ")");
    EXPECT_TRUE(ok) << tracer << ": " << out;
    return out;
  }

  void ExpectResults(const std::string& tracer, std::span<const Case> cases,
                     std::string_view db = "{}") {
    // The db text is evaluated afresh for each case, so what one run does to its accounts cannot
    // reach the next. Results are compared as text, which makes the order of the JSON keys part of
    // the expectation.
    for (const Case& c : cases) {
      EXPECT_EQ(Run(tracer, c.steps, c.ctx, db), Expand(c.want)) << tracer << ": " << c.what;
    }
  }
};

TEST_F(Scripts, EachIsOneObjectWithStepFaultAndResult) {
  ASSERT_EQ(all().size(), 9u);
  for (const auto& [name, text] : all()) {
    Js js;
    auto [err, loaded] = js.Load(text);
    // Without a loaded script there is no "tracer" to inspect, so the test stops here.
    ASSERT_TRUE(loaded) << name << ": " << err;
    for (const char* member : {"step", "fault", "result"}) {
      EXPECT_EQ(js.Eval(std::string("typeof tracer.") + member).first, "function")
          << name << "." << member;
    }
    // Functions and arrays can carry members too, but they give "[object Function]" and "[object
    // Array]" here.
    EXPECT_EQ(js.Eval("Object.prototype.toString.call(tracer)").first, "[object Object]") << name;
  }
}

// A call with an eight-byte input at depth 1, its callee's three steps at
// depth 2, then a precompile call and a call with a three-byte input, neither
// of which runs code.
constexpr std::string_view kCountingSteps = R"js([
  step('PUSH1', 1, []),
  step('PUSH1', 1, [4]),
  step('MSTORE', 1, [4, 0]),
  step('PUSH1', 1, []),
  step('CALL', 1, [0, 0, 8, 0, 0, 0xcc, 100], {memory: [0xa9, 0x05, 0x9c, 0xbb, 0, 0, 0, 1]}),
  step('PUSH1', 2, [], {address: 'cc'}),
  step('PUSH1', 2, [1], {address: 'cc'}),
  step('STOP', 2, [1, 1], {address: 'cc'}),
  step('STATICCALL', 1, [0, 0, 4, 0, 2, 100], {memory: [1, 2, 3, 4]}),
  step('DELEGATECALL', 1, [0, 0, 3, 0, 0xdd, 100], {memory: [1, 2, 3]}),
  step('POP', 1, [1]),
  step('STOP', 1, [])
])js";

// Joining 65 empty elements gives 64 zeros, which is 32 bytes. The input is thus a four-byte
// selector and 32 bytes of arguments, counted by the 4byte tracer as "0x12345678-32".
constexpr std::string_view kCallCtx =
    "{type: 'CALL', from: 'aa', to: 'bb', input: '12345678' + new Array(65).join('0'),"
    " gas: 100000, gasUsed: 21000, value: 0, output: '', time: '1ms'}";
// The input looks like a bare selector on purpose: the 4byte tracer must leave it out because of
// the type, not because of its length.
constexpr std::string_view kCreateCtx =
    "{type: 'CREATE', from: 'aa', to: 'dd', input: '12345678', gas: 100000, gasUsed: 21000,"
    " value: 0, output: '', time: '1ms'}";

// Twelve steps have eleven neighbouring pairs, but only nine are counted: CALL-PUSH1 and
// STOP-STATICCALL cross a change of depth. In the same way six of the ten triples remain. Of the
// inner calls only the first adds a selector, with 8 - 4 = 4 bytes after it; the precompile call
// and the three-byte input add nothing.
TEST_F(Scripts, CountingTracers) {
  struct Counting {
    const char* tracer;
    std::string_view steps;
    std::string_view ctx;
    const char* want;
  };
  // Over no steps the results differ in kind: unigramTracer gives "undefined", bigramTracer an
  // empty object and opcountTracer 0.
  const Counting cases[] = {
      {"unigramTracer", kCountingSteps, kCallCtx,
       R"({"PUSH1":5,"MSTORE":1,"CALL":1,"STOP":2,"STATICCALL":1,"DELEGATECALL":1,"POP":1})"},
      {"unigramTracer", "[]", kCallCtx, "undefined"},
      {"bigramTracer", kCountingSteps, kCallCtx,
       R"({"PUSH1-PUSH1":2,"PUSH1-MSTORE":1,"MSTORE-PUSH1":1,"PUSH1-CALL":1,"PUSH1-STOP":1,)"
       R"("STATICCALL-DELEGATECALL":1,"DELEGATECALL-POP":1,"POP-STOP":1})"},
      {"bigramTracer", "[]", kCallCtx, "{}"},
      {"trigramTracer", kCountingSteps, kCallCtx,
       R"({"PUSH1-PUSH1-MSTORE":1,"PUSH1-MSTORE-PUSH1":1,"MSTORE-PUSH1-CALL":1,)"
       R"("PUSH1-PUSH1-STOP":1,"STATICCALL-DELEGATECALL-POP":1,"DELEGATECALL-POP-STOP":1})"},
      {"opcountTracer", kCountingSteps, kCallCtx, "12"},
      {"opcountTracer", "[]", kCallCtx, "0"},
      // A failed instruction has not run to its end.
      {"opcountTracer", "[step('PUSH1', 1, []), step('ADD', 1, [1], {error: 'stack underflow'})]",
       kCallCtx, "1"},
      // The call's selector with four more bytes, then the transaction's own
      // with 32; a creation's input is code and does not count.
      {"4byteTracer", kCountingSteps, kCallCtx, R"({"0xa9059cbb-4":1,"0x12345678-32":1})"},
      {"4byteTracer", kCountingSteps, kCreateCtx, R"({"0xa9059cbb-4":1})"},
      {"noopTracer", kCountingSteps, kCallCtx, "{}"},
  };
  for (const Counting& c : cases) {
    // These results hold no addresses or words to shorten, so want is compared without Expand.
    EXPECT_EQ(Run(c.tracer, c.steps, c.ctx), c.want) << c.tracer << " over " << c.steps;
  }
}

// The balance of bb, 1000, is the value 0x3e8 that the self-destruct reports, and the code of dd
// is the output reported for the create.
constexpr std::string_view kCallTreeDB =
    "{bb: {balance: 1000, nonce: 1, code: '6000', storage: {}},"
    " dd: {balance: 0, nonce: 1, code: '6001', storage: {}}}";
// The value 5 matters most to the prestate tests, where it has to be taken back from the receiver
// and returned to the sender.
constexpr std::string_view kValueCtx =
    "{type: 'CALL', from: 'aa', to: 'bb', input: '12345678', gas: 100000, gasUsed: 50000,"
    " value: 5, output: '', time: '1ms'}";

// Operand lists have the top of the stack last, so a CALL reads from the right: gas, address,
// value, input offset and size, output offset and size.
TEST_F(Scripts, CallTracerBuildsTheCallTree) {
  // In the first case the call uses 990 - 600 + 500 - 800 = 90 gas (0x5a): gas before the call
  // less its cost, plus the callee's gas, less what is left afterwards. The create uses 700 - 100
  // - 500 = 100 (0x64). The call's output is read from memory at the step after its return. The
  // call without code has no step at depth 2, so its entry lacks gas and gasUsed. A reverted
  // transaction keeps its output, while one that ran out of gas has no output key.
  const Case cases[] = {
      {"a reverted call, a skipped precompile, a create and a self-destruct",
       R"js([
         step('PUSH1', 1, [], {gas: 1000, cost: 3}),
         step('CALL', 1, [2, 0, 4, 0, 7, 0xcc, 500], {gas: 990, cost: 600, memory: [0xde, 0xad, 0xbe, 0xef]}),
         step('PUSH1', 2, [], {address: 'cc', gas: 500, cost: 3}),
         step('REVERT', 2, [0, 0], {address: 'cc', gas: 497}),
         step('POP', 1, [0], {gas: 800, cost: 2, memory: [0xbe, 0xef]}),
         step('STATICCALL', 1, [0, 0, 0, 0, 2, 100], {gas: 790, cost: 100}),
         step('CREATE', 1, [2, 0, 0], {gas: 700, cost: 100, memory: [0xde, 0xad]}),
         step('PUSH1', 2, [], {address: 'dd', gas: 550}),
         step('RETURN', 2, [2, 0], {address: 'dd', gas: 547}),
         step('SELFDESTRUCT', 1, [0xdd], {gas: 500, cost: 5000})
       ])js",
       kValueCtx,
       R"({"type":"CALL","from":"@aa","to":"@bb","value":"0x5","gas":"0x186a0","gasUsed":"0xc350",)"
       R"("input":"0x12345678","output":"0x","time":"1ms","calls":[)"
       R"({"type":"CALL","from":"@bb","to":"@cc","value":"0x7","gas":"0x1f4","gasUsed":"0x5a",)"
       R"("input":"0xdeadbeef","output":"0xbeef","error":"execution reverted"},)"
       R"({"type":"CREATE","from":"@bb","to":"@dd","value":"0x0","gas":"0x226","gasUsed":"0x64",)"
       R"("input":"0xdead","output":"0x6001"},)"
       R"({"type":"SELFDESTRUCT","from":"@bb","to":"@dd","value":"0x3e8","gas":"0x1f4",)"
       R"("gasUsed":"0x1388"}]})"},
      {"a callee that fails spends all its gas",
       R"js([
         step('CALL', 1, [0, 0, 0, 0, 0, 0xcc, 300], {gas: 1000, cost: 400}),
         step('PUSH1', 2, [], {address: 'cc', gas: 300}),
         step('ADD', 2, [1], {address: 'cc', gas: 297, error: 'stack underflow'}),
         step('POP', 1, [0], {gas: 600}),
         step('STOP', 1, [], {gas: 598})
       ])js",
       kValueCtx,
       R"({"type":"CALL","from":"@aa","to":"@bb","value":"0x5","gas":"0x186a0","gasUsed":"0xc350",)"
       R"("input":"0x12345678","output":"0x","time":"1ms","calls":[)"
       R"({"type":"CALL","from":"@bb","to":"@cc","value":"0x0","gas":"0x12c","gasUsed":"0x12c",)"
       R"("input":"0x","error":"stack underflow"}]})"},
      {"a call to an account without code returns at once",
       R"js([
         step('CALL', 1, [0, 0, 0, 0, 1, 0xee, 300], {gas: 1000, cost: 400}),
         step('POP', 1, [1], {gas: 900}),
         step('STOP', 1, [], {gas: 898})
       ])js",
       kValueCtx,
       R"({"type":"CALL","from":"@aa","to":"@bb","value":"0x5","gas":"0x186a0","gasUsed":"0xc350",)"
       R"("input":"0x12345678","output":"0x","time":"1ms","calls":[)"
       R"({"type":"CALL","from":"@bb","to":"@ee","value":"0x1","input":"0x","output":"0x"}]})"},
      {"the transaction reverts with data", "[step('REVERT', 1, [2, 0], {memory: [0xbe, 0xef]})]",
       "{type: 'CALL', from: 'aa', to: 'bb', input: '', gas: 100000, gasUsed: 30000, value: 0,"
       " output: 'beef', time: '2ms', error: 'execution reverted'}",
       R"({"type":"CALL","from":"@aa","to":"@bb","value":"0x0","gas":"0x186a0","gasUsed":"0x7530",)"
       R"("input":"0x","output":"0xbeef","error":"execution reverted","time":"2ms"})"},
      {"the transaction fails otherwise: no output", "[]",
       "{type: 'CALL', from: 'aa', to: 'bb', input: '', gas: 100000, gasUsed: 100000, value: 0,"
       " output: '', time: '2ms', error: 'out of gas'}",
       R"({"type":"CALL","from":"@aa","to":"@bb","value":"0x0","gas":"0x186a0","gasUsed":"0x186a0",)"
       R"("input":"0x","error":"out of gas","time":"2ms"})"},
  };
  ExpectResults("callTracer", cases, kCallTreeDB);
}

TEST_F(Scripts, EvmdisTracerRecordsFramesAndPushes) {
  // What an instruction pushed is only visible in the stack of the next step at its depth. The
  // first PUSH1 gets 0x5 from the JUMPDEST step, and the CALL gets 0x1 from the final STOP, after
  // the callee's frame has ended. DUP1 shows two values, 0xcc and 0x32, the top two of the stack
  // before the CALL. JUMPDEST pushes nothing and carries its pc instead.
  const std::string got = Run("evmdisTracer", R"js([
    step('PUSH1', 1, []),
    step('JUMPDEST', 1, [5], {pc: 2}),
    step('DUP1', 1, [5]),
    step('CALL', 1, [0, 0, 1, 0, 3, 0xcc, 50], {memory: [0x42]}),
    step('PUSH1', 2, [], {address: 'cc'}),
    step('RETURN', 2, [1, 0], {address: 'cc', memory: [0x99]}),
    step('STOP', 1, [1])
  ])js",
                              kCallCtx);
  // The callee's steps are nested under "frame" in the CALL entry, and "ret" holds the one byte
  // that RETURN takes from memory at offset 0.
  EXPECT_EQ(got,
            Expand(R"({"ops":[{"op":96,"depth":1,"len":1,"pushed":["0x5"]},)"
                   R"({"op":91,"depth":1,"pc":2},)"
                   R"({"op":128,"depth":1,"pushed":["0xcc","0x32"]},)"
                   R"({"op":241,"depth":1,"gas":"0x32","to":"@cc","value":"0x3","input":"0x42",)"
                   R"("frame":{"ops":[{"op":96,"depth":2,"len":1,"pushed":["0x0"]},)"
                   R"({"op":243,"depth":2}],"ret":"0x99"},"pushed":["0x1"]},)"
                   R"({"op":0,"depth":1}]})"));
}

// These are the accounts as the transaction leaves them; the tracer has to work back to the state
// before it.
constexpr std::string_view kPrestateDB =
    "{aa: {balance: 95, nonce: 3, code: '', storage: {}},"
    " bb: {balance: 1005, nonce: 0, code: '6000', storage: {'1': '2a'}},"
    " cc: {balance: 7, nonce: 0, code: '', storage: {}},"
    " dd: {balance: 0, nonce: 1, code: '6001', storage: {}}}";

// For the value 5, bb goes from 1005 back to 1000 (0x3e8) and aa from 95 to 100 (0x64), with its
// nonce going from 3 to 2. In a transfer to oneself both corrections meet in one account and
// cancel out, leaving 95 (0x5f).
TEST_F(Scripts, PrestateTracerUndoesTheTransactionsOwnChanges) {
  // Slot 1 is reported as 0x2a, the value from the database, and not as the 9 that SSTORE is about
  // to write. Accounts absent from the database, such as ee, appear with zero balance and nonce
  // and empty code. In the second case dd is left out although a step ran at its address, since it
  // did not exist before the creation.
  const Case cases[] = {
      {"storage, a balance query, a call and an inner create",
       R"js([
         step('SLOAD', 1, [1]),
         step('SSTORE', 1, [9, 1]),
         step('BALANCE', 1, [0xcc]),
         step('CALL', 1, [0, 0, 0, 0, 0, 0xee, 10]),
         step('STOP', 2, [], {address: 'ee'}),
         step('CREATE', 1, [0, 0, 0])
       ])js",
       kValueCtx,
       R"({"@bb":{"balance":"0x3e8","nonce":0,"code":"0x6000","storage":{"#1":"#2a"}},)"
       R"("@cc":{"balance":"0x7","nonce":0,"code":"0x","storage":{}},)"
       R"("@ee":{"balance":"0x0","nonce":0,"code":"0x","storage":{}},)"
       R"("@c0bb00":{"balance":"0x0","nonce":0,"code":"0x","storage":{}},)"
       R"("@aa":{"balance":"0x64","nonce":2,"code":"0x","storage":{}}})"},
      {"the created account is dropped", "[step('PUSH1', 1, [], {address: 'dd'})]", kCreateCtx,
       R"({"@aa":{"balance":"0x5f","nonce":2,"code":"0x","storage":{}}})"},
      {"a transfer to oneself keeps the balance", "[]",
       "{type: 'CALL', from: 'aa', to: 'aa', input: '', gas: 21000, gasUsed: 21000, value: 5,"
       " output: '', time: '1ms'}",
       R"({"@aa":{"balance":"0x5f","nonce":2,"code":"0x","storage":{}}})"},
  };
  ExpectResults("prestateTracer", cases, kPrestateDB);
}

}  // namespace
}  // namespace state::eth::tracers
