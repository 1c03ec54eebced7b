// One BTC→ETH swap between two wallet processes on the local chains of the end-to-end tests
// (support/SwapTestbed.h), with instant mining: a Bitcoin block as soon as the node's mempool
// holds a transaction, and ganache's block per transaction. The figures: the whole swap from
// placing the order to both parties finished, and of the handshake within it; the time of each
// step after the handshake (from one announced state of either party to the next); and the
// processor's overhead per step, that is the time after the handshake less the time
// transactions waited for their block, per step, also in passes of the processor (goal: at most
// one pass per step).
//
// The raw baseline does the swap's chain work on the same chains with no processor and no peer
// messages: the taker's Bitcoin HTLC funding, the maker's Ether HTLC funding, the Ether redeem
// and the Bitcoin redeem, one after the other, each built, signed and sent by the account classes
// the wallets use, through the servers they reach (the Electrum server, the relay in front of
// ganache), and each waited for until it has the confirmations the wallets' settings ask. What
// the swap spends beyond it is ours: the handshake, the messages, the checks of the peer's
// transactions, the scan for the secret and the pacing of the passes. SwapBtcForEth runs the
// baseline once more after its swap has finished, and prints its time (baseline_ms) and the
// ratio of the swap's time after the handshake to it (ratio_to_baseline); the ratio printed
// below the report compares the whole swap, handshake included.
#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "common/HexText.h"
#include "config/BlockchainSettings.h"
#include "currency/CurrencyCatalogue.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "ethereum/RequestBlockNumberResult.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "ethereum/RequestTxBlockNumberByHash.h"
#include "keys/KeyGenerator.h"
#include "network/Error.h"
#include "swaps/Swap.h"
#include "utils/Utils.h"

#include "support/EventLoop.h"
#include "support/OncePerRun.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderFlow.h"
#include "support/SwapTestbed.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalvren::BitcoinAccount;
using kalvren::EthereumAccount;
using kalvren::bench::OncePerRun;
using kalvren::core::api::HtlcConstructionData;
using kalvren::electrum::transaction_verbose::TransactionVerbose;
using kalvren::peertopeer::Swap;
using kalvren::test::AwaitFuture;
using kalvren::test::CallOnWorker;
using kalvren::test::SwapTestbed;
using kalvren::test::SwapWallet;

// The pass interval of the client-core host's processor.
constexpr double kPassMs = 250;
constexpr qint64 kTimeoutMs = 180000;
// What the swap exchanges: BTC paid by the taker, ETH by the maker.
const std::string kBitcoinAmount = "0.01";
const std::string kEtherAmount = "0.5";
// How long each HTLC of the baseline locks its coins.
constexpr std::int64_t kLockSecs = 3600;

// The chains both benchmarks run on.
SwapTestbed& Chains() { return OncePerRun<SwapTestbed>(); }

// The raw baseline's two parties on the chains, each with a Bitcoin and an Ether account of its
// own: the taker's Bitcoin pays the maker's, the maker's Ether the taker's.
class Baseline {
public:
    Baseline()
        : m_testbed(Chains())
        , m_confirmations(m_testbed.Files().blockchainSettings)
    {
        BitcoinAccount::RegisterMetaTypes();
        EthereumAccount::RegisterMetaTypes();
        if (!kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5b)))
            throw std::runtime_error("no keys for the baseline");
        m_testbed.Ethereum().MakeObserver(kalvren::ethereum::EthereumObserverTiming(), m_testbed.EtherRelay().Url());
        if (!m_testbed.Ethereum().StartObserver())
            throw std::runtime_error("the baseline's Ethereum observer did not connect");
        m_taker.bitcoin = m_testbed.Bitcoin().MakeAccount(true);
        m_maker.bitcoin = m_testbed.Bitcoin().MakeAccount(false);
        const auto& ether = *kalvren::core::GetCurrencyUnitFromCode("ETH");
        for (Party* party : { &m_taker, &m_maker }) {
            party->ether = std::make_unique<EthereumAccount>(
                ether, party == &m_taker, m_testbed.Ethereum().Observer(), m_testbed.Ethereum().Pool());
            // Coins for a hundred swaps, the Ether's fees too.
            m_testbed.Fund(party->bitcoin->GetHtlcCompatibleAddress(), party->ether->GetAddress(), std::string(),
                100000000, uint256_t("50000000000000000000"), 0);
        }
    }

    ~Baseline()
    {
        m_testbed.Ethereum().AwaitIdle();
        m_taker.ether.reset();
        m_maker.ether.reset();
        m_testbed.Ethereum().ResetObserver();
    }

    // The swap's four transactions, each sent once the one before has its confirmations, until
    // the last has them; the time that took in ms. Throws when a transaction fails or does not
    // reach its confirmations in time.
    qint64 SwapMs()
    {
        const std::string secret = kalvren::utils::GenHtlcSecretHex256();
        const std::string secretHash = kalvren::utils::GenHtlcSecretHashHex256(secret);
        const auto bitcoinLock = static_cast<std::uint32_t>(m_testbed.Now() + 2 * kLockSecs);
        const HtlcConstructionData bitcoinTerms(m_taker.bitcoin->GetHtlcCompatibleAddress(),
            m_maker.bitcoin->GetHtlcCompatibleAddress(), kalvren::common::IntToHex(bitcoinLock, 4, false), secretHash);
        HtlcConstructionData etherTerms(m_maker.ether->GetHtlcCompatibleAddress(),
            m_taker.ether->GetHtlcCompatibleAddress(), kalvren::common::IntToHex(m_testbed.Now() + kLockSecs, 4, true),
            secretHash);
        etherTerms.amount = QString::fromStdString(kEtherAmount);
        const auto bitcoinMinimum = m_confirmations.GetTransactionConfirmations("BTC", QString());
        const auto etherMinimum = m_confirmations.GetTransactionConfirmations("ETH", QString());

        QElapsedTimer clock;
        clock.start();
        BitcoinAccount& taker = *m_taker.bitcoin;
        const std::string htlcAddress = AwaitFuture(taker.GetHtlcLocationAddress(bitcoinTerms));
        const std::string funding = AwaitFuture(
            taker.SendTransaction(AwaitFuture(taker.BuildTransactionForFund(kBitcoinAmount, htlcAddress)).transaction));
        const TransactionVerbose funded = AwaitBitcoin(funding, bitcoinMinimum.fund);

        EthereumAccount& maker = *m_maker.ether;
        const std::string creation = AwaitFuture(maker.SendTransaction(
            AwaitFuture(maker.BuildTransactionForFund(etherTerms, std::nullopt, std::nullopt)).transaction));
        AwaitEther(maker, creation, etherMinimum.fund);
        const std::string contract = CallOnWorker([&] {
            return maker.Observer()->SendRequest<std::string, kalvren::web3::RequestContractAddressByHash>(creation);
        });

        EthereumAccount& redeemer = *m_taker.ether;
        const std::string redeem = AwaitFuture(redeemer.SendTransaction(
            AwaitFuture(redeemer.BuildTransactionForRedeem(contract, "0x" + secret, std::nullopt, std::nullopt))
                .transaction));
        AwaitEther(redeemer, redeem, etherMinimum.redeem);

        BitcoinAccount& payee = *m_maker.bitcoin;
        const auto htlcOutput = std::find_if(funded.vout.begin(), funded.vout.end(), [&](const auto& output) {
            const auto& paid = output.scriptPubKey.addresses;
            return std::find(paid.begin(), paid.end(), htlcAddress) != paid.end();
        });
        if (htlcOutput == funded.vout.end())
            throw std::runtime_error("the baseline's funding pays no HTLC");
        const std::string payout = AwaitFuture(payee.SendTransaction(
            AwaitFuture(payee.BuildTransactionForRedeem(funding, static_cast<int>(htlcOutput->n),
                            payee.GetHtlcContractCode(bitcoinTerms), kBitcoinAmount, bitcoinLock, secret))
                .transaction));
        AwaitBitcoin(payout, bitcoinMinimum.redeem);
        return clock.elapsed();
    }

private:
    struct Party {
        std::unique_ptr<BitcoinAccount> bitcoin;
        std::unique_ptr<EthereumAccount> ether;
    };

    // The Bitcoin transaction once the Electrum server shows it with `confirmations`, blocks
    // mined as soon as the mempool holds it.
    TransactionVerbose AwaitBitcoin(const std::string& txid, std::int64_t confirmations)
    {
        kalvren::electrum::ElectrumObserver& server = m_testbed.Bitcoin().Observer();
        std::optional<TransactionVerbose> seen;
        const bool confirmed = m_testbed.AwaitMining([&] {
            seen = CallOnWorker([&]() -> std::optional<TransactionVerbose> {
                try {
                    return server.SendRequest<TransactionVerbose, RequestTransactionVerboseMessage>(txid);
                } catch (const kalvren::core::Error&) {
                    // The server has not taken it from the node's mempool yet.
                    return std::nullopt;
                }
            });
            return seen && seen->confirmations.value_or(0) >= confirmations;
        });
        if (!confirmed)
            throw std::runtime_error("the baseline's Bitcoin transaction was not confirmed: " + txid);
        return *seen;
    }

    // Waits until the Ether transaction has `confirmations` and did its work.
    static void AwaitEther(EthereumAccount& account, const std::string& hash, std::int64_t confirmations)
    {
        kalvren::ethereum::EthereumObserver& node = *account.Observer();
        const bool confirmed = kalvren::test::SpinUntil(
            [&] {
                return CallOnWorker([&] {
                    const auto block = node.SendRequest<uint128_t, kalvren::web3::RequestTxBlockNumberByHash>(hash);
                    const uint128_t latest = node.SendRequest<uint128_t, kalvren::web3::RequestBlockNumberResult>();
                    return block != 0 && latest >= block && latest - block + 1 >= uint128_t(confirmations);
                });
            },
            std::chrono::seconds(60));
        if (!confirmed || !AwaitFuture(account.CheckTransactionSucceeded(hash)))
            throw std::runtime_error("the baseline's Ether transaction did not do its work: " + hash);
    }

    SwapTestbed& m_testbed;
    const kalvren::config::BlockchainSettings m_confirmations;
    Party m_taker;
    Party m_maker;
};

// One announced state of one party, and when it was first seen.
struct Transition {
    std::string name;
    qint64 atMs;
};

void SwapBtcForEth(benchmark::State& state)
{
    SwapTestbed& testbed = Chains();
    SwapWallet maker;
    SwapWallet taker;
    for (SwapWallet* wallet : { &maker, &taker }) {
        testbed.Start(*wallet);
        testbed.Fund(*wallet, 10000000, uint256_t("2000000000000000000"), 0);
    }
    kalvren::orderservice::order::Order order = kalvren::test::MakeBookOrder(kBitcoinAmount, kEtherAmount);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const std::string id = kalvren::test::orderflow::Handshake(*maker, *taker, order);
        if (id.empty()) {
            state.SkipWithError("no handshake");
            return;
        }
        const qint64 handshakeMs = clock.elapsed();
        std::vector<Transition> transitions;
        std::map<std::string, Swap::State> last { { "maker", Swap::State::ReadyForDeploy },
            { "taker", Swap::State::ReadyForDeploy } };
        // When each transaction was first seen waiting in the mempool; the time they waited.
        std::map<std::string, qint64> waitingSince;
        qint64 chainWaitMs = 0;
        const auto finished = [&] {
            bool both = true;
            for (const auto& [party, wallet] : { std::pair<std::string, SwapWallet*> { "maker", &maker },
                     std::pair<std::string, SwapWallet*> { "taker", &taker } }) {
                const std::optional<Swap> swap = (*wallet)->LastSwap(id);
                if (!swap) {
                    both = false;
                    continue;
                }
                if (last[party] != swap->state) {
                    last[party] = swap->state;
                    transitions.push_back({ party + " " + swap->GetStateString(), clock.elapsed() });
                }
                both = both && swap->IsFinishedState();
            }
            return both;
        };
        while (!finished()) {
            if (clock.elapsed() > kTimeoutMs) {
                state.SkipWithError("the swap did not finish");
                return;
            }
            for (const std::string& tx : testbed.Bitcoin().Node().GetRawMempool())
                waitingSince.emplace(tx, clock.elapsed());
            if (!waitingSince.empty()) {
                testbed.Bitcoin().Miner().Mine(1);
                qint64 oldest = clock.elapsed();
                for (const auto& [tx, since] : waitingSince)
                    oldest = std::min(oldest, since);
                chainWaitMs += clock.elapsed() - oldest;
                waitingSince.clear();
            }
            kalvren::test::TurnEventLoop();
        }
        const qint64 wholeMs = clock.elapsed();
        state.SetIterationTime(static_cast<double>(wholeMs) / 1000.0);

        state.counters["whole_ms"] = static_cast<double>(wholeMs);
        state.counters["handshake_ms"] = static_cast<double>(handshakeMs);
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const qint64 since = i == 0 ? handshakeMs : transitions[i - 1].atMs;
            const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
            state.counters["step" + number + " " + transitions[i].name + "_ms"]
                = static_cast<double>(transitions[i].atMs - since);
        }
        // The steps after the handshake, less the time transactions waited for their block.
        const double steps = static_cast<double>(transitions.size());
        const double overheadMs = static_cast<double>(wholeMs - handshakeMs - chainWaitMs) / steps;
        state.counters["chain_wait_ms"] = static_cast<double>(chainWaitMs);
        state.counters["overhead_per_step_ms"] = overheadMs;
        state.counters["passes_per_step"] = overheadMs / kPassMs;

        try {
            const qint64 baselineMs = OncePerRun<Baseline>().SwapMs();
            state.counters["baseline_ms"] = static_cast<double>(baselineMs);
            state.counters["ratio_to_baseline"]
                = static_cast<double>(wholeMs - handshakeMs) / static_cast<double>(baselineMs);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}
BENCHMARK(SwapBtcForEth)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void RawSwapBtcForEth(benchmark::State& state)
{
    for (auto _ : state) {
        try {
            state.SetIterationTime(static_cast<double>(OncePerRun<Baseline>().SwapMs()) / 1000.0);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}
BENCHMARK(RawSwapBtcForEth)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
