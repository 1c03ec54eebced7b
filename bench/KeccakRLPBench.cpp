// Speed of the Ethereum encoding's hot paths: Keccak-256 over short and long inputs, the two
// permutation builds, and RLP writing and reading of a signed transaction's shape. Reading a
// list's items in ascending order must grow linearly with the list. The raw baseline of
// Keccak-256 is OpenSSL's SHA3-256, the same sponge and rate with another padding byte.

#include "accounts/aleth/Keccak.h"
#include "accounts/aleth/RLP.h"
#include "accounts/aleth/RLPStream.h"
#include "accounts/aleth/SHA3.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace {

void Keccak256(benchmark::State& state)
{
    // The input is built before the loop, so its allocation and filling stay out of the measured
    // time.
    dev::bytes const input(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state)
        benchmark::DoNotOptimize(dev::sha3(dev::bytesConstRef(input)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Keccak-256 absorbs 136 bytes per permutation and always adds padding, so 32 and 64 bytes cost
// one permutation, exactly 136 cost two, and 1024 cost eight.
BENCHMARK(Keccak256)->Arg(32)->Arg(64)->Arg(136)->Arg(1024)->Arg(64 * 1024);

void RawKeccak256(benchmark::State& state)
{
    dev::bytes const input(static_cast<std::size_t>(state.range(0)), 0x5a);
    // One context serves the whole run, so its allocation is not timed; the init call in each
    // iteration starts a fresh digest on it.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[32];
    for (auto _ : state) {
        unsigned int size = 0;
        EVP_DigestInit_ex(context, EVP_sha3_256(), nullptr);
        EVP_DigestUpdate(context, input.data(), input.size());
        EVP_DigestFinal_ex(context, digest, &size);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(RawKeccak256)->Arg(32)->Arg(64)->Arg(136)->Arg(1024)->Arg(64 * 1024);

void PermutationGeneric(benchmark::State& state)
{
    // Set once, outside the loop: each call works on the words as the call before left them.
    std::uint64_t words[25] = {};
    for (auto _ : state) {
        keccakf1600_generic(words);
        benchmark::DoNotOptimize(words);
    }
}
BENCHMARK(PermutationGeneric);

#if defined(__x86_64__) || defined(__i386__)
void PermutationBmi(benchmark::State& state)
{
    // This must come before the first call, as running BMI instructions on a processor without
    // them would end the whole process. Skipping does not leave the function, hence the return.
    if (!keccakf1600_bmi_supported()) {
        state.SkipWithError("no BMI1 and BMI2 on this processor");
        return;
    }
    std::uint64_t words[25] = {};
    for (auto _ : state) {
        keccakf1600_bmi(words);
        benchmark::DoNotOptimize(words);
    }
}
BENCHMARK(PermutationBmi);
#endif

dev::bytes signedTransactionShape()
{
    // The count given to appendList must equal the number of appends after it. Both shifted values
    // still fill 32 bytes (leading bytes 0x7f and 0x3f), so they encode at full length, 33 bytes
    // each.
    dev::RLPStream stream;
    stream.appendList(9)
        .append(dev::u256(9))
        .append(dev::u256(20000000000ULL))
        .append(dev::u256(21000))
        .append(dev::bytes(20, 0x35))
        .append(dev::u256("1000000000000000000"))
        .append(dev::bytes(68, 0xab))
        .append(27)
        .append(~dev::u256(0) >> 1)
        .append(~dev::u256(0) >> 2);
    return stream.out();
}

void RLPEncodeTransaction(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(signedTransactionShape());
}
BENCHMARK(RLPEncodeTransaction);

void RLPDecodeTransaction(benchmark::State& state)
{
    dev::bytes const encoded = signedTransactionShape();
    for (auto _ : state) {
        dev::RLP const transaction(encoded);
        for (std::size_t i = 0; i < 9; ++i) {
            dev::RLP const field = transaction[i];
            // Items 3 and 5 are the byte strings of 20 and 68 bytes; 68 bytes do not fit a 256-bit
            // integer, so these two are read as bytes.
            benchmark::DoNotOptimize(i == 3 || i == 5 ? dev::u256(field.toBytes().size()) : field.toInt(dev::RLP::ThrowOnError));
        }
    }
}
BENCHMARK(RLPDecodeTransaction);

void RLPAscendingPositionalAccess(benchmark::State& state)
{
    auto const count = static_cast<std::size_t>(state.range(0));
    dev::RLPStream stream;
    stream.appendList(count);
    for (std::size_t i = 0; i < count; ++i)
        stream.append(dev::u256(i + 1000));
    dev::bytes const encoded = stream.out();
    for (auto _ : state) {
        dev::RLP const list(encoded);
        for (std::size_t i = 0; i < count; ++i)
            benchmark::DoNotOptimize(list[i].toInt());
    }
    state.SetComplexityN(state.range(0));
}
// The sizes are 16, 64, 256, 1024 and 4096; the linear fit over them uses the N set after each
// run's loop.
BENCHMARK(RLPAscendingPositionalAccess)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

} // namespace
