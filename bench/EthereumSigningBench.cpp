// Speed of Ethereum key work: deriving public keys (from a secret and from the compressed key
// the key generator gives), recoverable signing, recovery, and signing plus encoding a whole
// transfer as the accounts do for every send. The shared library context is made before timing.

#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "accounts/aleth/SHA3.h"
#include "accounts/aleth/Transaction.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

dev::Secret const Key(dev::fromHex("4f3edf983ac636a65a842ce7c78d9aa706d3b113bce9c46f30d7d21715b23b1d", dev::WhenError::Raise));
dev::FixedHash<32> const Hash = dev::sha3(dev::bytesConstRef(dev::bytes(32, 0x5a)));

dev::PublicCompressed compressedKey()
{
    dev::Public const key = dev::toPublic(Key);
    dev::PublicCompressed compressed;
    compressed[0] = (key[63] & 1) ? 0x03 : 0x02;
    std::copy(key.begin(), key.begin() + 32, compressed.begin() + 1);
    return compressed;
}

void PublicFromSecret(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(dev::toPublic(Key));
}
BENCHMARK(PublicFromSecret);

void AddressFromCompressedKey(benchmark::State& state)
{
    dev::PublicCompressed const compressed = compressedKey();
    for (auto _ : state)
        benchmark::DoNotOptimize(dev::toAddress(dev::toPublic(compressed)));
}
BENCHMARK(AddressFromCompressedKey);

void Sign(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(dev::sign(Key, Hash));
}
BENCHMARK(Sign);

void Recover(benchmark::State& state)
{
    dev::Signature const signature = dev::sign(Key, Hash);
    for (auto _ : state)
        benchmark::DoNotOptimize(dev::recover(signature, Hash));
}
BENCHMARK(Recover);

void SignAndEncodeTransfer(benchmark::State& state)
{
    dev::eth::TransactionSkeleton skeleton;
    skeleton.to = dev::toAddress(std::string(40, '1'));
    skeleton.value = dev::u256("1000000000000000000");
    skeleton.nonce = 9;
    skeleton.gasPrice = 20000000000;
    skeleton.gas = 21000;
    for (auto _ : state) {
        dev::eth::Transaction const tx(skeleton, Key);
        benchmark::DoNotOptimize(tx.encode());
    }
}
BENCHMARK(SignAndEncodeTransfer);

} // namespace
