'use strict';

// An Electrum-protocol server over a bcoin regtest node, for tests only. It listens with TLS
// on 127.0.0.1 and answers from what the node holds: blocks, transactions, mempool and fee
// estimates are read over the node's HTTP interface. Electrum names scripts by their script
// hash, which the node does not index, so the server keeps a script-hash index of its own:
// it reads every block at start, then follows new blocks and the mempool; on a reorganisation it
// takes back the blocks the node dropped and reads only the new branch.
//
//   node electrum-server.js --port=N --cert=FILE --key=FILE --node-port=N --api-key=KEY [--fee-rate=BTC]
//       [--require-version] [--mempool-poll-ms=N [--lag-after-block]] [--no-fee-estimate]
//       [--broadcast-log=FILE] [--max-protocol=VERSION]
//
// bcoin's regtest has no fee estimate (it answers -1); with --fee-rate the server answers every
// fee estimate with that fixed rate in whole coins per kilobyte instead, so that tests can run
// code that needs one. The other options make it behave as current public servers do:
//   --require-version    every request before "server.version" is refused with error 1 and the
//                        connection closed, as servers of protocol 1.6 do;
//   --mempool-poll-ms=N  the mempool view is refreshed only every N ms, not at each request or
//                        broadcast (each refresh prints "mempool refreshed"); blocks still count
//                        at once, and a mined transaction leaves the view with its block;
//   --lag-after-block    with --mempool-poll-ms: a block does not touch the mempool view, as on
//                        servers that keep their mempool figures until their next poll. Until
//                        the poll, the history lists a mined transaction both in its block and
//                        at height 0, the unspent list also gives its unspent outputs at height
//                        0, and the balance adds the old mempool change to the new confirmed
//                        balance;
//   --no-fee-estimate    every fee estimate is answered with -1;
//   --max-protocol=V     the highest protocol agreed (default 1.6), as older servers have it.
// Each session answers in the forms of the protocol its "server.version" agreed (1.4 before it):
// under 1.6 "blockchain.block.headers" gives a "headers" list of one hex each, before it one
// "hex" of them all. Of what the wallet asks, only that answer differs between the two.
// With --broadcast-log every broadcast's raw transaction is appended to FILE as one line of hex
// before it goes to the node, so that a test can tell what reached the server.
// Prints "listening <port>" once the index is built and the port is open.
//
// Faults a test asks for, one line each on standard input:
//   drop-next-broadcast-answer   the next broadcast goes to the node as usual but its answer,
//                                its txid or its refusal, is never sent (printed back as
//                                "dropping next broadcast answer").
//   hold-mempool-view            with --mempool-poll-ms: no poll refreshes the mempool view until
//   release-mempool-view         it is released, however long a test takes under load (printed
//                                back as "mempool view held" and "mempool view released").
//   hold-next-broadcast          the next broadcast is neither taken to the node nor answered: a
//                                node slower than the client's patience. While it is held, each
//                                lookup of its transaction prints "held transaction looked up"
//                                (and is answered as the node answers: not found). Printed back as
//                                "holding next broadcast".
//   release-held-broadcast       takes the held broadcast to the node, still without an answer to
//                                the client; prints "held broadcast released" once the node has it.
//   hold-block-headers           from now on no "blockchain.block.headers" is answered until
//   release-block-headers        they are released: a server slow to serve headers. Each request
//                                held prints "block headers held"; printed back as "holding block
//                                headers" and "block headers released".
//   fault-on <name>              from the next block the server takes in, until the faults are
//                                switched off, the answers about scripts lag behind each block as
//                                the fault <name> of FAULTS says (printed back as "fault <name>
//                                on"; several combine). The state before a block is the index as
//                                the last request before it left it; a fault that freezes the
//                                mempool view does so from the moment it is on.
//   lie-on <name>                from now on the server lies about transactions as the lie
//                                <name> of LIES says (printed back as "lie <name> on"); cleared
//                                by faults-off. A lie that shows a made-up output is switched
//                                on with it: "lie-on <name> <output script hex> <satoshi>".
//   history-limit <rule> <N>     from now on the server refuses to list a script of many entries
//                                as the server of <rule> does with a limit of N entries (printed
//                                back as "history limit <rule> <N>"), rules in HISTORY_LIMIT_RULES.
//   withhold <txid>              from now on the transaction is left out of every answer: the
//                                histories, the mempool lists and statuses, the balances and the
//                                unspent lists (what it spends is unspent there, what it pays
//                                missing), "transaction.get" (not found, as an unknown txid) and
//                                "get_merkle" (refused). Its broadcast still reaches the node.
//                                Printed back as "withholding <txid>"; several add up.
//   withhold-spends <txid>:<n>   from now on every transaction that spends output <n> of <txid>
//                                is withheld as by "withhold", as the server takes it into its
//                                mempool view or its chain, before its txid is known; one in the
//                                mempool view at the switch is withheld too, one mined before is
//                                not looked for. Printed back as "withholding spends of
//                                <txid>:<n>"; several add up.
//   faults-off                   every answer up to date again, no lie told, no limit, nothing
//                                withheld (printed back as "faults off").
//   fee-rate <BTC per kB>        from now on every fee estimate is answered with that rate, as
//                                public servers' estimates follow a fee spike (printed back as
//                                "fee rate <BTC per kB>"; a rate that is no positive number is
//                                passed over).

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const tls = require('tls');
const bcoin = require('bcoin');

const MAX_LINE_BYTES = 16 * 1024 * 1024;
const FOLLOW_INTERVAL_MS = 200;
const BLOCK_FETCH_BATCH = 16;
const LOCKTIME_THRESHOLD = 500000000;
const COINBASE_PREVOUT = '0000000000000000000000000000000000000000000000000000000000000000';
const SERVER_SOFTWARE = 'kalvren-test-electrum 1.0';
const PROTOCOL_MIN = '1.4';
const PROTOCOL_MAX = '1.6';

// Electrum error codes as ElectrumX uses them.
const BAD_REQUEST = 1;
const DAEMON_ERROR = 2;
const INVALID_REQUEST = -32600;
const METHOD_NOT_FOUND = -32601;
const PARSE_ERROR = -32700;

// How servers refuse to list a script of many entries, with `limit` the number a test switched on:
//   electrumx  ElectrumX: the history and the status are refused with error 1 "history too large"
//              once the CONFIRMED entries reach the limit (its MAX_SEND // 99); the mempool list
//              is answered whatever the history's length; the unspent list is refused only for its
//              answer's bytes, as its JSON-RPC layer (aiorpcx) does with any answer over MAX_SEND:
//              error -32600 "response too large (over N bytes". MAX_SEND is taken as limit * 99.
//              Only the unspent list is held to it: the real floor of 350000 bytes lets headers
//              and transactions through that a test's small limit would refuse.
//   electrs    Blockstream's electrs: the history and the status are refused once ALL entries,
//              the mempool's included, exceed the limit ("Too many history entries"), the unspent
//              list once its confirmed outputs exceed it ("Too many unspent outputs"); it has no
//              "blockchain.scripthash.get_mempool". Its errors are a bare string, not an object.
// A subscription whose status can no longer be given is dropped with a last notification of a null
// status by ElectrumX; electrs drops the whole connection.
const HISTORY_LIMIT_RULES = new Set(['electrumx', 'electrs']);
const ELECTRUMX_BYTES_PER_ENTRY = 99;

// The faults a test can switch on, as the parts of each answer that the server gives as they were
// before the latest block it took in:
//   chain    the part the blocks give;
//   mempool  the part the mempool view gives: the view from before the block, what the block
//            mined still in it;
//   mined    what that view said of the transactions the block mined, given besides the rest;
//   unseen   (unspent list) the outputs the mempool view holds unspent, listed at 0 even where the
//            chain has spent them since;
//   empty    no mempool at all, with the chain from before the block: a server still taking in a
//            block.
// A fault with `behind` answers, from the moment it is switched on, from the index one block below
// its tip with no mempool, the tip's header included.
// A fault with `freezesMempool` keeps the mempool view as it is from the moment it is switched on:
// the node takes broadcasts in, the view does not.
const FAULTS = {
  // The history leaves out what the latest block mined, while the balance and the unspent list
  // count it in its block: a server that clears its cache of confirmed histories only when it
  // next notifies its sessions.
  'history-lags-unspent': { history: ['chain'] },
  // The unspent list gives the outputs of what the latest block mined at their height and at 0.
  'outpoint-at-two-heights': { unspent: ['mined'] },
  // The balance adds the mempool change of what the latest block mined to the confirmed total
  // that counts it already, and the history lists those transactions at 0 as well.
  'stale-mempool-delta': { balance: ['mined'], history: ['mined'] },
  // Every answer about a script is the one from before the latest block: what it mined is at 0.
  'one-block-behind': { history: ['chain', 'mempool'], balance: ['chain', 'mempool'], unspent: ['chain', 'mempool'] },
  // A send mined before the mempool view took it in: the view that never saw it still holds the
  // coin it spent, listed at 0 beside the send's outputs at their height, and counted in the
  // balance; the history leaves the send out.
  'send-mined-unseen': { freezesMempool: true, history: ['chain'], unspent: ['unseen'] },
  // Mid-block: every answer about a script is the previous block's state, with no mempool.
  'mid-block': { history: ['chain', 'empty'], balance: ['chain', 'empty'], unspent: ['chain', 'empty'] },
  // A server restarted from a store one block behind its node: from the moment it is on, every
  // answer, the tip's included, is the block below the tip's, with no mempool.
  'restarted-behind': { behind: true },
  // From the moment it is on, the headers served for the tip by blockchain.block.headers lie: the
  // link to the block before is broken, or the nonce no longer meets the target of the bits.
  'header-broken-link': { header: 'broken-link' },
  'header-below-target': { header: 'below-target' },
  // From the moment it is on, blockchain.block.headers answers in the form of the protocol the
  // session did not agree: a list under 1.4, one hex under 1.6.
  'headers-other-form': { otherHeadersForm: true }
};

// The most headers one blockchain.block.headers answer holds, as public servers give.
const MAX_HEADERS = 2016;

function doubleSha256(bytes) {
  return crypto.createHash('sha256').update(crypto.createHash('sha256').update(bytes).digest()).digest();
}

// The target compact bits encode, as a BigInt.
function targetOfBits(bits) {
  const size = bits >>> 24;
  const mantissa = BigInt(bits & 0x007fffff);
  return size <= 3 ? mantissa >> BigInt(8 * (3 - size)) : mantissa << BigInt(8 * (size - 3));
}

// A header (hex) told as `lie` says.
function lyingHeader(hex, lie) {
  const bytes = Buffer.from(hex, 'hex');
  if (lie === 'broken-link') {
    bytes[4] ^= 0x01;
    return bytes.toString('hex');
  }
  const target = targetOfBits(bytes.readUInt32LE(72));
  for (;;) {
    bytes.writeUInt32LE((bytes.readUInt32LE(76) + 1) >>> 0, 76);
    if (BigInt('0x' + Buffer.from(doubleSha256(bytes)).reverse().toString('hex')) > target)
      return bytes.toString('hex');
  }
}
// Lies about transactions, told in the verbose form, the history, the unspent list (its heights;
// the balance counts the mempool confirmed for a lie of unmined-as-mined) and the Merkle proof alike, as
// a server would tell them to have a client act on a transaction that is not mined as claimed:
//   unmined-as-mined           a transaction in the mempool is claimed mined LIE_DEPTH blocks
//                              deep: the verbose form gives a made-up block hash and LIE_DEPTH
//                              confirmations, the history and the unspent list give it at that
//                              height, and its proof there is made up;
//   unmined-as-mined-unproven  the same, but the proof is refused with an error;
//   inflated-confirmations     a mined transaction is claimed LIE_DEPTH blocks deeper than it
//                              is: more confirmations in the verbose form, a lower height in the
//                              history and the unspent list, and its true proof given for that
//                              lower height;
//   inflated-verbose           a mined transaction's verbose form alone gives LIE_DEPTH more
//                              confirmations; history and proofs are true;
// and, with a made-up output (a script and a value) switched on with them:
//   made-up-output             a mined transaction's verbose form shows the made-up output in
//                              place of its first one, beside its true raw bytes ("hex"), its
//                              true history and its true proof;
//   made-up-bytes              the same, and its raw bytes (verbose or not) are those of the
//                              transaction so changed, whose hash is not its txid;
//   inner-node                 the parent of the first two transactions of the tip block as it is
//                              when the lie is switched on, a node of that block's Merkle tree, is
//                              shown as a transaction of those 64 bytes paying the made-up output,
//                              listed in the history of the made-up output's script at that
//                              block's height and proven there by the rest of the block's branch.
const LIES = new Set(['unmined-as-mined', 'unmined-as-mined-unproven', 'inflated-confirmations', 'inflated-verbose']);
const PAYING_LIES = new Set(['made-up-output', 'made-up-bytes', 'inner-node']);
const LIE_DEPTH = 3;

const EMPTY_MEMPOOL = { txs: new Map(), outputs: new Map(), spent: new Map(), history: new Map() };

// An error answer; a `bare` one is sent as electrs sends its errors, the message alone.
class RpcError extends Error {
  constructor(code, message, bare = false) {
    super(message);
    this.code = code;
    this.bare = bare;
  }
}

// The length of `value` as Python's json.dumps writes it (", " and ": " between members), by
// which aiorpcx measures an answer.
function pythonJsonLength(value) {
  const separators = count => 2 * Math.max(0, count - 1);
  if (Array.isArray(value))
    return 2 + value.reduce((sum, item) => sum + pythonJsonLength(item), 0) + separators(value.length);
  if (value !== null && typeof value === 'object') {
    const members = Object.entries(value);
    return 2 + members.reduce((sum, [key, item]) => sum + JSON.stringify(key).length + 2 + pythonJsonLength(item), 0)
      + separators(members.length);
  }
  return JSON.stringify(value).length;
}

function parseArgs() {
  const args = {};
  for (const arg of process.argv.slice(2)) {
    const match = /^--([a-z-]+)(?:=(.*))?$/.exec(arg);
    if (!match)
      throw new Error(`bad argument ${arg}`);
    args[match[1]] = match[2] === undefined ? true : match[2];
  }
  for (const name of ['port', 'cert', 'key', 'node-port', 'api-key']) {
    if (!args[name])
      throw new Error(`missing --${name}`);
  }
  return args;
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

function sha256(data) {
  return crypto.createHash('sha256').update(data).digest();
}

// The Merkle branch of the leaf at `pos` among `leaves` (hashes in internal byte order), from
// the leaf up; a level of odd length pairs its last hash with itself.
function merkleBranch(leaves, pos) {
  const branch = [];
  let level = leaves;
  let index = pos;
  while (level.length > 1) {
    if (level.length % 2 === 1)
      level = level.concat([level[level.length - 1]]);
    branch.push(level[index ^ 1]);
    const next = [];
    for (let i = 0; i < level.length; i += 2)
      next.push(sha256(sha256(Buffer.concat([level[i], level[i + 1]]))));
    level = next;
    index >>= 1;
  }
  return branch;
}

// A hash in the order Electrum shows it, from internal byte order, and back.
function shownHash(buffer) {
  return Buffer.from(buffer).reverse().toString('hex');
}

function internalHash(hex) {
  return Buffer.from(hex, 'hex').reverse();
}

function scriptHashOf(scriptHex) {
  return Buffer.from(sha256(Buffer.from(scriptHex, 'hex'))).reverse().toString('hex');
}

function isScriptHash(value) {
  return typeof value === 'string' && /^[0-9a-f]{64}$/.test(value);
}

// -1, 0 or 1 as protocol version a is below, equal to or above b ("1.4" < "1.10").
function compareVersions(a, b) {
  const left = a.split('.').map(Number);
  const right = b.split('.').map(Number);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const difference = (left[i] || 0) - (right[i] || 0);
    if (difference !== 0)
      return Math.sign(difference);
  }
  return 0;
}

const isVersion = value => typeof value === 'string' && /^[0-9]+(\.[0-9]+)*$/.test(value);

// The protocol both sides speak, for the client's version or [min, max] and the server's highest;
// null when none.
function negotiateProtocol(requested, max) {
  const range = Array.isArray(requested) ? requested : [requested === undefined ? PROTOCOL_MIN : requested];
  const [low, high = low] = range;
  if (!isVersion(low) || !isVersion(high))
    return null;
  const chosen = compareVersions(high, max) < 0 ? high : max;
  const floor = compareVersions(low, PROTOCOL_MIN) > 0 ? low : PROTOCOL_MIN;
  return compareVersions(chosen, floor) >= 0 ? chosen : null;
}

// The node's HTTP interface: JSON-RPC on "/" and REST paths, basic auth with its api key.
class NodeClient {
  constructor(port, apiKey) {
    this.port = port;
    this.auth = 'Basic ' + Buffer.from('electrum:' + apiKey).toString('base64');
    this.agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  }

  // A kept-alive connection the node closed as idle just as a request went out on it fails
  // with a reset before the node read anything: that request goes once more on a new one.
  async request(method, path, body) {
    try {
      return await this.requestOnce(method, path, body);
    } catch (err) {
      if (!err.reusedSocket || err.code !== 'ECONNRESET')
        throw err;
      return this.requestOnce(method, path, body);
    }
  }

  requestOnce(method, path, body) {
    return new Promise((resolve, reject) => {
      const req = http.request({
        host: '127.0.0.1', port: this.port, method, path, agent: this.agent,
        headers: { Authorization: this.auth, 'Content-Type': 'application/json' }
      }, res => {
        const chunks = [];
        res.on('data', chunk => chunks.push(chunk));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
        res.on('error', reject);
      });
      req.on('error', err => {
        err.reusedSocket = req.reusedSocket;
        reject(err);
      });
      req.end(body);
    });
  }

  async rpc(method, params = []) {
    const reply = await this.request('POST', '/', JSON.stringify({ method, params, id: 1 }));
    const answer = JSON.parse(reply.body);
    if (answer.error)
      throw new RpcError(answer.error.code, answer.error.message);
    return answer.result;
  }

  // Hands a raw transaction to the node's mempool. Returns once the mempool has taken it in or
  // turned it away: bcoin's REST broadcast answers after its validation, its RPC before it.
  async submit(rawHex) {
    await this.request('POST', '/broadcast', JSON.stringify({ tx: rawHex }));
  }

  // The parsed answer of a GET; null for 404.
  async rest(path) {
    const reply = await this.request('GET', path);
    if (reply.status === 404)
      return null;
    if (reply.status !== 200)
      throw new Error(`GET ${path}: HTTP ${reply.status} ${reply.body}`);
    return JSON.parse(reply.body);
  }
}

// Which transactions touch which script hash, and the unspent outputs of each, for the
// node's chain and mempool.
class ScriptHashIndex {
  constructor(node, lagAfterBlock) {
    this.node = node;
    this.lagAfterBlock = lagAfterBlock;
    // The faults switched on (names of FAULTS), and the state from before the latest block taken
    // in while one was on.
    this.faults = new Set();
    // The txids left out of every answer.
    this.withheld = new Set();
    // The outpoints ("txid:n") whose spends are withheld as they are taken in.
    this.withheldSpends = new Set();
    this.reset();
    this.mempool = this.mempoolView(new Map());
  }

  reset() {
    this.blockHashes = [];
    // For each block, what applying it did to the index, in order: [kind, scriptHash, key, entry].
    this.blockChanges = [];
    this.outputs = new Map(); // "txid:n" -> {scriptHash, value, height}, every confirmed output
    this.history = new Map(); // script hash -> [{tx_hash, height}] in chain order
    this.unspent = new Map(); // script hash -> Map "txid:n" -> {tx_hash, tx_pos, value, height}
    this.headerHex = null;
    this.before = null;
    // The state a server restarted behind its node answers from, or null.
    this.behind = null;
  }

  // The chain's and the mempool's part of the index as they are now, copied where blocks change
  // them in place.
  copyState() {
    return {
      history: new Map([...this.history].map(([scriptHash, entries]) => [scriptHash, entries.slice()])),
      unspent: new Map([...this.unspent].map(([scriptHash, outputs]) => [scriptHash, new Map(outputs)])),
      mempool: this.mempool
    };
  }

  freshState() {
    return { history: this.history, unspent: this.unspent, mempool: this.mempool };
  }

  tipHeight() {
    return this.blockHashes.length - 1;
  }

  async syncChain() {
    const tip = await this.node.rpc('getblockcount');
    // The chain was reorganised, onto another branch or back to a shorter one: the blocks above
    // the one both chains share are taken back. (Reading the whole chain again, every request
    // waiting for it, took longer than a client waits once a test suite had mined a long chain.)
    while (this.tipHeight() >= 0 && (this.tipHeight() > tip
        || await this.node.rpc('getblockhash', [this.tipHeight()]) !== this.blockHashes[this.tipHeight()]))
      this.takeBackBlock();
    if (this.tipHeight() === tip && this.headerHex)
      return;
    if (this.faults.size > 0 && this.headerHex)
      this.before = this.copyState();
    for (let height = this.tipHeight() + 1; height <= tip; height += BLOCK_FETCH_BATCH) {
      const heights = [];
      for (let h = height; h <= Math.min(tip, height + BLOCK_FETCH_BATCH - 1); h++)
        heights.push(h);
      const blocks = await Promise.all(heights.map(h => this.node.rest(`/block/${h}`)));
      for (const block of blocks)
        this.applyBlock(block);
    }
    this.headerHex = await this.node.rpc('getblockheader', [this.blockHashes[this.tipHeight()], false]);
  }

  // Withholds `tx` (the node's JSON) when it spends an outpoint whose spends are withheld.
  withholdIfSpending(tx) {
    if (tx.inputs.some(input => this.withheldSpends.has(`${input.prevout.hash}:${input.prevout.index}`)))
      this.withheld.add(tx.hash);
  }

  applyBlock(block) {
    if (!block || block.height !== this.blockHashes.length)
      throw new Error('the node changed its chain while it was read');
    const changes = [];
    for (const tx of block.txs) {
      this.withholdIfSpending(tx);
      const touched = new Set();
      for (const input of tx.inputs) {
        if (input.prevout.hash === COINBASE_PREVOUT)
          continue;
        const key = `${input.prevout.hash}:${input.prevout.index}`;
        const spent = this.outputs.get(key);
        if (!spent)
          continue;
        touched.add(spent.scriptHash);
        changes.push(['spent', spent.scriptHash, key, this.unspent.get(spent.scriptHash).get(key)]);
        this.unspent.get(spent.scriptHash).delete(key);
      }
      tx.outputs.forEach((output, n) => {
        const scriptHash = scriptHashOf(output.script);
        const key = `${tx.hash}:${n}`;
        this.outputs.set(key, { scriptHash, value: output.value, height: block.height });
        if (!this.unspent.has(scriptHash))
          this.unspent.set(scriptHash, new Map());
        this.unspent.get(scriptHash).set(key, { tx_hash: tx.hash, tx_pos: n, value: output.value, height: block.height });
        changes.push(['created', scriptHash, key]);
        touched.add(scriptHash);
      });
      for (const scriptHash of touched) {
        if (!this.history.has(scriptHash))
          this.history.set(scriptHash, []);
        this.history.get(scriptHash).push({ tx_hash: tx.hash, height: block.height });
        changes.push(['history', scriptHash]);
      }
    }
    this.blockHashes.push(block.hash);
    this.blockChanges.push(changes);
  }

  // Undoes what applying the tip block did, last change first, as if it had never been read.
  takeBackBlock() {
    const changes = this.blockChanges.pop();
    for (let i = changes.length - 1; i >= 0; i--) {
      const [kind, scriptHash, key, entry] = changes[i];
      if (kind === 'history') {
        const history = this.history.get(scriptHash);
        history.pop();
        if (history.length === 0)
          this.history.delete(scriptHash);
      } else if (kind === 'created') {
        this.outputs.delete(key);
        this.unspent.get(scriptHash).delete(key);
      } else {
        this.unspent.get(scriptHash).set(key, entry);
      }
    }
    this.blockHashes.pop();
    this.headerHex = null;
  }

  // Drops from the mempool view what blocks have confirmed since it was read.
  pruneMined() {
    const unmined = new Map([...this.mempool.txs].filter(([txid]) => !this.isConfirmed(txid)));
    if (unmined.size !== this.mempool.txs.size)
      this.mempool = this.mempoolView(unmined);
  }

  // Reads the node's mempool; returns whether the view was replaced. A mempool read while a block
  // came is left: it belongs to a chain the index does not hold yet, and the view from before the
  // block is the one that lags behind it.
  async syncMempool() {
    const txids = await this.node.rpc('getrawmempool');
    const current = new Map();
    for (const txid of txids) {
      const tx = this.mempool.txs.get(txid) || await this.node.rest(`/tx/${txid}`);
      if (tx)
        current.set(txid, tx);
    }
    if (await this.node.rpc('getbestblockhash') !== this.blockHashes[this.tipHeight()])
      return false;
    this.mempool = this.mempoolView(current);
    return true;
  }

  // The mempool's part of the index, from the node's mempool transactions (txid -> the node's
  // transaction JSON). Never changed once made: a view kept over a block stays as it was.
  mempoolView(txs) {
    const outputs = new Map(); // "txid:n" -> {scriptHash, value}
    const spent = new Map(); // "txid:n" -> {scriptHash, value} of the output spent
    const history = new Map(); // script hash -> [{tx_hash, height, fee}]
    for (const [txid, tx] of txs) {
      this.withholdIfSpending(tx);
      tx.outputs.forEach((output, n) => {
        outputs.set(`${txid}:${n}`, { scriptHash: scriptHashOf(output.script), value: output.value });
      });
    }
    const entries = [];
    for (const [txid, tx] of txs) {
      const touched = new Set();
      let unconfirmedParent = false;
      for (const input of tx.inputs) {
        const key = `${input.prevout.hash}:${input.prevout.index}`;
        if (txs.has(input.prevout.hash))
          unconfirmedParent = true;
        const output = this.outputs.get(key) || outputs.get(key);
        if (!output)
          continue;
        spent.set(key, output);
        touched.add(output.scriptHash);
      }
      tx.outputs.forEach(output => touched.add(scriptHashOf(output.script)));
      entries.push({ txid, fee: tx.fee, height: unconfirmedParent ? -1 : 0, touched });
    }
    // Transactions with confirmed inputs first, as Electrum servers list them.
    entries.sort((a, b) => (b.height - a.height) || (a.txid < b.txid ? -1 : a.txid > b.txid ? 1 : 0));
    for (const entry of entries) {
      for (const scriptHash of entry.touched) {
        if (!history.has(scriptHash))
          history.set(scriptHash, []);
        history.get(scriptHash).push({ tx_hash: entry.txid, height: entry.height, fee: entry.fee });
      }
    }
    return { txs, outputs, spent, history };
  }

  isConfirmed(txid) {
    return this.outputs.has(`${txid}:0`);
  }

  // Whether a switched-on fault takes `part` of the answer `answer` from before the latest block.
  lags(answer, part) {
    return this.before !== null && [...this.faults].some(name => (FAULTS[name][answer] || []).includes(part));
  }

  // Whether a switched-on fault keeps the mempool view as it is.
  mempoolFrozen() {
    return [...this.faults].some(name => FAULTS[name].freezesMempool);
  }

  // The chain's part an answer is given from.
  chainFor(answer) {
    if (this.behind)
      return this.behind;
    return this.lags(answer, 'chain') ? this.before : this;
  }

  // The index one block below its tip, with no mempool, and that block's header.
  async stateOneBlockBack() {
    const state = this.copyState();
    const changes = this.blockChanges[this.blockChanges.length - 1] || [];
    for (let i = changes.length - 1; i >= 0; i--) {
      const [kind, scriptHash, key, entry] = changes[i];
      if (kind === 'history')
        state.history.get(scriptHash).pop();
      else if (kind === 'created')
        state.unspent.get(scriptHash).delete(key);
      else
        state.unspent.get(scriptHash).set(key, entry);
    }
    const height = this.tipHeight() - 1;
    const hex = await this.node.rpc('getblockheader', [this.blockHashes[height], false]);
    return { history: state.history, unspent: state.unspent, header: { hex, height } };
  }

  // The mempool view an answer is given from.
  mempoolFor(answer) {
    if (this.behind || this.lags(answer, 'empty'))
      return EMPTY_MEMPOOL;
    return this.lags(answer, 'mempool') ? this.before.mempool : this.mempool;
  }

  // The transactions of the mempool view from before the latest block that a block has mined since.
  minedSinceBefore() {
    return [...this.before.mempool.txs].filter(([txid]) => this.isConfirmed(txid));
  }

  // The entries of `entries` whose transaction is not withheld.
  shown(entries) {
    return entries.filter(entry => !this.withheld.has(entry.tx_hash));
  }

  historyOf(scriptHash) {
    const chain = this.chainFor('history');
    const history = this.shown(chain.history.get(scriptHash) || []).concat(this.mempoolHistoryOf(scriptHash));
    if (!this.lags('history', 'mined'))
      return history;
    // A view kept over a block still holds what the block mined: those are listed at height 0 as
    // well as in their block, as by servers that clear their history cache only at their poll.
    const mined = new Set(this.minedSinceBefore().map(([txid]) => txid));
    const listed = new Set(history.map(entry => `${entry.tx_hash}:${entry.height}`));
    const staleEntries = (this.before.mempool.history.get(scriptHash) || [])
      .filter(entry => mined.has(entry.tx_hash) && !listed.has(`${entry.tx_hash}:${entry.height}`));
    return history.concat(this.shown(staleEntries));
  }

  // The history's mempool part: [{tx_hash, height, fee}].
  mempoolHistoryOf(scriptHash) {
    return this.shown(this.mempoolFor('history').history.get(scriptHash) || []);
  }

  statusOf(scriptHash) {
    const history = this.historyOf(scriptHash);
    if (history.length === 0)
      return null;
    return sha256(history.map(entry => `${entry.tx_hash}:${entry.height}:`).join('')).toString('hex');
  }

  balanceOf(scriptHash) {
    const state = this.chainFor('balance');
    const mempool = this.mempoolFor('balance');
    let confirmed = 0;
    for (const output of (state.unspent.get(scriptHash) || new Map()).values())
      confirmed += output.value;
    let unconfirmed = 0;
    for (const output of mempool.outputs.values()) {
      if (output.scriptHash === scriptHash)
        unconfirmed += output.value;
    }
    for (const spent of mempool.spent.values()) {
      if (spent.scriptHash === scriptHash)
        unconfirmed -= spent.value;
    }
    if (this.lags('balance', 'mined')) {
      // The change the mined transactions brought while in the mempool, counted a second time.
      for (const [txid, tx] of this.minedSinceBefore()) {
        for (const input of tx.inputs) {
          const key = `${input.prevout.hash}:${input.prevout.index}`;
          const output = this.outputs.get(key) || this.before.mempool.outputs.get(key);
          if (output && output.scriptHash === scriptHash)
            unconfirmed -= output.value;
        }
        for (const output of tx.outputs) {
          if (scriptHashOf(output.script) === scriptHash)
            unconfirmed += output.value;
        }
      }
    }
    return { confirmed, unconfirmed };
  }

  unspentOf(scriptHash) {
    const state = this.chainFor('unspent');
    const mempool = this.mempoolFor('unspent');
    const list = [];
    const scriptUnspent = state.unspent.get(scriptHash) || new Map();
    for (const [key, output] of scriptUnspent) {
      if (!mempool.spent.has(key))
        list.push({ tx_hash: output.tx_hash, tx_pos: output.tx_pos, height: output.height, value: output.value });
    }
    for (const [key, output] of mempool.outputs) {
      if (output.scriptHash !== scriptHash || mempool.spent.has(key))
        continue;
      // An output the chain holds is listed again at height 0 only while a kept view still has
      // its transaction, and only while the chain has not spent it. (A chain from before the
      // block never holds it.)
      if (state === this && this.outputs.has(key) && !scriptUnspent.has(key) && !this.lags('unspent', 'unseen'))
        continue;
      const [txHash, n] = key.split(':');
      list.push({ tx_hash: txHash, tx_pos: Number(n), height: 0, value: output.value });
    }
    if (this.lags('unspent', 'mined')) {
      // The mined transactions' outputs the chain still holds, listed at 0 as well.
      for (const [txid, tx] of this.minedSinceBefore()) {
        tx.outputs.forEach((output, n) => {
          const key = `${txid}:${n}`;
          const listed = list.some(entry => entry.tx_hash === txid && entry.tx_pos === n && entry.height === 0);
          if (scriptUnspent.has(key) && !mempool.spent.has(key) && !listed)
            list.push({ tx_hash: txid, tx_pos: n, height: 0, value: output.value });
        });
      }
    }
    return list;
  }
}

// The names Bitcoin Core gives output script types, which Electrum clients read.
function coreScriptType(scriptPubKey) {
  const names = {
    PUBKEY: 'pubkey', PUBKEYHASH: 'pubkeyhash', SCRIPTHASH: 'scripthash', MULTISIG: 'multisig',
    NULLDATA: 'nulldata', WITNESSPUBKEYHASH: 'witness_v0_keyhash', WITNESSSCRIPTHASH: 'witness_v0_scripthash'
  };
  if (names[scriptPubKey.type])
    return names[scriptPubKey.type];
  const script = Buffer.from(scriptPubKey.hex, 'hex');
  const isWitnessProgram = script.length >= 4 && script.length <= 42 && script[0] >= 0x51 && script[0] <= 0x60
    && script[1] === script.length - 2;
  if (isWitnessProgram)
    return script[0] === 0x51 && script.length === 34 ? 'witness_v1_taproot' : 'witness_unknown';
  return 'nonstandard';
}

// The node's verbose transaction in the form Bitcoin Core gives it: the members that only a
// confirmed transaction has are left out while it is unconfirmed.
function coreStyleTransaction(tx) {
  if (tx.blockhash === null || tx.blockhash === undefined) {
    delete tx.blockhash;
    delete tx.confirmations;
    delete tx.time;
    delete tx.blocktime;
  }
  for (const output of tx.vout)
    output.scriptPubKey.type = coreScriptType(output.scriptPubKey);
  return tx;
}

function rejection(reason, rawHex) {
  return new RpcError(BAD_REQUEST, `the transaction was rejected by network rules.\n\n${reason}\n[${rawHex}]`);
}

class ElectrumServer {
  constructor(node, index, options) {
    this.node = node;
    this.index = index;
    this.feeRate = options.feeRate;
    this.requireVersion = options.requireVersion;
    this.maxProtocol = options.maxProtocol;
    this.mempoolPollMs = options.mempoolPollMs;
    this.nextMempoolRefresh = 0;
    this.listening = false;
    this.sessions = new Set();
    // Header hex by block hash: a block's header never changes.
    this.headers = new Map();
    this.currentSync = null;
    this.nextSync = null;
    this.dropNextBroadcastAnswer = false;
    this.holdNextBroadcast = false;
    // The held broadcast's raw transaction and txid, or null.
    this.heldBroadcast = null;
    this.mempoolHeld = false;
    // While headers are held, the resolvers of the "blockchain.block.headers" requests waiting; null otherwise.
    this.heldHeaderRequests = null;
    this.broadcastLog = options.broadcastLog;
    // The lies switched on (names of LIES and PAYING_LIES).
    this.lies = new Set();
    // The output the paying lies show, { script (hex), value (satoshi) }, and the node the
    // inner-node lie shows as a transaction: { txid, height, hex, branch }.
    this.madeUpOutput = null;
    this.innerNode = null;
    // The history limit switched on, { rule (of HISTORY_LIMIT_RULES), entries }, or null.
    this.historyLimit = null;
  }

  limitedBy(rule) {
    return this.historyLimit !== null && this.historyLimit.rule === rule;
  }

  // `history`, a script's history, when the history limit lets it be listed; throws the refusal
  // of the limit's rule otherwise. The status is given or refused with it.
  limitHistory(history) {
    if (this.limitedBy('electrumx') && history.filter(entry => entry.height > 0).length >= this.historyLimit.entries)
      throw new RpcError(BAD_REQUEST, 'history too large');
    if (this.limitedBy('electrs') && history.length > this.historyLimit.entries)
      throw new RpcError(BAD_REQUEST, 'Too many history entries', true);
    return history;
  }

  // The most bytes the answer to `method` may take, as its JSON-RPC layer measures it; null for
  // no bound.
  answerBound(method) {
    if (this.limitedBy('electrumx') && method === 'blockchain.scripthash.listunspent')
      return this.historyLimit.entries * ELECTRUMX_BYTES_PER_ENTRY;
    return null;
  }

  // The withheld transactions that the index counts in `answer`, as the node's JSON, each with
  // whether the chain holds it (otherwise the mempool view does).
  async withheldCounted(answer) {
    const counted = [];
    for (const txid of this.index.withheld) {
      const pending = this.index.mempoolFor(answer).txs.get(txid);
      if (pending)
        counted.push({ tx: pending, mined: false });
      else if (this.index.isConfirmed(txid))
        counted.push({ tx: await this.node.rest(`/tx/${txid}`), mined: true });
    }
    return counted;
  }

  // The output `input` spends when it pays `scriptHash`, as the index holds it; null otherwise.
  spentOutputOf(input, scriptHash) {
    const key = `${input.prevout.hash}:${input.prevout.index}`;
    const output = this.index.outputs.get(key) || this.index.mempool.outputs.get(key);
    return output && output.scriptHash === scriptHash ? output : null;
  }

  // The unspent list with the withheld transactions left out: their outputs are missing and the
  // outputs of the script they spend unspent again.
  async unspentAnswer(scriptHash) {
    const list = this.index.shown(this.index.unspentOf(scriptHash));
    for (const { tx } of await this.withheldCounted('unspent')) {
      for (const input of tx.inputs) {
        const output = this.spentOutputOf(input, scriptHash);
        const { hash, index } = input.prevout;
        if (output && !list.some(coin => coin.tx_hash === hash && coin.tx_pos === index))
          list.push({ tx_hash: hash, tx_pos: index, height: output.height === undefined ? 0 : output.height, value: output.value });
      }
    }
    if (this.limitedBy('electrs') && list.filter(coin => coin.height > 0).length > this.historyLimit.entries)
      throw new RpcError(BAD_REQUEST, 'Too many unspent outputs', true);
    return list;
  }

  // The balance with the withheld transactions left out: what they spend of the script counted
  // back, what they pay it taken off, where they count (confirmed or mempool).
  async balanceAnswer(scriptHash) {
    const balance = this.index.balanceOf(scriptHash);
    for (const { tx, mined } of await this.withheldCounted('balance')) {
      let change = 0;
      for (const input of tx.inputs) {
        const output = this.spentOutputOf(input, scriptHash);
        if (output)
          change += output.value;
      }
      for (const output of tx.outputs) {
        if (scriptHashOf(output.script) === scriptHash)
          change -= output.value;
      }
      balance[mined ? 'confirmed' : 'unconfirmed'] += change;
    }
    return balance;
  }

  // The made-up output in the verbose form, as output `n`.
  madeUpVout(n) {
    const script = bcoin.Script.fromRaw(Buffer.from(this.madeUpOutput.script, 'hex'));
    const address = script.getAddress();
    const scriptPubKey = { asm: script.toString(), hex: this.madeUpOutput.script, type: '' };
    if (address)
      scriptPubKey.address = address.toString('regtest');
    scriptPubKey.type = coreScriptType(scriptPubKey);
    return { value: this.madeUpOutput.value / 1e8, n, scriptPubKey };
  }

  // The raw transaction `hex` with its first output made up.
  madeUpRaw(hex) {
    const tx = bcoin.TX.fromRaw(Buffer.from(hex, 'hex'));
    tx.outputs[0] = new bcoin.Output({ value: this.madeUpOutput.value, script: Buffer.from(this.madeUpOutput.script, 'hex') });
    tx.refresh();
    return tx.toRaw().toString('hex');
  }

  // The parent of the first two transactions of the tip block, told as the inner-node lie says.
  async takeInnerNode() {
    await this.sync();
    const height = this.index.tipHeight();
    const block = await this.node.rest(`/block/${height}`);
    this.innerNode = null;
    if (!block || block.txs.length < 2)
      return;
    const leaves = block.txs.map(tx => internalHash(tx.hash));
    const pair = Buffer.concat([leaves[0], leaves[1]]);
    this.innerNode = {
      txid: shownHash(sha256(sha256(pair))), height, hex: pair.toString('hex'), blockhash: block.hash,
      time: block.time, branch: merkleBranch(leaves, 0).slice(1).map(shownHash)
    };
  }

  // The verbose form of the inner node the inner-node lie shows as a transaction.
  innerNodeTransaction() {
    const node = this.innerNode;
    return {
      txid: node.txid, hash: node.txid, version: 1, size: 64, vsize: 64, weight: 256, locktime: 0, vin: [],
      vout: [this.madeUpVout(0)], hex: node.hex, blockhash: node.blockhash,
      confirmations: this.index.tipHeight() - node.height + 1, time: node.time, blocktime: node.time
    };
  }

  showsInnerNode(txid) {
    return this.lying('inner-node') && this.innerNode !== null && String(txid).toLowerCase() === this.innerNode.txid;
  }

  lying(name) {
    return this.lies.has(name);
  }

  // The height a lie switched on gives instead of an entry's true one.
  claimedHeight(height) {
    if (height <= 0 && (this.lying('unmined-as-mined') || this.lying('unmined-as-mined-unproven')))
      return Math.max(1, this.index.tipHeight() - LIE_DEPTH + 1);
    if (height > 0 && this.lying('inflated-confirmations'))
      return Math.max(1, height - LIE_DEPTH);
    return height;
  }

  async merkleProof(txid, height) {
    txid = String(txid);
    height = Number(height);
    await this.sync();
    if (this.showsInnerNode(txid) && height === this.innerNode.height)
      return { block_height: height, merkle: this.innerNode.branch, pos: 0 };
    if (this.index.withheld.has(txid))
      throw new RpcError(BAD_REQUEST, `tx ${txid} not in block at height ${height}`);
    if (!this.index.isConfirmed(txid) && this.index.mempool.txs.has(txid)) {
      if (this.lying('unmined-as-mined'))
        return { block_height: height, merkle: [sha256(txid).toString('hex'), sha256(height.toString()).toString('hex')], pos: 1 };
      if (this.lying('unmined-as-mined-unproven'))
        throw new RpcError(BAD_REQUEST, `tx ${txid} not in block at height ${height}`);
    }
    const trueHeight = this.lying('inflated-confirmations') ? Math.min(height + LIE_DEPTH, this.index.tipHeight()) : height;
    if (!Number.isInteger(trueHeight) || trueHeight < 0 || trueHeight > this.index.tipHeight())
      throw new RpcError(BAD_REQUEST, `${height} is not a valid height`);
    const block = await this.node.rest(`/block/${trueHeight}`);
    const pos = block ? block.txs.findIndex(tx => tx.hash === txid) : -1;
    if (pos < 0)
      throw new RpcError(BAD_REQUEST, `tx ${txid} not in block at height ${height}`);
    const branch = merkleBranch(block.txs.map(tx => internalHash(tx.hash)), pos);
    return { block_height: height, merkle: branch.map(shownHash), pos };
  }

  // Brings the index up to the node's state as it is now. Calls that arrive while a sync
  // runs share the one that starts after it.
  sync() {
    if (!this.nextSync) {
      const previous = this.currentSync || Promise.resolve();
      this.nextSync = previous.catch(() => {}).then(() => {
        this.currentSync = this.nextSync;
        this.nextSync = null;
        return this.syncOnce();
      });
    }
    return this.nextSync;
  }

  async syncOnce() {
    do {
      await this.index.syncChain();
      if (this.index.mempoolFrozen()) {
        // The view stays as it was, what blocks mined since included.
      } else if (this.mempoolPollMs === undefined) {
        await this.index.syncMempool();
      } else {
        if (!this.index.lagAfterBlock)
          this.index.pruneMined();
        if (!this.mempoolHeld && Date.now() >= this.nextMempoolRefresh && await this.index.syncMempool()) {
          this.nextMempoolRefresh = Date.now() + this.mempoolPollMs;
          if (this.listening)
            process.stdout.write('mempool refreshed\n');
        }
      }
    } while (await this.node.rpc('getblockcount') !== this.index.tipHeight());
  }

  header() {
    if (this.index.behind)
      return this.index.behind.header;
    return { hex: this.index.headerHex, height: this.index.tipHeight() };
  }

  // The header at `height` of the index's chain as hex, a switched-on header lie told for the tip.
  async headerAt(height, tip) {
    const hash = this.index.blockHashes[height];
    if (!this.headers.has(hash))
      this.headers.set(hash, await this.node.rpc('getblockheader', [hash, false]));
    const lie = [...this.index.faults].map(name => FAULTS[name].header).find(Boolean);
    return lie && height === tip ? lyingHeader(this.headers.get(hash), lie) : this.headers.get(hash);
  }

  async handle(session, method, params) {
    const scriptHashParam = () => {
      if (!isScriptHash(params[0]))
        throw new RpcError(BAD_REQUEST, `${params[0]} is not a valid script hash`);
      return params[0];
    };
    switch (method) {
    case 'server.version': {
      const protocol = negotiateProtocol(params[1], this.maxProtocol);
      if (protocol === null) {
        session.closeAfterReply = true;
        throw new RpcError(BAD_REQUEST, `unsupported protocol version: ${JSON.stringify(params[1])}`);
      }
      session.versionSeen = true;
      session.protocol = protocol;
      return [SERVER_SOFTWARE, protocol];
    }
    case 'server.ping':
      return null;
    case 'blockchain.headers.subscribe':
      await this.sync();
      session.headerHeight = this.index.tipHeight();
      return this.header();
    case 'blockchain.block.headers': {
      const start = Number(params[0]);
      const count = Number(params[1]);
      if (!Number.isInteger(start) || start < 0 || !Number.isInteger(count) || count < 0)
        throw new RpcError(BAD_REQUEST, 'invalid start height or count');
      if (this.heldHeaderRequests) {
        await new Promise(resolve => {
          this.heldHeaderRequests.push(resolve);
          process.stdout.write('block headers held\n');
        });
      }
      await this.sync();
      const tip = this.index.tipHeight();
      const hexes = [];
      for (let height = start; height <= Math.min(tip, start + Math.min(count, MAX_HEADERS) - 1); height++)
        hexes.push(await this.headerAt(height, tip));
      const otherForm = [...this.index.faults].some(name => FAULTS[name].otherHeadersForm);
      if ((compareVersions(session.protocol, '1.6') >= 0) !== otherForm)
        return { count: hexes.length, max: MAX_HEADERS, headers: hexes };
      return { hex: hexes.join(''), count: hexes.length, max: MAX_HEADERS };
    }
    case 'blockchain.scripthash.get_history': {
      const scriptHash = scriptHashParam();
      await this.sync();
      const history = this.limitHistory(this.index.historyOf(scriptHash))
        .map(entry => ({ ...entry, height: this.claimedHeight(entry.height) }));
      if (this.lying('inner-node') && this.innerNode && scriptHash === scriptHashOf(this.madeUpOutput.script))
        history.push({ tx_hash: this.innerNode.txid, height: this.innerNode.height });
      return history;
    }
    case 'blockchain.scripthash.get_mempool': {
      if (this.limitedBy('electrs'))
        throw new RpcError(METHOD_NOT_FOUND, `unknown method ${method} [String(${JSON.stringify(params[0])})]`, true);
      const scriptHash = scriptHashParam();
      await this.sync();
      return this.index.mempoolHistoryOf(scriptHash).map(entry => ({ ...entry }));
    }
    case 'blockchain.scripthash.get_balance': {
      const scriptHash = scriptHashParam();
      await this.sync();
      const balance = await this.balanceAnswer(scriptHash);
      if (this.lying('unmined-as-mined') || this.lying('unmined-as-mined-unproven'))
        return { confirmed: balance.confirmed + balance.unconfirmed, unconfirmed: 0 };
      return balance;
    }
    case 'blockchain.scripthash.listunspent': {
      const scriptHash = scriptHashParam();
      await this.sync();
      return (await this.unspentAnswer(scriptHash)).map(coin => ({ ...coin, height: this.claimedHeight(coin.height) }));
    }
    case 'blockchain.scripthash.subscribe': {
      const scriptHash = scriptHashParam();
      await this.sync();
      this.limitHistory(this.index.historyOf(scriptHash));
      const status = this.index.statusOf(scriptHash);
      session.statuses.set(scriptHash, status);
      return status;
    }
    case 'blockchain.transaction.get':
      if (this.heldBroadcast && String(params[0]) === this.heldBroadcast.txid)
        process.stdout.write('held transaction looked up\n');
      // bcoin's words for a transaction it does not know.
      if (this.index.withheld.has(String(params[0])))
        throw new RpcError(DAEMON_ERROR, 'daemon error: Transaction not found.');
      return this.getTransaction(params[0], params[1] === true);
    case 'blockchain.transaction.get_merkle':
      return this.merkleProof(params[0], params[1]);
    case 'blockchain.transaction.broadcast':
      return this.broadcast(params[0]);
    case 'blockchain.estimatefee':
      if (this.feeRate === -1)
        return -1;
      if (this.feeRate !== undefined)
        return this.feeRate;
      return this.nodeCall('estimatefee', [params[0]]);
    default:
      throw new RpcError(METHOD_NOT_FOUND, `unknown method "${method}"`);
    }
  }

  async nodeCall(method, params) {
    try {
      return await this.node.rpc(method, params);
    } catch (e) {
      throw new RpcError(DAEMON_ERROR, `daemon error: ${e.message}`);
    }
  }

  async getTransaction(txid, verbose) {
    if (this.showsInnerNode(String(txid)))
      return verbose ? this.innerNodeTransaction() : this.innerNode.hex;
    const tx = await this.nodeCall('getrawtransaction', [txid, verbose ? 1 : 0]);
    if (!verbose) {
      const mined = this.lying('made-up-bytes') && (await this.node.rest(`/tx/${txid}`) || {}).height >= 0;
      return mined ? this.madeUpRaw(tx) : tx;
    }
    coreStyleTransaction(tx);
    if (tx.blockhash !== undefined && (this.lying('made-up-output') || this.lying('made-up-bytes'))) {
      tx.vout[0] = this.madeUpVout(0);
      if (this.lying('made-up-bytes'))
        tx.hex = this.madeUpRaw(tx.hex);
    }
    if (tx.blockhash === undefined && (this.lying('unmined-as-mined') || this.lying('unmined-as-mined-unproven'))) {
      tx.blockhash = sha256(`${tx.txid}:block`).toString('hex');
      tx.confirmations = LIE_DEPTH;
    } else if (tx.blockhash !== undefined && (this.lying('inflated-confirmations') || this.lying('inflated-verbose'))) {
      tx.confirmations += LIE_DEPTH;
    }
    return tx;
  }

  hold(rawHex) {
    let txid = '';
    try {
      txid = bcoin.TX.fromRaw(Buffer.from(rawHex, 'hex')).txid();
    } catch (e) {
      txid = '';
    }
    this.heldBroadcast = { rawHex, txid };
  }

  // Takes the held broadcast to the node; its outcome goes nowhere, as its client gave up.
  async releaseHeld() {
    const held = this.heldBroadcast;
    this.heldBroadcast = null;
    if (held)
      await this.broadcast(held.rawHex).catch(() => {});
  }

  // Acceptance is read from the node's mempool once it has validated the transaction, and a
  // refusal's reason from the same checks its mempool runs.
  async broadcast(rawHex) {
    if (this.broadcastLog)
      fs.appendFileSync(this.broadcastLog, `${String(rawHex)}\n`);
    let tx = null;
    try {
      tx = bcoin.TX.fromRaw(Buffer.from(String(rawHex), 'hex'));
    } catch (e) {
      tx = null;
    }
    if (!tx) {
      // Bytes that are no transaction: the node's RPC refuses them in its own words.
      try {
        await this.node.rpc('sendrawtransaction', [rawHex]);
      } catch (e) {
        throw rejection(e.message, rawHex);
      }
      throw rejection(await this.refusalReason(tx), rawHex);
    }
    const known = await this.node.rest(`/tx/${tx.txid()}`);
    if (known && known.height >= 0)
      throw rejection('txn-already-known', rawHex);
    if (known)
      return tx.txid();
    await this.node.submit(rawHex);
    if (await this.node.rest(`/tx/${tx.txid()}`))
      return tx.txid();
    throw rejection(await this.refusalReason(tx), rawHex);
  }

  async refusalReason(tx) {
    if (!tx)
      return 'TX decode failed';
    const [sane, saneReason] = tx.checkSanity();
    if (!sane)
      return saneReason;
    if (tx.isCoinbase())
      return 'coinbase';
    const chain = await this.node.rpc('getblockchaininfo');
    const height = chain.blocks + 1;
    if (!tx.isFinal(height, tx.locktime < LOCKTIME_THRESHOLD ? -1 : chain.mediantime))
      return 'non-final';
    const view = new bcoin.CoinView();
    let conflicts = false;
    for (const input of tx.inputs) {
      let coin = await this.node.rest(`/coin/${input.prevout.txid()}/${input.prevout.index}`);
      if (!coin) {
        coin = await this.mempoolSpentCoin(input.prevout);
        if (!coin)
          return 'bad-txns-inputs-missingorspent';
        conflicts = true;
      }
      view.addCoin(bcoin.Coin.fromJSON(coin));
    }
    const [fee, inputsReason] = tx.checkInputs(view, height);
    if (fee === -1)
      return inputsReason;
    const flags = bcoin.Script.flags.STANDARD_VERIFY_FLAGS;
    if (!tx.verify(view, flags)) {
      const mandatory = flags & ~bcoin.Script.flags.ONLY_STANDARD_VERIFY_FLAGS;
      return tx.verify(view, mandatory) ? 'non-mandatory-script-verify-flag' : 'mandatory-script-verify-flag';
    }
    // A valid spend of what the mempool spends is refused only as a replacement that pays too
    // little; the node says so in Bitcoin Core's words.
    if (conflicts)
      return `insufficient fee, rejecting replacement ${tx.txid()}`;
    return 'not accepted to the mempool';
  }

  // The coin (as the node's /coin answers) of `prevout` when a mempool transaction spends it;
  // null when none does.
  async mempoolSpentCoin(prevout) {
    const spends = tx => tx.inputs.some(input => input.prevout.hash === prevout.txid() && input.prevout.index === prevout.index);
    for (const txid of await this.node.rpc('getrawmempool')) {
      const spender = await this.node.rest(`/tx/${txid}`);
      if (!spender || !spends(spender))
        continue;
      const parent = await this.node.rest(`/tx/${prevout.txid()}`);
      const output = parent && parent.outputs[prevout.index];
      if (!output)
        return null;
      return { version: parent.version, height: parent.height, value: output.value, script: output.script,
        coinbase: parent.inputs[0].prevout.hash === COINBASE_PREVOUT, hash: prevout.txid(), index: prevout.index };
    }
    return null;
  }

  // Tells every subscribed session what changed since its last answer or notification.
  async follow() {
    for (;;) {
      try {
        await this.sync();
        for (const session of this.sessions)
          session.notifyChanges();
      } catch (e) {
        process.stderr.write(`follow: ${e.stack}\n`);
      }
      await sleep(FOLLOW_INTERVAL_MS);
    }
  }
}

class Session {
  constructor(server, socket) {
    this.server = server;
    this.socket = socket;
    this.buffer = '';
    this.headerHeight = null; // set once headers are subscribed
    this.versionSeen = false;
    // The protocol agreed, as a session that never asked speaks.
    this.protocol = PROTOCOL_MIN;
    this.closeAfterReply = false;
    this.statuses = new Map(); // subscribed script hash -> last status sent
    socket.setEncoding('utf8');
    socket.on('data', data => this.onData(data));
    socket.on('error', () => {});
    socket.on('close', () => server.sessions.delete(this));
    server.sessions.add(this);
  }

  send(message) {
    if (!this.socket.destroyed)
      this.socket.write(JSON.stringify(message) + '\n');
    if (this.closeAfterReply)
      this.socket.end();
  }

  onData(data) {
    this.buffer += data;
    let end;
    while ((end = this.buffer.indexOf('\n')) >= 0) {
      const line = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 1);
      if (line.trim())
        this.onLine(line);
    }
    if (this.buffer.length > MAX_LINE_BYTES)
      this.socket.destroy();
  }

  onLine(line) {
    let request;
    try {
      request = JSON.parse(line);
    } catch (e) {
      this.send({ jsonrpc: '2.0', error: { code: PARSE_ERROR, message: 'invalid JSON' }, id: null });
      return;
    }
    const id = request.id === undefined ? null : request.id;
    const params = Array.isArray(request.params) ? request.params : [];
    if (this.server.requireVersion && !this.versionSeen && request.method !== 'server.version') {
      this.closeAfterReply = true;
      this.send({ jsonrpc: '2.0', error: { code: BAD_REQUEST, message: 'use server.version to identify client' }, id });
      return;
    }
    if (request.method === 'blockchain.transaction.broadcast' && this.server.holdNextBroadcast) {
      this.server.holdNextBroadcast = false;
      this.server.hold(String(params[0]));
      return;
    }
    const dropAnswer = request.method === 'blockchain.transaction.broadcast' && this.server.dropNextBroadcastAnswer;
    if (dropAnswer)
      this.server.dropNextBroadcastAnswer = false;
    this.server.handle(this, request.method, params).then(
      result => {
        if (dropAnswer)
          return;
        const answer = { jsonrpc: '2.0', result, id };
        const bound = this.server.answerBound(request.method);
        if (bound !== null && pythonJsonLength(answer) > bound)
          this.send({ jsonrpc: '2.0', error: { code: INVALID_REQUEST, message: `response too large (over ${bound.toLocaleString('en-US')} bytes` }, id });
        else
          this.send(answer);
      },
      error => {
        if (dropAnswer)
          return;
        if (error instanceof RpcError && error.bare)
          this.send({ jsonrpc: '2.0', id, error: error.message });
        else
          this.send({ jsonrpc: '2.0', error: { code: error instanceof RpcError ? error.code : DAEMON_ERROR, message: error.message }, id });
      });
  }

  notifyChanges() {
    const index = this.server.index;
    if (this.headerHeight !== null && this.headerHeight !== index.tipHeight()) {
      this.headerHeight = index.tipHeight();
      this.send({ jsonrpc: '2.0', method: 'blockchain.headers.subscribe', params: [this.server.header()] });
    }
    for (const [scriptHash, status] of this.statuses) {
      try {
        this.server.limitHistory(index.historyOf(scriptHash));
      } catch (refusal) {
        if (refusal.bare) {
          this.socket.destroy();
          return;
        }
        this.statuses.delete(scriptHash);
        this.send({ jsonrpc: '2.0', method: 'blockchain.scripthash.subscribe', params: [scriptHash, null] });
        continue;
      }
      const now = index.statusOf(scriptHash);
      if (now !== status) {
        this.statuses.set(scriptHash, now);
        this.send({ jsonrpc: '2.0', method: 'blockchain.scripthash.subscribe', params: [scriptHash, now] });
      }
    }
  }
}

async function main() {
  const args = parseArgs();
  const node = new NodeClient(Number(args['node-port']), args['api-key']);
  const lagAfterBlock = Boolean(args['lag-after-block']);
  if (lagAfterBlock && args['mempool-poll-ms'] === undefined)
    throw new Error('--lag-after-block needs --mempool-poll-ms');
  const index = new ScriptHashIndex(node, lagAfterBlock);
  let feeRate;
  if (args['fee-rate'] !== undefined) {
    feeRate = Number(args['fee-rate']);
    if (!(feeRate > 0))
      throw new Error(`bad --fee-rate ${args['fee-rate']}`);
  }
  if (args['no-fee-estimate'])
    feeRate = -1;
  const maxProtocol = args['max-protocol'] === undefined ? PROTOCOL_MAX : args['max-protocol'];
  if (!isVersion(maxProtocol) || compareVersions(maxProtocol, PROTOCOL_MIN) < 0 || compareVersions(maxProtocol, PROTOCOL_MAX) > 0)
    throw new Error(`bad --max-protocol ${maxProtocol}`);
  let mempoolPollMs;
  if (args['mempool-poll-ms'] !== undefined) {
    mempoolPollMs = Number(args['mempool-poll-ms']);
    if (!(mempoolPollMs > 0))
      throw new Error(`bad --mempool-poll-ms ${args['mempool-poll-ms']}`);
  }
  const server = new ElectrumServer(node, index,
    { feeRate, requireVersion: Boolean(args['require-version']), mempoolPollMs, broadcastLog: args['broadcast-log'], maxProtocol });
  await server.sync();

  const listener = tls.createServer({ key: fs.readFileSync(args.key), cert: fs.readFileSync(args.cert) },
    socket => new Session(server, socket));
  listener.on('tlsClientError', () => {});
  let commands = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', data => {
    commands += data;
    let end;
    while ((end = commands.indexOf('\n')) >= 0) {
      const command = commands.slice(0, end).trim();
      commands = commands.slice(end + 1);
      if (command === 'drop-next-broadcast-answer') {
        server.dropNextBroadcastAnswer = true;
        process.stdout.write('dropping next broadcast answer\n');
      } else if (command === 'hold-next-broadcast') {
        server.holdNextBroadcast = true;
        process.stdout.write('holding next broadcast\n');
      } else if (command === 'hold-block-headers') {
        server.heldHeaderRequests = server.heldHeaderRequests || [];
        process.stdout.write('holding block headers\n');
      } else if (command === 'release-block-headers') {
        const held = server.heldHeaderRequests || [];
        server.heldHeaderRequests = null;
        held.forEach(resolve => resolve());
        process.stdout.write('block headers released\n');
      } else if (command === 'release-held-broadcast') {
        server.releaseHeld().then(() => process.stdout.write('held broadcast released\n'));
      } else if (command.startsWith('fault-on ') && Object.prototype.hasOwnProperty.call(FAULTS, command.slice(9))) {
        const name = command.slice(9);
        const behind = FAULTS[name].behind ? server.sync().then(() => index.stateOneBlockBack()) : Promise.resolve(null);
        behind.then(state => {
          if (state)
            index.behind = state;
          index.faults.add(name);
          process.stdout.write(`fault ${name} on\n`);
        });
      } else if (command.startsWith('lie-on ') && LIES.has(command.slice(7))) {
        server.lies.add(command.slice(7));
        process.stdout.write(`lie ${command.slice(7)} on\n`);
      } else if (command.startsWith('lie-on ') && PAYING_LIES.has(command.split(' ')[1])) {
        const [, name, script, value] = command.split(' ');
        server.madeUpOutput = { script, value: Number(value) };
        const taken = name === 'inner-node' ? server.takeInnerNode() : Promise.resolve();
        taken.then(() => {
          server.lies.add(name);
          process.stdout.write(`lie ${name} on\n`);
        });
      } else if (/^history-limit [a-z]+ [1-9][0-9]*$/.test(command) && HISTORY_LIMIT_RULES.has(command.split(' ')[1])) {
        const [, rule, entries] = command.split(' ');
        server.historyLimit = { rule, entries: Number(entries) };
        process.stdout.write(`history limit ${rule} ${entries}\n`);
      } else if (/^withhold [0-9a-f]{64}$/.test(command)) {
        index.withheld.add(command.slice(9));
        process.stdout.write(`withholding ${command.slice(9)}\n`);
      } else if (/^withhold-spends [0-9a-f]{64}:[0-9]+$/.test(command)) {
        const outpoint = command.slice(16);
        index.withheldSpends.add(outpoint);
        for (const tx of index.mempool.txs.values())
          index.withholdIfSpending(tx);
        process.stdout.write(`withholding spends of ${outpoint}\n`);
      } else if (command === 'faults-off') {
        server.lies.clear();
        server.historyLimit = null;
        index.withheld.clear();
        index.withheldSpends.clear();
        server.madeUpOutput = null;
        server.innerNode = null;
        index.faults.clear();
        index.before = null;
        index.behind = null;
        process.stdout.write('faults off\n');
      } else if (command.startsWith('fee-rate ') && Number(command.slice(9)) > 0) {
        server.feeRate = Number(command.slice(9));
        process.stdout.write(`fee rate ${command.slice(9)}\n`);
      } else if (command === 'hold-mempool-view' || command === 'release-mempool-view') {
        server.mempoolHeld = command === 'hold-mempool-view';
        process.stdout.write(server.mempoolHeld ? 'mempool view held\n' : 'mempool view released\n');
      }
    }
  });
  listener.listen(Number(args.port), '127.0.0.1', () => {
    process.stdout.write(`listening ${listener.address().port}\n`);
    server.listening = true;
    server.follow();
  });
}

main().catch(e => {
  process.stderr.write(`${e.stack}\n`);
  process.exit(1);
});
