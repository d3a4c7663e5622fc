// A tracing host for the script tests, written in JavaScript and run in
// Duktape: the helper functions the scripts call, big integers over plain
// numbers, and run(tracer, steps, ctx, db), which hands each step of a fake
// instruction log to the tracer and returns JSON.stringify of its result
// ("undefined" when it has none).
//
// A step is {op, depth, stack, memory, address, gas, cost, pc, error}: op is
// an opcode name of the table below, stack lists numbers from the bottom to
// the top, memory is a byte array, address the contract's address as hex
// digits. A step with an error goes to fault instead of step. ctx is given as
// the host would give it, with addresses and input as hex digits and the
// value as a number. db maps addresses (hex digits) to {balance, nonce, code,
// storage}, code and slots as hex digits.
#pragma once

#include <string_view>

namespace state::eth::tracers::testing {

inline constexpr std::string_view kFakeHost = R"js(
var opcodes = {
  STOP: 0x00, ADD: 0x01, MUL: 0x02, BALANCE: 0x31, CALLER: 0x33, POP: 0x50, MLOAD: 0x51,
  MSTORE: 0x52, SLOAD: 0x54, SSTORE: 0x55, JUMP: 0x56, JUMPDEST: 0x5b, GAS: 0x5a,
  PUSH1: 0x60, PUSH2: 0x61, DUP1: 0x80, DUP2: 0x81, SWAP1: 0x90, CREATE: 0xf0,
  CALL: 0xf1, CALLCODE: 0xf2, RETURN: 0xf3, DELEGATECALL: 0xf4, CREATE2: 0xf5,
  STATICCALL: 0xfa, REVERT: 0xfd, SELFDESTRUCT: 0xff
};

function Big(v) { this.v = v; }
Big.prototype.add = function(o) { return new Big(this.v + bigInt(o).v); };
Big.prototype.subtract = function(o) { return new Big(this.v - bigInt(o).v); };
Big.prototype.toString = function(radix) { return this.v.toString(radix); };
Big.prototype.valueOf = function() { return this.v; };
function bigInt(x) { return x instanceof Big ? x : new Big(Number(x)); }

function fromHex(h) {
  if (h.substr(0, 2) === '0x') h = h.substr(2);
  if (h.length % 2 === 1) h = '0' + h;
  var out = [];
  for (var i = 0; i < h.length; i += 2) out.push(parseInt(h.substr(i, 2), 16));
  return out;
}
function toHex(b) {
  var s = '0x';
  for (var i = 0; i < b.length; i++) s += (b[i] < 16 ? '0' : '') + b[i].toString(16);
  return s;
}
function padded(b, n) {
  var out = [];
  for (var i = 0; i < n - b.length; i++) out.push(0);
  return out.concat(b.slice(Math.max(0, b.length - n)));
}
function toWord(x) { return padded(typeof x === 'string' ? fromHex(x) : x, 32); }
function toAddress(x) { return padded(typeof x === 'string' ? fromHex(x) : x, 20); }
function isPrecompiled(a) {
  for (var i = 0; i < 19; i++) if (a[i] !== 0) return false;
  return a[19] >= 1 && a[19] <= 9;
}
function slice(b, begin, end) { return b.slice(begin, end); }
// Stand-ins for the address derivations: 0xc0 or 0xc2, then the last byte
// of the creator and the nonce or the salt.
function toContract(a, nonce) { return toAddress([0xc0, a[19], nonce]); }
function toContract2(a, salt, code) { return toAddress([0xc2, a[19]].concat(fromHex(salt))); }

function account(db, a) {
  var acc = db[toHex(a).substr(2).replace(/^0+/, '')];
  return acc === undefined ? {balance: 0, nonce: 0, code: '', storage: {}} : acc;
}
function fakeDB(db) {
  return {
    getBalance: function(a) { return bigInt(account(db, a).balance); },
    getNonce: function(a) { return account(db, a).nonce; },
    getCode: function(a) { return fromHex(account(db, a).code); },
    getState: function(a, slot) {
      var v = account(db, a).storage[toHex(slot).substr(2).replace(/^0+/, '')];
      return toWord(v === undefined ? '' : v);
    },
    exists: function(a) { return db[toHex(a).substr(2).replace(/^0+/, '')] !== undefined; }
  };
}
function fakeLog(s) {
  return {
    op: {
      toNumber: function() { return opcodes[s.op]; },
      toString: function() { return s.op; }
    },
    stack: {
      peek: function(i) { return bigInt(s.stack[s.stack.length - 1 - i]); },
      length: function() { return s.stack.length; }
    },
    memory: {
      slice: function(begin, end) {
        var out = [];
        for (var i = begin; i < end; i++) out.push(i < s.memory.length ? s.memory[i] : 0);
        return out;
      },
      length: function() { return s.memory.length; }
    },
    contract: {
      getAddress: function() { return toAddress(s.address); },
      getCaller: function() { return toAddress(''); },
      getValue: function() { return bigInt(0); },
      getInput: function() { return []; }
    },
    getPC: function() { return s.pc; },
    getGas: function() { return s.gas; },
    getCost: function() { return s.cost; },
    getDepth: function() { return s.depth; },
    getRefund: function() { return 0; },
    getError: function() { return s.error; }
  };
}
function step(op, depth, stack, more) {
  var s = {op: op, depth: depth, stack: stack, memory: [], address: 'bb', gas: 0, cost: 0, pc: 0};
  for (var k in more) s[k] = more[k];
  return s;
}
function run(tracer, steps, ctx, db) {
  var d = fakeDB(db);
  for (var i = 0; i < steps.length; i++) {
    var s = steps[i];
    if (s.memory === undefined) s.memory = [];
    if (s.error !== undefined) tracer.fault(fakeLog(s), d); else tracer.step(fakeLog(s), d);
  }
  var c = {
    type: ctx.type, from: toAddress(ctx.from), to: toAddress(ctx.to), input: fromHex(ctx.input),
    gas: ctx.gas, gasUsed: ctx.gasUsed, gasPrice: bigInt(1), value: bigInt(ctx.value),
    output: fromHex(ctx.output), time: ctx.time, error: ctx.error
  };
  return String(JSON.stringify(tracer.result(c, d)));
}
)js";

}  // namespace state::eth::tracers::testing
