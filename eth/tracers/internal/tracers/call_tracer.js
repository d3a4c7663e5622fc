// The tree of calls a transaction makes. The transaction itself and every
// CREATE, CREATE2, SELFDESTRUCT, CALL, CALLCODE, DELEGATECALL and STATICCALL
// (calls of precompiled contracts left out) become one frame: its type, the
// sender (from), the recipient (to), value, gas, gas used, input, output and
// the error that ended it, with the frames it made in order under "calls". The
// outermost frame also carries the time the transaction took. Amounts are hex
// texts; a frame leaves out what it does not have.
({
  // Frames still running, outermost first. callstack[0] stands for the
  // transaction, whose own values come from ctx at the end.
  callstack: [{}],
  // Set by a call or create, so the callee's first step can read the gas it got.
  descended: false,

  top: function() {
    return this.callstack[this.callstack.length - 1];
  },

  // Files a finished frame under its caller.
  attach: function(call) {
    var caller = this.top();
    if (caller.calls === undefined) {
      caller.calls = [];
    }
    caller.calls.push(call);
  },

  // Turns the working members of a finished frame into its output.
  tidy: function(call) {
    if (call.gas !== undefined) {
      call.gas = '0x' + call.gas.toString(16);
    }
    if (call.gasUsed !== undefined) {
      call.gasUsed = '0x' + call.gasUsed.toString(16);
    }
    delete call.gasIn;
    delete call.gasCost;
    delete call.outOff;
    delete call.outLen;
    return call;
  },

  step: function(log, db) {
    if (log.getError() !== undefined) {
      this.fault(log, db);
      return;
    }
    var depth = log.getDepth();
    if (this.descended) {
      // A callee without code never runs a step; its caller does.
      if (depth >= this.callstack.length) {
        this.top().gas = log.getGas();
      }
      this.descended = false;
    }
    if (depth === this.callstack.length - 1) {
      this.exit(log, db);
    }
    var op = log.op.toString();
    if (op === 'CREATE' || op === 'CREATE2') {
      this.enterCreate(op, log);
    } else if (op === 'CALL' || op === 'CALLCODE' || op === 'DELEGATECALL' || op === 'STATICCALL') {
      this.enterCall(op, log);
    } else if (op === 'SELFDESTRUCT') {
      this.selfdestruct(log, db);
    } else if (op === 'REVERT') {
      this.top().error = 'execution reverted';
    }
  },

  enterCreate: function(op, log) {
    var offset = log.stack.peek(1).valueOf();
    var size = log.stack.peek(2).valueOf();
    this.callstack.push({
      type: op,
      from: toHex(log.contract.getAddress()),
      input: toHex(log.memory.slice(offset, offset + size)),
      gasIn: log.getGas(),
      gasCost: log.getCost(),
      value: '0x' + log.stack.peek(0).toString(16)
    });
    this.descended = true;
  },

  enterCall: function(op, log) {
    var to = toAddress(log.stack.peek(1).toString(16));
    if (isPrecompiled(to)) {
      return;
    }
    var withValue = op === 'CALL' || op === 'CALLCODE';
    var at = withValue ? 3 : 2;
    var offset = log.stack.peek(at).valueOf();
    var size = log.stack.peek(at + 1).valueOf();
    var call = {
      type: op,
      from: toHex(log.contract.getAddress()),
      to: toHex(to),
      input: toHex(log.memory.slice(offset, offset + size)),
      gasIn: log.getGas(),
      gasCost: log.getCost(),
      outOff: log.stack.peek(at + 2).valueOf(),
      outLen: log.stack.peek(at + 3).valueOf()
    };
    if (withValue) {
      call.value = '0x' + log.stack.peek(2).toString(16);
    }
    this.callstack.push(call);
    this.descended = true;
  },

  selfdestruct: function(log, db) {
    var address = log.contract.getAddress();
    this.attach({
      type: 'SELFDESTRUCT',
      from: toHex(address),
      to: toHex(toAddress(log.stack.peek(0).toString(16))),
      gas: '0x' + log.getGas().toString(16),
      gasUsed: '0x' + log.getCost().toString(16),
      value: '0x' + db.getBalance(address).toString(16)
    });
  },

  // The frame on top has returned: its caller runs again, with the result of
  // the call or create on top of its stack.
  exit: function(log, db) {
    var call = this.callstack.pop();
    var result = log.stack.peek(0).toString(16);
    if (call.type === 'CREATE' || call.type === 'CREATE2') {
      call.gasUsed = call.gasIn - call.gasCost - log.getGas();
      if (result !== '0') {
        var created = toAddress(result);
        call.to = toHex(created);
        call.output = toHex(db.getCode(created));
      } else if (call.error === undefined) {
        call.error = 'internal failure';
      }
    } else {
      if (call.gas !== undefined) {
        call.gasUsed = call.gasIn - call.gasCost + call.gas - log.getGas();
      }
      if (result !== '0' || call.error === 'execution reverted') {
        call.output = toHex(log.memory.slice(call.outOff, call.outOff + call.outLen));
      } else if (call.error === undefined) {
        call.error = 'internal failure';
      }
    }
    this.attach(this.tidy(call));
  },

  fault: function(log, db) {
    var depth = log.getDepth();
    // The transaction's own failure arrives with ctx; a frame already ended
    // here by a step that called fault has nothing left to close.
    if (depth < 2 || depth !== this.callstack.length) {
      return;
    }
    var call = this.callstack.pop();
    if (this.descended) {
      call.gas = log.getGas();
      this.descended = false;
    }
    call.error = log.getError();
    // A failed frame spends all the gas it was given.
    if (call.gas !== undefined) {
      call.gasUsed = call.gas;
    }
    this.attach(this.tidy(call));
  },

  result: function(ctx, db) {
    // Frames still open when the transaction ended belong to their callers.
    while (this.callstack.length > 1) {
      this.attach(this.tidy(this.callstack.pop()));
    }
    var result = {
      type: ctx.type,
      from: toHex(ctx.from),
      to: toHex(ctx.to),
      value: '0x' + ctx.value.toString(16),
      gas: '0x' + ctx.gas.toString(16),
      gasUsed: '0x' + ctx.gasUsed.toString(16),
      input: toHex(ctx.input),
      output: toHex(ctx.output),
      time: ctx.time
    };
    var own = this.callstack[0];
    if (own.calls !== undefined) {
      result.calls = own.calls;
    }
    if (own.error !== undefined) {
      result.error = own.error;
    } else if (ctx.error !== undefined) {
      result.error = ctx.error;
    }
    // Only a revert returns data worth showing beside its error.
    if (result.error !== undefined && (result.error !== 'execution reverted' || result.output === '0x')) {
      delete result.output;
    }
    return this.ordered(result);
  },

  // The frame's members in one fixed order, absent ones left out, and its
  // inner frames likewise.
  ordered: function(call) {
    var keys = ['type', 'from', 'to', 'value', 'gas', 'gasUsed', 'input', 'output', 'error', 'time', 'calls'];
    var out = {};
    for (var i = 0; i < keys.length; i++) {
      if (call[keys[i]] !== undefined) {
        out[keys[i]] = call[keys[i]];
      }
    }
    if (out.calls !== undefined) {
      for (var j = 0; j < out.calls.length; j++) {
        out.calls[j] = this.ordered(out.calls[j]);
      }
    }
    return out;
  }
})
