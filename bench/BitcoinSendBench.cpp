// Speed of building and signing a Bitcoin send as the send dialog asks for it: balance, fee
// record and unspent outputs handed in (no request), every listed output spent, the fee found
// in the usual attempts. The raw baseline does the least the same send needs, directly on
// libsecp256k1 and OpenSSL: the BIP 143 hashing, one signature per input and the serialization.

#include "accounts/BitcoinAccount.h"
#include "currency/CurrencyCatalogue.h"
#include "keys/KeyGenerator.h"
#include "keys/SegwitAddr.h"
#include "common/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <openssl/sha.h>
#include <secp256k1.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace {

using kalvren::BitcoinAccount;

// Satoshis in each spent output. The raw baseline shares it because BIP 143 hashes the amount of
// the output being spent into what each input signs.
constexpr std::int64_t kOutputValue = 100000;

// Makes the send that BuildAndSignSend repeats. The balance has to equal the sum of the listed
// outputs, so both come from kOutputValue: 10 inputs give a balance of 1,000,000 and ten outputs
// of 100,000.
BitcoinAccount::SendBuildParams SendOfAll(std::int64_t inputs)
{
    BitcoinAccount::SendBuildParams params;
    // Version 0 with a 20-byte program is a witness key hash address, the same output kind the raw
    // baseline pays to.
    params.address = segwit_addr::encode("tb", 0, std::vector<std::uint8_t>(20, 0x07));
    params.amount = "1000";
    params.send_all = true;
    params.balance = kalvren::core::api::Balance { uint256_t(inputs * kOutputValue), 0 };
    kalvren::core::FeeInfo fee;
    fee.SetEstimateFee(10000);
    params.fee_info = fee;
    std::vector<kalvren::BtcUtxoWithType> utxos;
    for (std::int64_t i = 0; i < inputs; ++i) {
        // 64 hex digits and the terminating zero.
        char hash[65];
        // Counting from 1 gives each output its own transaction hash, none of them all zeros; the
        // padding keeps every hash at 64 digits.
        std::snprintf(hash, sizeof hash, "%064llx", static_cast<unsigned long long>(i + 1));
        utxos.push_back({ 0, kOutputValue, hash, 1, TxoutType::WITNESS_V0_KEYHASH });
    }
    params.utxos = std::move(utxos);
    return params;
}

void BuildAndSignSend(benchmark::State& state)
{
    // The generator is shared by the whole process and this function runs again for every input
    // count, so the entropy is set only the first time. Fixed bytes make runs repeatable.
    if (!kalvren::KeyGenerator::Instance().IsInited()
        && !kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)))
        throw std::runtime_error("no keys");
    // Declared before the account that refers to it, so it is destroyed after it.
    thread_pool pool(1);
    BitcoinAccount account(*kalvren::core::GetCurrencyUnitFromCode("BTC"), true, nullptr, pool);
    // Made once outside the loop, which keeps address encoding and the output list out of the
    // measured time.
    const auto params = SendOfAll(state.range(0));
    for (auto _ : state) {
        // get() waits for the finished transaction, so the build lies wholly inside the iteration.
        // The input count is compared too: a send that spent fewer outputs would be less work than
        // the baseline does.
        const auto result = account.BuildTransactionForSend(params).get();
        if (result.error || result.data.transaction.GetInputs().size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError(result.error_text.c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BuildAndSignSend)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

Digest DoubleSha256(const std::uint8_t* data, std::size_t size)
{
    Digest once;
    Digest twice;
    SHA256(data, size, once.data());
    SHA256(once.data(), once.size(), twice.data());
    return twice;
}

// Adds the bytes with no length before them; callers write any length prefix the format needs
// themselves.
void Append(Bytes& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Lowest byte first, as Bitcoin serializes integers: 2 in 4 bytes becomes 02 00 00 00. Size may be
// at most 8, since a larger shift would exceed the 64-bit value.
void AppendLittleEndian(Bytes& out, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Every spent output's outpoint, sequence and witness of signature and key, one output of a
// witness key hash, no change: the shape of BuildAndSignSend's send.
void RawBuildAndSignSend(benchmark::State& state)
{
    const auto inputs = static_cast<std::size_t>(state.range(0));
    secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    // The bytes not listed are zero. A secret must be nonzero and below the curve order or making
    // the public key fails; this one is both.
    const Digest secret { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01 };
    secp256k1_pubkey publicKey;
    if (!secp256k1_ec_pubkey_create(context, &publicKey, secret.data()))
        throw std::runtime_error("no key");
    std::array<std::uint8_t, 33> compressed;
    // Holds the buffer's capacity on the way in and the written length on the way out.
    std::size_t compressedSize = compressed.size();
    secp256k1_ec_pubkey_serialize(context, compressed.data(), &compressedSize, &publicKey, SECP256K1_EC_COMPRESSED);
    // An outpoint is a 32-byte transaction hash and a 4-byte little-endian index. The input's
    // number goes in the first two bytes, so input 300 starts 2c 01, and the outpoints stay
    // distinct up to 65,535 inputs. Byte 32 sets the index to 1.
    std::vector<std::array<std::uint8_t, 36>> outpoints(inputs);
    for (std::size_t i = 0; i < inputs; ++i) {
        outpoints[i].fill(0);
        outpoints[i][0] = static_cast<std::uint8_t>(i + 1);
        outpoints[i][1] = static_cast<std::uint8_t>((i + 1) >> 8);
        outpoints[i][32] = 1;
    }
    const std::uint8_t keyHash[20] = { 0x07 };
    // BIP 143 signs a key hash input over the classic pay-to-key-hash script. The leading 0x19 is
    // its length, 25: three opcode bytes, the 20-byte hash and the two closing opcodes.
    Bytes scriptCode { 0x19, 0x76, 0xa9, 0x14 };
    Append(scriptCode, keyHash, 20);
    scriptCode.push_back(0x88);
    scriptCode.push_back(0xac);
    Bytes output;
    // A flat 1,000 satoshis is left as the fee, so one input pays out 99,000. The 0x16 below is
    // the script length, 22: version 0, the push of 20 and the hash.
    AppendLittleEndian(output, inputs * kOutputValue - 1000, 8);
    output.insert(output.end(), { 0x16, 0x00, 0x14 });
    Append(output, keyHash, 20);

    for (auto _ : state) {
        Bytes data;
        for (const auto& outpoint : outpoints)
            Append(data, outpoint.data(), outpoint.size());
        // These three hashes are the same for every input, so they are made once per transaction;
        // this keeps the hashing linear in the number of inputs.
        const Digest hashPrevouts = DoubleSha256(data.data(), data.size());
        data.assign(4 * inputs, 0xff);
        const Digest hashSequence = DoubleSha256(data.data(), data.size());
        const Digest hashOutputs = DoubleSha256(output.data(), output.size());

        Bytes transaction;
        AppendLittleEndian(transaction, 2, 4);
        transaction.insert(transaction.end(), { 0x00, 0x01 });
        // Bitcoin's compact size: one byte below 0xfd, otherwise 0xfd and two little-endian bytes,
        // so 1000 is written fd e8 03. This form reaches 65,535 inputs.
        transaction.push_back(static_cast<std::uint8_t>(inputs < 0xfd ? inputs : 0xfd));
        if (inputs >= 0xfd)
            AppendLittleEndian(transaction, inputs, 2);
        for (const auto& outpoint : outpoints) {
            Append(transaction, outpoint.data(), outpoint.size());
            // An empty input script, as the signature goes in the witness, then the final sequence
            // number that hashSequence covers.
            transaction.insert(transaction.end(), { 0x00, 0xff, 0xff, 0xff, 0xff });
        }
        transaction.push_back(0x01);
        Append(transaction, output.data(), output.size());
        for (const auto& outpoint : outpoints) {
            // The field order is fixed by BIP 143 and must agree with what the transaction itself
            // carries. Each preimage is 182 bytes, whatever the input count.
            Bytes preimage;
            AppendLittleEndian(preimage, 2, 4);
            Append(preimage, hashPrevouts.data(), 32);
            Append(preimage, hashSequence.data(), 32);
            Append(preimage, outpoint.data(), outpoint.size());
            Append(preimage, scriptCode.data(), scriptCode.size());
            AppendLittleEndian(preimage, kOutputValue, 8);
            AppendLittleEndian(preimage, 0xffffffff, 4);
            Append(preimage, hashOutputs.data(), 32);
            AppendLittleEndian(preimage, 0, 4);
            AppendLittleEndian(preimage, 1, 4);
            const Digest digest = DoubleSha256(preimage.data(), preimage.size());
            secp256k1_ecdsa_signature signature;
            // With no nonce function given, the library derives the nonce from the secret and
            // digest, so every run makes the same signatures.
            if (!secp256k1_ecdsa_sign(context, &signature, digest.data(), secret.data(), nullptr, nullptr))
                state.SkipWithError("signing failed");
            std::uint8_t der[72];
            std::size_t derSize = sizeof der;
            secp256k1_ecdsa_signature_serialize_der(context, der, &derSize, &signature);
            transaction.push_back(0x02);
            // The length counts the signature-hash type byte that follows the DER bytes: a 71-byte
            // signature is written with length 72.
            transaction.push_back(static_cast<std::uint8_t>(derSize + 1));
            Append(transaction, der, derSize);
            transaction.push_back(0x01);
            transaction.push_back(static_cast<std::uint8_t>(compressed.size()));
            Append(transaction, compressed.data(), compressed.size());
        }
        AppendLittleEndian(transaction, 0, 4);
        benchmark::DoNotOptimize(transaction);
    }
    secp256k1_context_destroy(context);
}
BENCHMARK(RawBuildAndSignSend)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
