// Speed of opening the wallet: reading the key file, deriving its key with scrypt, checking and
// decrypting the entropy, and seeding the key generator. The raw baseline is the scrypt
// derivation alone, with the key file's cost parameters, straight from OpenSSL.

#include "keys/EntropyEncryptor.h"
#include "keys/KeyGenerator.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace {

constexpr std::uint64_t kScryptN = 1u << 15;
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;
const QString kPassword = "correct horse battery staple";

class WalletKeys : public kalvren::KeyGenerator {};

void WalletOpen(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("keys");
    if (!kalvren::EntropyEncryptor::SaveEntropy(file, secure_bytes_t(16, 0x42), kPassword))
        throw std::runtime_error("no key file");
    for (auto _ : state) {
        secure_bytes_t entropy;
        WalletKeys keys;
        if (!kalvren::EntropyEncryptor::LoadEntropy(file, entropy, kPassword) || !keys.InitRawEntropy(entropy))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(WalletOpen)->Unit(benchmark::kMillisecond);

void RawWalletOpen(benchmark::State& state)
{
    const QByteArray password = kPassword.toUtf8();
    const unsigned char salt[16] = { 0x5a };
    unsigned char key[32];
    for (auto _ : state) {
        if (EVP_PBE_scrypt(password.constData(), static_cast<std::size_t>(password.size()), salt, sizeof salt, kScryptN,
                kScryptR, kScryptP, 128 * kScryptR * (kScryptN + kScryptP + 2), key, sizeof key)
            != 1)
            state.SkipWithError("scrypt failed");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(RawWalletOpen)->Unit(benchmark::kMillisecond);

} // namespace
