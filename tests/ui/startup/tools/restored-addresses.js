// Computes the first addresses of the Bitcoin, Ether and token accounts of wallets restored
// from BIP-39 test-vector words, independently of the C++ code: bcoin turns the words into
// entropy and derives the keys, bcrypto hashes. The wallet's HD root is HMAC-SHA512 keyed
// "Bitcoin seed" over the raw entropy, and its paths begin with the extra child 0.
//   cd testpeers && node ../tests/ui/startup/tools/restored-addresses.js
'use strict';
const path = require('path');
const modules = path.join(process.cwd(), 'node_modules');
const bcoin = require(path.join(modules, 'bcoin'));
const secp256k1 = require(path.join(modules, 'bcrypto/lib/secp256k1'));
const keccak256 = require(path.join(modules, 'bcrypto/lib/keccak256'));
const hash160 = require(path.join(modules, 'bcrypto/lib/hash160'));

const phrases = [
  'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about',
  'legal winner thank year wave sausage worth useful legal winner thank yellow',
];
for (const phrase of phrases) {
  const entropy = new bcoin.hd.Mnemonic({ phrase }).getEntropy();
  const root = bcoin.hd.PrivateKey.fromSeed(entropy);
  console.log(phrase, '(entropy ' + entropy.toString('hex') + ')');
  for (const [net, coin, ether] of [['testnet', 1, 1], ['main', 0, 60]]) {
    const btcKey = root.derivePath(`m/0/84'/${coin}'/0'/0/0`);
    const btc = bcoin.Address.fromWitnessPubkeyhash(hash160.digest(btcKey.publicKey)).toString(net);
    const ethKey = root.derivePath(`m/0/44'/${ether}'/0'/0/0`);
    const full = secp256k1.publicKeyConvert(ethKey.publicKey, false);
    const eth = '0x' + keccak256.digest(full.slice(1)).slice(12).toString('hex');
    console.log('  ' + net, 'BTC', btc, 'ETH and USDT', eth);
  }
}
