// What a disassembler needs of a transaction: the instructions each call frame
// executed, in order. Every instruction has its opcode number ("op") and depth
// and the stack items it left ("pushed", hex texts, deepest first; a DUP or
// SWAP lists the whole window it worked on); a JUMPDEST adds its program
// counter ("pc") and a PUSH the length of its data ("len"). A call adds the
// gas, target, value and input of the call and, when the callee ran, its frame
// ("frame"); a create adds value and input. Every frame that returned or
// reverted with data has it under "ret". The result is the outermost frame.
({
  // Frames still running, outermost first, each with the instruction that
  // ran last in it and the number of stack items that instruction leaves.
  open: [{frame: {ops: []}, last: null, pushes: 0}],

  // Opcodes that leave one item, as ranges; PUSH, DUP and SWAP are counted
  // apart and all others leave none.
  oneItem: [[0x01, 0x0b], [0x10, 0x1d], [0x20, 0x20], [0x30, 0x36], [0x38, 0x38],
    [0x3a, 0x3b], [0x3d, 0x3d], [0x3f, 0x48], [0x51, 0x51], [0x54, 0x54], [0x58, 0x5a],
    [0xf0, 0xf2], [0xf4, 0xf5], [0xfa, 0xfa]],

  pushes: function(op) {
    if (op >= 0x5f && op <= 0x7f) {
      return 1;
    }
    if (op >= 0x80 && op <= 0x9f) {
      return (op & 0x0f) + 2;
    }
    for (var i = 0; i < this.oneItem.length; i++) {
      if (op >= this.oneItem[i][0] && op <= this.oneItem[i][1]) {
        return 1;
      }
    }
    return 0;
  },

  word: function(value) {
    return '0x' + value.toString(16);
  },

  step: function(log, db) {
    var depth = log.getDepth();
    while (this.open.length > depth) {
      this.open.pop();
    }
    if (this.open.length < depth) {
      // The callee of the caller's last instruction has started.
      var frame = {ops: []};
      var caller = this.open[this.open.length - 1];
      if (caller.last !== null) {
        caller.last.frame = frame;
      }
      this.open.push({frame: frame, last: null, pushes: 0});
    }
    var here = this.open[depth - 1];
    if (here.last !== null && here.pushes > 0) {
      var pushed = [];
      for (var i = here.pushes - 1; i >= 0; i--) {
        pushed.push(this.word(log.stack.peek(i)));
      }
      here.last.pushed = pushed;
    }
    var op = log.op.toNumber();
    var entry = {op: op, depth: depth};
    if (op === 0x5b) {
      entry.pc = log.getPC();
    } else if (op >= 0x5f && op <= 0x7f) {
      entry.len = op - 0x5f;
    } else if (op === 0xf1 || op === 0xf2 || op === 0xf4 || op === 0xfa) {
      var withValue = op === 0xf1 || op === 0xf2;
      var at = withValue ? 3 : 2;
      var offset = log.stack.peek(at).valueOf();
      var size = log.stack.peek(at + 1).valueOf();
      entry.gas = this.word(log.stack.peek(0));
      entry.to = toHex(toAddress(log.stack.peek(1).toString(16)));
      if (withValue) {
        entry.value = this.word(log.stack.peek(2));
      }
      entry.input = toHex(log.memory.slice(offset, offset + size));
    } else if (op === 0xf0 || op === 0xf5) {
      var from = log.stack.peek(1).valueOf();
      entry.value = this.word(log.stack.peek(0));
      entry.input = toHex(log.memory.slice(from, from + log.stack.peek(2).valueOf()));
    } else if (op === 0xf3 || op === 0xfd) {
      var start = log.stack.peek(0).valueOf();
      here.frame.ret = toHex(log.memory.slice(start, start + log.stack.peek(1).valueOf()));
    }
    here.frame.ops.push(entry);
    here.last = entry;
    here.pushes = this.pushes(op);
  },

  fault: function(log, db) {},

  result: function(ctx, db) {
    return this.open[0].frame;
  }
})
