#pragma once

#include "swapprocessor/SwapStepDriver.h"

#include "core/swaps/SwapSamples.h"
#include "currency/CurrencyCatalogue.h"
#include "support/ManualClock.h"
#include "swaps/SwapStep.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The step driver over fake chain workers that record every call, on the manual clock.
namespace kalvren::test {

// What a fake worker does to the swap for a step, standing in for the chain's answer.
using WorkerEffect = std::function<void(swapprocessor::ChainStep, peertopeer::Swap&)>;

// Records each call as "<kind> <step> <side>", with " now" for a scan told to run at once and
// " quiet" for a call that may not send.
class FakeWorker : public swapprocessor::ChainWorker {
public:
    FakeWorker(std::string kind, std::vector<std::string>& calls, const WorkerEffect& effect,
        const std::map<std::string, std::optional<std::int64_t>>& confirmations, const std::optional<bool>& fundingHolds)
        : m_kind(std::move(kind))
        , m_calls(calls)
        , m_effect(effect)
        , m_confirmations(confirmations)
        , m_fundingHolds(fundingHolds)
    {
    }

    void Run(swapprocessor::ChainStep step, const swapprocessor::ChainStepCall& call) override
    {
        std::string text = m_kind + " " + swapprocessor::ChainStepName(step) + (call.side == swapprocessor::SwapSide::Alpha ? " alpha" : " beta");
        if (call.scan_now && step == swapprocessor::ChainStep::RedeemScan)
            text += " now";
        if (!call.allow_send)
            text += " quiet";
        m_calls.push_back(text);
        if (m_effect)
            m_effect(step, call.swap);
    }

    std::optional<std::int64_t> ResendFunding(const swapprocessor::ChainStepCall&, const nlohmann::json& note) override
    {
        const std::string txHash = note.at("hash").get<std::string>();
        m_calls.push_back(m_kind + " ResendFunding " + txHash);
        const auto found = m_confirmations.find(txHash);
        return found == m_confirmations.end() ? std::nullopt : found->second;
    }

    // Asked before a redeem; recorded only when the funding is found gone or the chain does
    // not answer.
    bool PeerFundingHolds(const swapprocessor::ChainStepCall& call) override
    {
        if (m_fundingHolds == true)
            return true;
        m_calls.push_back(m_kind + " FundingGone" + (call.side == swapprocessor::SwapSide::Alpha ? " alpha" : " beta"));
        if (!m_fundingHolds)
            throw std::runtime_error("the chain did not answer");
        return false;
    }

private:
    std::string m_kind;
    std::vector<std::string>& m_calls;
    const WorkerEffect& m_effect;
    const std::map<std::string, std::optional<std::int64_t>>& m_confirmations;
    const std::optional<bool>& m_fundingHolds;
};

// One pass over a swap: how it stands, the time, what the fakes do; the calls the fakes saw and
// the resulting state.
struct PassRow {
    const char* name;
    peertopeer::Swap::Role role;
    const char* alpha;
    const char* beta;
    std::function<void(peertopeer::Swap&)> setup;
    std::int64_t now;
    WorkerEffect effect;
    std::vector<std::string> calls;
    peertopeer::Swap::State state;
    // The last log entry's text, when the pass adds one.
    const char* lastLog = nullptr;
    // What the workers say of noted fundings, by hash (nothing: never to be mined).
    std::map<std::string, std::optional<std::int64_t>> confirmations = {};
    // What the workers say of the peer's verified funding right before a redeem (nothing: the
    // chain does not answer).
    std::optional<bool> fundingHolds = true;
};

class StepDriverFixture : public ::testing::Test {
protected:
    // A swap whose terms are agreed, on `alpha` for `beta` (currency codes), nothing done yet.
    static peertopeer::Swap AgreedSwap(peertopeer::Swap::Role role, const std::string& alpha, const std::string& beta)
    {
        peertopeer::Swap swap;
        swap.id = "order-42";
        swap.role = role;
        swap.state = peertopeer::Swap::State::ReadyForDeploy;
        swap.communication = CompleteTerms();
        if (role == peertopeer::Swap::Role::Maker)
            swap.communication.secret_plain.clear();
        swap.communication.alpha_timelock_duration_secs = 21600;
        swap.communication.beta_timelock_duration_secs = 10800;
        swap.trading_pair = { *core::GetCurrencyUnitFromCode(alpha), *core::GetCurrencyUnitFromCode(beta) };
        swap.alpha_asset.nominal_amount = "0.01";
        swap.beta_asset.nominal_amount = "0.5";
        return swap;
    }

    // Gives a side's step a transaction `tx` with `conf` confirmations and the verified flag.
    static void Put(peertopeer::BlockchainState& side, peertopeer::SwapStep step, std::int32_t conf,
        bool verified = false, const std::string& tx = "tx")
    {
        peertopeer::StepProgress& progress = peertopeer::ProgressOf(side, step);
        progress.tx = tx;
        progress.tx_conf = conf;
        progress.verified = verified;
    }
    // Deployed (the marker) and funded, both settled.
    static void Funded(peertopeer::BlockchainState& side)
    {
        Put(side, peertopeer::SwapStep::Deploy, 1, true, "null");
        Put(side, peertopeer::SwapStep::Fund, 3, true);
    }

    // A maker of BTC for ETH with both sides funded and the taker's redeem of beta sent: its next
    // pass scans for the secret.
    static peertopeer::Swap MakerSeeingBetaRedeemed()
    {
        peertopeer::Swap swap = AgreedSwap(peertopeer::Swap::Role::Maker, "BTC", "ETH");
        Funded(swap.alpha_blockchain_state);
        Funded(swap.beta_blockchain_state);
        Put(swap.beta_blockchain_state, peertopeer::SwapStep::Redeem, 0);
        return swap;
    }

    void Normal(peertopeer::Swap& swap) { driver_.ProcessSwapNormal(true, swap, report_); }
    void Error(peertopeer::Swap& swap) { driver_.ProcessSwapError(false, swap, report_); }

    // The row's swap, failed or not, as its setup leaves it; the clock and the fakes set for
    // its pass, and nothing recorded yet.
    peertopeer::Swap Arrange(const PassRow& row, bool failed)
    {
        calls_.clear();
        reports_.clear();
        clock_.SetSecs(row.now);
        effect_ = row.effect;
        confirmations_ = row.confirmations;
        fundingHolds_ = row.fundingHolds;
        peertopeer::Swap swap = AgreedSwap(row.role, row.alpha, row.beta);
        swap.error_state = failed;
        row.setup(swap);
        return swap;
    }

    // The calls, state and last log entry the row expects after its pass.
    void ExpectPassed(const PassRow& row, const peertopeer::Swap& swap)
    {
        EXPECT_EQ(calls_, row.calls);
        EXPECT_EQ(swap.state, row.state);
        if (row.lastLog != nullptr) {
            ASSERT_FALSE(swap.logs.empty());
            EXPECT_EQ(swap.logs.back().GetLog().toStdString(), row.lastLog);
        }
    }

    // Runs the row's pass, on the error path for a failed swap, and checks what it expects.
    void Check(const PassRow& row, bool failed)
    {
        SCOPED_TRACE(row.name);
        peertopeer::Swap swap = Arrange(row, failed);

        if (failed)
            Error(swap);
        else
            Normal(swap);

        ExpectPassed(row, swap);
        EXPECT_TRUE(reports_.empty());
    }

    ManualClock clock_ { kCreated + 1000 };
    std::vector<std::string> calls_;
    std::vector<std::pair<peertopeer::protocol::SwapDataActionType, bool>> reports_;
    swapprocessor::SwapDataReport report_ = [this](peertopeer::protocol::SwapDataActionType action, bool success,
                                                bool) { reports_.emplace_back(action, success); };
    WorkerEffect effect_;
    std::map<std::string, std::optional<std::int64_t>> confirmations_;
    std::optional<bool> fundingHolds_ = true;
    FakeWorker bitcoin_ { "btc", calls_, effect_, confirmations_, fundingHolds_ };
    FakeWorker ether_ { "eth", calls_, effect_, confirmations_, fundingHolds_ };
    FakeWorker erc20_ { "erc20", calls_, effect_, confirmations_, fundingHolds_ };
    swapprocessor::SwapStepDriver driver_ { { &bitcoin_, &ether_, &erc20_ } };
};

} // namespace kalvren::test
