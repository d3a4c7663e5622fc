// The smallest tracer: it looks at nothing, and its result is an empty object.
({
  // Called for every instruction the machine executes.
  step: function(log, db) {},

  // Called when an instruction fails.
  fault: function(log, db) {},

  // Called once the transaction has ended; returns the tracer's output.
  result: function(ctx, db) {
    return {};
  }
})
