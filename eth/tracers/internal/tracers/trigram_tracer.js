// Counts triples of opcodes that ran one right after the other at the same
// call depth, keyed by the three names joined with hyphens
// ("PUSH1-PUSH1-MSTORE": 2). A change of depth starts the triple afresh.
({
  hist: {},
  depth: 0,
  // The two opcode names before this one at this depth, oldest first; ""
  // where there is none yet.
  first: '',
  second: '',

  step: function(log, db) {
    var op = log.op.toString();
    var depth = log.getDepth();
    if (depth !== this.depth) {
      this.depth = depth;
      this.first = '';
      this.second = '';
    }
    if (this.first !== '') {
      var key = this.first + '-' + this.second + '-' + op;
      this.hist[key] = (this.hist[key] || 0) + 1;
    }
    this.first = this.second;
    this.second = op;
  },

  fault: function(log, db) {},

  result: function(ctx, db) {
    return this.hist;
  }
})
