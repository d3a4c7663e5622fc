// Counts how often each opcode ran, keyed by its name ("PUSH1": 12). A
// transaction that ran no instruction at all has no result.
({
  hist: {},
  nops: 0,

  step: function(log, db) {
    var op = log.op.toString();
    this.hist[op] = (this.hist[op] || 0) + 1;
    this.nops++;
  },

  fault: function(log, db) {},

  result: function(ctx, db) {
    if (this.nops > 0) {
      return this.hist;
    }
  }
})
