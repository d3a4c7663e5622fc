// Counts the functions a transaction calls by their selectors. Every CALL,
// CALLCODE, DELEGATECALL and STATICCALL to an account that is not a
// precompiled contract, and the transaction's own call, whose input holds at
// least four bytes adds one under the first four bytes of the input in hex, a
// hyphen and the size of the rest of the input ("0xa9059cbb-64": 2).
({
  ids: {},

  // Stack position of the input's offset for each call opcode; its size is
  // the item below.
  inputAt: {CALL: 3, CALLCODE: 3, DELEGATECALL: 2, STATICCALL: 2},

  count: function(selector, rest) {
    var key = toHex(selector) + '-' + rest;
    this.ids[key] = (this.ids[key] || 0) + 1;
  },

  step: function(log, db) {
    var op = log.op.toString();
    if (!this.inputAt.hasOwnProperty(op)) {
      return;
    }
    if (isPrecompiled(toAddress(log.stack.peek(1).toString(16)))) {
      return;
    }
    var at = this.inputAt[op];
    var offset = log.stack.peek(at).valueOf();
    var size = log.stack.peek(at + 1).valueOf();
    if (size >= 4) {
      this.count(log.memory.slice(offset, offset + 4), size - 4);
    }
  },

  fault: function(log, db) {},

  result: function(ctx, db) {
    // A contract creation's input is code, not a call.
    if (ctx.type === 'CALL' && ctx.input.length >= 4 && !isPrecompiled(ctx.to)) {
      this.count(slice(ctx.input, 0, 4), ctx.input.length - 4);
    }
    return this.ids;
  }
})
