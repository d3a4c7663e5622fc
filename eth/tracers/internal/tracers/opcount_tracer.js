// Counts the instructions the machine executed before the transaction ended.
({
  count: 0,

  step: function(log, db) {
    this.count++;
  },

  // A failed instruction is not counted: it did not run to its end.
  fault: function(log, db) {},

  result: function(ctx, db) {
    return this.count;
  }
})
