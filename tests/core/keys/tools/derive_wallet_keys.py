#!/usr/bin/python3
# Computes the expected keys of KeyGeneratorTest independently of the C++ code: BIP32 over
# the raw entropy (HMAC-SHA512 keyed "Bitcoin seed"), with the extra child 0 before the
# account path, plus Bech32 and Base58Check. Run with Debian's /usr/bin/python3.
import hashlib, hmac
P = 2**256 - 2**32 - 977
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
     0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)
def add(a, b):
    if a is None: return b
    if b is None: return a
    if a[0] == b[0] and (a[1] + b[1]) % P == 0: return None
    if a == b: l = 3 * a[0] * a[0] * pow(2 * a[1], P - 2, P) % P
    else: l = (b[1] - a[1]) * pow(b[0] - a[0], P - 2, P) % P
    x = (l * l - a[0] - b[0]) % P
    return (x, (l * (a[0] - x) - a[1]) % P)
def mul(k, pt=G):
    r = None
    while k:
        if k & 1: r = add(r, pt)
        pt = add(pt, pt); k >>= 1
    return r
def ser(pt): return bytes([2 + (pt[1] & 1)]) + pt[0].to_bytes(32, 'big')
def h160(b): return hashlib.new('ripemd160', hashlib.sha256(b).digest()).digest()
def child(k, c, i):
    data = (b'\0' + k.to_bytes(32, 'big')) if i >= 2**31 else ser(mul(k))
    I = hmac.new(c, data + i.to_bytes(4, 'big'), hashlib.sha512).digest()
    return (int.from_bytes(I[:32], 'big') + k) % N, I[32:]
def derive(entropy, path):
    I = hmac.new(b'Bitcoin seed', entropy, hashlib.sha512).digest()
    k, c = int.from_bytes(I[:32], 'big'), I[32:]
    for part in path.split('/')[1:]:
        i = int(part.rstrip("'")) + (2**31 if part.endswith("'") else 0)
        k, c = child(k, c, i)
    return k
CHARSET = 'qpzry9x8gf2tvdw0s3jn54khce6mua7l'
def polymod(values):
    gen = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3]
    chk = 1
    for v in values:
        b = chk >> 25
        chk = (chk & 0x1ffffff) << 5 ^ v
        for i in range(5): chk ^= gen[i] if (b >> i) & 1 else 0
    return chk
def bech32(hrp, prog):
    acc, bits, data = 0, 0, [0]
    for b in prog:
        acc = acc << 8 | b; bits += 8
        while bits >= 5: bits -= 5; data.append(acc >> bits & 31)
    if bits: data.append(acc << (5 - bits) & 31)
    exp = [ord(x) >> 5 for x in hrp] + [0] + [ord(x) & 31 for x in hrp]
    pm = polymod(exp + data + [0] * 6) ^ 1
    return hrp + '1' + ''.join(CHARSET[d] for d in data + [pm >> 5 * (5 - i) & 31 for i in range(6)])
B58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
def b58check(payload):
    raw = payload + hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    n, out = int.from_bytes(raw, 'big'), ''
    while n: n, r = divmod(n, 58); out = B58[r] + out
    return '1' * (len(raw) - len(raw.lstrip(b'\0'))) + out
for ent in ['00' * 16, '7f' * 20, '80' * 32]:
    e = bytes.fromhex(ent)
    print('entropy', ent)
    for path, hrp, ver in [("m/0/84'/0'/0'/0/0", 'bc', 0), ("m/0/84'/1'/0'/0/0", 'tb', 0x6f)]:
        k = derive(e, path); pub = ser(mul(k))
        print(' ', path, 'priv', k.to_bytes(32, 'big').hex())
        print('    pub', pub.hex(), 'hash', h160(pub).hex())
        print('    p2wpkh', bech32(hrp, h160(pub)), 'p2pkh', b58check(bytes([ver]) + h160(pub)))
    k = derive(e, "m/0/44'/60'/0'/0/0")
    print("  m/0/44'/60'/0'/0/0 priv", k.to_bytes(32, 'big').hex(), 'pub', ser(mul(k)).hex())
# Checks the Bech32 encoder: BIP-173 gives bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4 here.
print(bech32('bc', bytes.fromhex('751e76e8199196d454941c45d1b3a323f1433bd6')))
