// Speed of building and signing a Bitcoin send as the send dialog asks for it: balance, fee
// record and unspent outputs handed in (no request), every listed output spent, the fee found
// in the usual two attempts, each of which signs every input again.

#include "accounts/BitcoinAccount.h"
#include "currency/CurrencyCatalogue.h"
#include "keys/KeyGenerator.h"
#include "keys/SegwitAddr.h"
#include "common/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

namespace {

using kalvren::BitcoinAccount;

constexpr std::int64_t kOutputValue = 100000;

BitcoinAccount::SendBuildParams SendOfAll(std::int64_t inputs)
{
    BitcoinAccount::SendBuildParams params;
    params.address = segwit_addr::encode("tb", 0, std::vector<std::uint8_t>(20, 0x07));
    params.amount = "1000";
    params.send_all = true;
    params.balance = kalvren::core::api::Balance { uint256_t(inputs * kOutputValue), 0 };
    kalvren::core::FeeInfo fee;
    fee.SetEstimateFee(10000);
    params.fee_info = fee;
    std::vector<kalvren::BtcUtxoWithType> utxos;
    for (std::int64_t i = 0; i < inputs; ++i) {
        char hash[65];
        std::snprintf(hash, sizeof hash, "%064llx", static_cast<unsigned long long>(i + 1));
        utxos.push_back({ 0, kOutputValue, hash, 1, TxoutType::WITNESS_V0_KEYHASH });
    }
    params.utxos = std::move(utxos);
    return params;
}

void BuildAndSignSend(benchmark::State& state)
{
    if (!kalvren::KeyGenerator::Instance().IsInited()
        && !kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x42)))
        throw std::runtime_error("no keys");
    thread_pool pool(1);
    BitcoinAccount account(*kalvren::core::GetCurrencyUnitFromCode("BTC"), true, nullptr, pool);
    const auto params = SendOfAll(state.range(0));
    for (auto _ : state) {
        const auto result = account.BuildTransactionForSend(params).get();
        if (result.error || result.data.transaction.GetInputs().size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError(result.error_text.c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BuildAndSignSend)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
