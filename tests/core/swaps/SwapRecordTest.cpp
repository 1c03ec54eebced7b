#include "swaps/Swap.h"

#include "SwapSamples.h"

#include <gtest/gtest.h>

#include <functional>

namespace swap_record_test {

using namespace kalvren::peertopeer;
using kalvren::test::GoldenSwap;

TEST(SwapRecordTest, DefaultRecord)
{
    const Swap swap;
    EXPECT_EQ(static_cast<int>(swap.role), 0);
    EXPECT_EQ(swap.GetStateString(), "None");
    EXPECT_FALSE(swap.IsFinishedState());
    EXPECT_FALSE(swap.error_state);
    EXPECT_EQ(swap.id, "null");
    EXPECT_FALSE(swap.taker);
    for (const auto* chain : { &swap.alpha_blockchain_state, &swap.beta_blockchain_state }) {
        const auto* location = std::get_if<BlockchainState::BtcLikeHtlcLocation>(&chain->htlc_location);
        ASSERT_TRUE(location);
        EXPECT_TRUE(location->txid.empty() && location->htlc_address.empty() && !location->vout);
    }
    EXPECT_EQ(swap.trading_pair.first.code, "null");
    EXPECT_EQ(swap.trading_pair.second.code, "null");
    EXPECT_TRUE(swap.transaction_data.is_null() && swap.scan_data.is_null() && swap.permissions_data.is_null());
    EXPECT_EQ(swap.communication.alpha_timelock_duration_secs, 21600);
    EXPECT_EQ(swap.communication.beta_timelock_duration_secs, 10800);
    EXPECT_FALSE(swap.alpha_htlc_construction_data.amount);
    EXPECT_TRUE(swap.send_queue.IsEmpty());
}

TEST(SwapRecordTest, StateTextsAndFinishedStates)
{
    const char* texts[] = { "None", "Starting", "Ready for deploy", "Deploying", "Deploy failed", "Deploy succeed",
        "Ready for fund", "Funding", "Fund failed", "Fund succeed", "Ready for redeem", "Redeeming", "Redeem failed",
        "Redeem succeed", "Ready for refund", "Refunding", "Refund failed", "Refund succeed", "Finished", "Error" };
    Swap swap;
    for (int number = 0; number < 20; ++number) {
        swap.state = static_cast<Swap::State>(number);
        EXPECT_EQ(swap.GetStateString(), texts[number]);
        EXPECT_EQ(swap.IsFinishedState(), number >= 18) << number;
    }
    swap.state = static_cast<Swap::State>(20);
    EXPECT_EQ(swap.GetStateString(), "Unknown");
    EXPECT_FALSE(swap.IsFinishedState());
}

TEST(SwapRecordTest, EqualityComparesEveryMember)
{
    using Change = std::function<void(Swap&)>;
    using Btc = BlockchainState::BtcLikeHtlcLocation;
    using Eth = BlockchainState::EthLikeHtlcLocation;
    const std::pair<const char*, Change> changes[] = {
        { "order id", [](Swap& s) { s.id = "order-43"; } },
        { "order taker removed", [](Swap& s) { s.taker.reset(); } },
        { "order amount", [](Swap& s) { s.beta_asset.nominal_amount = "0.50"; } },
        { "order maker identity", [](Swap& s) { s.maker.network_identity.id = "{other}"; } },
        { "role", [](Swap& s) { s.role = Swap::Role::Maker; } },
        { "state", [](Swap& s) { s.state = Swap::State::ReadyForRedeem; } },
        { "error_state", [](Swap& s) { s.error_state = true; } },
        { "alpha deploy tx", [](Swap& s) { s.alpha_blockchain_state.deploy.tx = "x"; } },
        { "alpha deploy time", [](Swap& s) { s.alpha_blockchain_state.deploy.tx_time += 1; } },
        { "alpha fund conf time", [](Swap& s) { s.alpha_blockchain_state.fund.tx_conf_time += 1; } },
        { "alpha fund conf", [](Swap& s) { s.alpha_blockchain_state.fund.tx_conf += 1; } },
        { "alpha fund try count", [](Swap& s) { s.alpha_blockchain_state.fund.tx_try_count += 1; } },
        { "alpha fund verified", [](Swap& s) { s.alpha_blockchain_state.fund.verified = false; } },
        { "alpha redeem tx", [](Swap& s) { s.alpha_blockchain_state.redeem.tx = "x"; } },
        { "alpha refund verified", [](Swap& s) { s.alpha_blockchain_state.refund.verified = true; } },
        { "beta redeem try count", [](Swap& s) { s.beta_blockchain_state.redeem.tx_try_count = 1; } },
        { "beta refund time", [](Swap& s) { s.beta_blockchain_state.refund.tx_time = 1; } },
        { "beta refund conf time", [](Swap& s) { s.beta_blockchain_state.refund.tx_conf_time = 1; } },
        { "beta refund conf", [](Swap& s) { s.beta_blockchain_state.refund.tx_conf = -1; } },
        { "alpha vout absent", [](Swap& s) { std::get<Btc>(s.alpha_blockchain_state.htlc_location).vout.reset(); } },
        { "alpha vout 0", [](Swap& s) { std::get<Btc>(s.alpha_blockchain_state.htlc_location).vout = 0; } },
        { "alpha htlc txid", [](Swap& s) { std::get<Btc>(s.alpha_blockchain_state.htlc_location).txid = "x"; } },
        { "alpha htlc address", [](Swap& s) { std::get<Btc>(s.alpha_blockchain_state.htlc_location).htlc_address = "x"; } },
        { "beta deploy txid absent", [](Swap& s) { std::get<Eth>(s.beta_blockchain_state.htlc_location).deploy_txid.reset(); } },
        { "beta fund txid", [](Swap& s) { std::get<Eth>(s.beta_blockchain_state.htlc_location).fund_txid = "x"; } },
        { "beta htlc address", [](Swap& s) { std::get<Eth>(s.beta_blockchain_state.htlc_location).htlc_address = "x"; } },
        { "beta location kind", [](Swap& s) { s.beta_blockchain_state.htlc_location = Btc {}; } },
        { "secret", [](Swap& s) { s.communication.secret_plain.clear(); } },
        { "beta expiry", [](Swap& s) { s.communication.beta_expiry += 1; } },
        { "alpha currency", [](Swap& s) { s.trading_pair.first = *kalvren::core::GetCurrencyUnitFromCode("USDT"); } },
        { "beta currency", [](Swap& s) { s.trading_pair.second = kalvren::core::api::CurrencyUnit(); } },
        { "alpha lock time", [](Swap& s) { s.alpha_htlc_construction_data.lock_time = "00000000"; } },
        { "alpha amount present", [](Swap& s) { s.alpha_htlc_construction_data.amount = QString(""); } },
        { "beta amount", [](Swap& s) { s.beta_htlc_construction_data.amount = QString("0.50"); } },
        { "beta redeem address", [](Swap& s) { s.beta_htlc_construction_data.redeem_address.clear(); } },
        { "alpha contract", [](Swap& s) { s.alpha_contract += "00"; } },
        { "beta contract", [](Swap& s) { s.beta_contract.clear(); } },
        { "processed action", [](Swap& s) { s.processed_actions[1].insert(protocol::redeem_exec_action); } },
        { "processed role", [](Swap& s) { s.processed_actions[2]; } },
        { "log appended", [](Swap& s) { s.AppendLog(SwapLog()); } },
        { "log text", [](Swap& s) { s.logs[0].SetLog("Swap started "); } },
        { "log state", [](Swap& s) { s.logs[0].SetState(SwapLog::Problem); } },
        { "log detail", [](Swap& s) { s.logs[0].SetMetaData({}); } },
        { "log time", [](Swap& s) { s.logs[0].SetTimestamp(s.logs[0].GetTimestamp().addMSecs(1)); } },
        { "queue head time", [](Swap& s) { s.send_queue.HeadMutable().set_timestamp(s.send_queue.Head().timestamp() + 1); } },
        { "queue emptied", [](Swap& s) { s.send_queue.Clear(); } },
        { "transaction notes", [](Swap& s) { s.RemoveLastTxInfo("alpha", "fund"); } },
        { "scan notes", [](Swap& s) { s.SetLastScanTime("beta", "redeem", 1); } },
        { "permission notes", [](Swap& s) { s.SetAllowRedeemPermission("beta", false); } },
    };
    const Swap original = GoldenSwap();
    EXPECT_TRUE(original == GoldenSwap());
    EXPECT_TRUE(Swap() == Swap());
    for (const auto& [what, change] : changes) {
        Swap changed = original;
        change(changed);
        EXPECT_FALSE(changed == original) << what;
        EXPECT_FALSE(original == changed) << what;
    }
}

} // namespace swap_record_test
