// The state a transaction found: every account it touched, with its balance,
// nonce, code and each storage slot it read or wrote, as it was before the
// transaction, keyed by address. A genesis holding that state is enough to
// replay the transaction.
//
// The state the host shows already has the transaction's value moved and the
// sender's nonce raised, so the result moves the value back to the sender,
// lowers the sender's nonce by one and drops the account the transaction
// creates. An account created by an inner CREATE is looked up before it is
// made, so it shows as it was.
({
  prestate: {},

  lookupAccount: function(address, db) {
    var key = toHex(address);
    if (this.prestate[key] !== undefined) {
      return;
    }
    this.prestate[key] = {
      balance: db.getBalance(address),
      nonce: db.getNonce(address),
      code: toHex(db.getCode(address)),
      storage: {}
    };
  },

  lookupStorage: function(address, slot, db) {
    this.lookupAccount(address, db);
    var storage = this.prestate[toHex(address)].storage;
    var key = toHex(slot);
    if (storage[key] === undefined) {
      storage[key] = toHex(db.getState(address, slot));
    }
  },

  step: function(log, db) {
    var address = log.contract.getAddress();
    this.lookupAccount(address, db);
    var op = log.op.toString();
    if (op === 'BALANCE' || op === 'EXTCODESIZE' || op === 'EXTCODECOPY' ||
        op === 'EXTCODEHASH' || op === 'SELFDESTRUCT') {
      this.lookupAccount(toAddress(log.stack.peek(0).toString(16)), db);
    } else if (op === 'CALL' || op === 'CALLCODE' || op === 'DELEGATECALL' || op === 'STATICCALL') {
      this.lookupAccount(toAddress(log.stack.peek(1).toString(16)), db);
    } else if (op === 'CREATE') {
      this.lookupAccount(toContract(address, db.getNonce(address)), db);
    } else if (op === 'CREATE2') {
      var offset = log.stack.peek(1).valueOf();
      var code = log.memory.slice(offset, offset + log.stack.peek(2).valueOf());
      this.lookupAccount(toContract2(address, log.stack.peek(3).toString(16), code), db);
    } else if (op === 'SLOAD' || op === 'SSTORE') {
      this.lookupStorage(address, toWord(log.stack.peek(0).toString(16)), db);
    }
  },

  fault: function(log, db) {},

  result: function(ctx, db) {
    this.lookupAccount(ctx.from, db);
    this.lookupAccount(ctx.to, db);
    var sender = this.prestate[toHex(ctx.from)];
    var recipient = this.prestate[toHex(ctx.to)];
    // In this order a transfer to oneself leaves the balance as it was.
    sender.balance = bigInt(sender.balance).add(ctx.value);
    recipient.balance = bigInt(recipient.balance).subtract(ctx.value);
    sender.nonce--;
    if (ctx.type === 'CREATE') {
      delete this.prestate[toHex(ctx.to)];
    }
    for (var key in this.prestate) {
      if (this.prestate.hasOwnProperty(key)) {
        this.prestate[key].balance = '0x' + this.prestate[key].balance.toString(16);
      }
    }
    return this.prestate;
  }
})
