'use strict';

// bcoin's full node, started as bcoin's own command line (node_modules/bcoin/bin/node) starts it
// and with the same options, whose mempool and miner behave as today's Bitcoin nodes and miners
// do while fees spike. For tests only.
//
//   node bcoin-node.js [bcoin's node options]
//
// Replacement, always on: a transaction that spends what mempool transactions spend replaces them
// when it pays a higher fee rate than each of them and an absolute fee of at least what they and
// their descendants pay plus the minimum relay fee for its own size (the fee rules of Bitcoin
// Core's replacement; like current nodes, it asks no signal of the replaced). The replaced and
// their descendants leave the mempool. A replacement that pays too little is refused as
// 'insufficientfee' 'insufficient fee', one that spends an output of what it would replace as
// 'invalid' 'bad-txns-spends-conflicting-tx'; the mempool is then as it was.
//
// One JSON-RPC method more:
//   setminerfeerate satPerKvB   from now on, a block that generate or generatetoaddress mines
//                               holds only the mempool transactions that pay at least that rate
//                               (fee per 1000 virtual bytes) and the unconfirmed ancestors of
//                               those: a child paying it brings its low parent. The others wait
//                               in the mempool. 0, the rate it starts with, mines everything as
//                               bcoin does. Answers null.
// Prints nothing of its own.

const {createRequire} = require('module');
const FullNode = require('bcoin/lib/node/fullnode');
const policy = require('bcoin/lib/protocol/policy');
const {VerifyError} = require('bcoin/lib/protocol/errors');
const {RPCError, errors} = createRequire(require.resolve('bcoin/lib/node/rpc'))('bweb');

process.title = 'bcoin';

// The mempool entries that `entry` replaces: those spending what it spends, each after its own
// descendants (the order in which evicting them one by one keeps every ancestor's totals right).
function replacedBy(mempool, entry) {
  const replaced = new Map();
  const visit = (victim) => {
    if (replaced.has(victim.txid()))
      return;
    const hash = victim.tx.hash('hex');
    for (let index = 0; index < victim.tx.outputs.length; index++) {
      const spender = mempool.getSpent(hash, index);
      if (spender)
        visit(spender);
    }
    replaced.set(victim.txid(), victim);
  };
  const conflicts = [];
  for (const {prevout} of entry.tx.inputs) {
    const conflict = mempool.getSpent(prevout.hash, prevout.index);
    if (conflict && !conflicts.includes(conflict))
      conflicts.push(conflict);
  }
  for (const conflict of conflicts)
    visit(conflict);
  return {conflicts, replaced: [...replaced.values()]};
}

// Throws the VerifyError that refuses `entry` as the replacement of `conflicts` and `replaced`.
function checkReplacement(mempool, entry, conflicts, replaced) {
  const tx = entry.tx;
  for (const {prevout} of tx.inputs) {
    if (replaced.some(victim => victim.tx.hash('hex') === prevout.hash))
      throw new VerifyError(tx, 'invalid', 'bad-txns-spends-conflicting-tx', 0);
  }
  const higherRate = conflicts.every(conflict => entry.deltaFee * conflict.size > conflict.deltaFee * entry.size);
  const replacedFee = replaced.reduce((sum, victim) => sum + victim.deltaFee, 0);
  const relayFee = policy.getMinFee(entry.size, mempool.options.minRelay);
  if (!higherRate || entry.deltaFee < replacedFee + relayFee)
    throw new VerifyError(tx, 'insufficientfee', 'insufficient fee', 0);
}

function replaceByFee(mempool) {
  mempool.options.replaceByFee = true;
  // A spend of what the mempool spends already is judged as a replacement once the transaction
  // has passed every other check, right before it is added.
  mempool.isDoubleSpend = () => false;
  const addEntry = mempool.addEntry;
  mempool.addEntry = function(entry, view) {
    const {conflicts, replaced} = replacedBy(this, entry);
    if (conflicts.length > 0) {
      checkReplacement(this, entry, conflicts, replaced);
      for (const victim of replaced) {
        this.evictEntry(victim);
        this.logger.debug('Replaced %s in mempool by %s.', victim.txid(), entry.txid());
      }
    }
    return addEntry.call(this, entry, view);
  };
}

// The mempool as the miner sees it under `rate`: the entries that pay it and their ancestors, in
// the mempool's own order. That takes every package paying the rate (a parent with descendants
// whose fees lift it): a package's rate lies between its members' rates, so one of them pays it.
function paying(mempool, rate) {
  const chosen = new Set();
  const choose = (entry) => {
    if (chosen.has(entry))
      return;
    chosen.add(entry);
    for (const {prevout} of entry.tx.inputs) {
      const parent = mempool.getEntry(prevout.hash);
      if (parent)
        choose(parent);
    }
  };
  for (const entry of mempool.map.values()) {
    if (entry.deltaFee * 1000 >= rate * entry.size)
      choose(entry);
  }
  const map = new Map([...mempool.map].filter(([, entry]) => chosen.has(entry)));
  return Object.create(mempool, {map: {value: map}});
}

function minerFeeRate(miner, rpc) {
  let rate = 0;
  const assemble = miner.assemble;
  miner.assemble = function(attempt) {
    if (rate === 0 || !this.mempool)
      return assemble.call(this, attempt);
    return assemble.call(Object.create(this, {mempool: {value: paying(this.mempool, rate)}}), attempt);
  };
  rpc.add('setminerfeerate', async (args, help) => {
    if (help || args.length !== 1 || !Number.isSafeInteger(args[0]) || args[0] < 0)
      throw new RPCError(errors.INVALID_PARAMS, 'setminerfeerate satPerKvB');
    rate = args[0];
    return null;
  });
}

const node = new FullNode({
  config: true,
  argv: true,
  env: true,
  logFile: true,
  logConsole: true,
  logLevel: 'debug',
  memory: false,
  workers: true,
  listen: true,
  replaceByFee: true,
  loader: require
});

if (!node.config.bool('no-wallet') && !node.has('walletdb'))
  node.use(require('bcoin/lib/wallet/plugin'));

replaceByFee(node.mempool);
minerFeeRate(node.miner, node.rpc);

process.on('unhandledRejection', (err) => {
  throw err;
});

(async () => {
  await node.ensure();
  await node.open();
  await node.connect();
  node.startSync();
})().catch((err) => {
  console.error(err.stack);
  process.exit(1);
});
