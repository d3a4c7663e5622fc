// Counts pairs of opcodes that ran one right after the other at the same call
// depth, keyed by the two names joined with a hyphen ("PUSH1-MSTORE": 3). A
// change of depth starts the pairs afresh, so a call instruction and the
// callee's first instruction never form a pair.
({
  hist: {},
  depth: 0,
  // The previous opcode's name at this depth; "" when there is none yet.
  last: '',

  step: function(log, db) {
    var op = log.op.toString();
    var depth = log.getDepth();
    if (depth !== this.depth) {
      this.depth = depth;
      this.last = '';
    }
    if (this.last !== '') {
      var key = this.last + '-' + op;
      this.hist[key] = (this.hist[key] || 0) + 1;
    }
    this.last = op;
  },

  fault: function(log, db) {},

  result: function(ctx, db) {
    return this.hist;
  }
})
