#include "swapprocessor/EtherLikeWorker.h"
#include "swapprocessor/SwapStepDriver.h"

#include "accounts/EthereumAccount.h"
#include "accounts/aleth/Keys.h"
#include "accounts/FeeCeilings.h"
#include "currency/CurrencyCatalogue.h"
#include "database/KalvrenDatabase.h"
#include "ethereum/EtherHtlcContract.h"
#include "keys/KeyGenerator.h"
#include "swaps/Swap.h"

#include "core/swaps/SwapSamples.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/ForwardingContract.h"
#include "support/GanacheSigner.h"
#include "support/ManualClock.h"
#include "support/TemporaryDatabase.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Two parties swap Ether for Ether on ganache, each with its own account, worker and step driver;
// their reports reach each other as swap-data messages built and applied by the swap record. The
// swaps' clock is held by the test, so scans and expiries come when it says.
namespace ether_like_worker_peer_test {

using kalvren::EthereumAccount;
using kalvren::ethereum::HtlcForm;
using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::Swap;
using kalvren::swapprocessor::ChainStep;
using kalvren::swapprocessor::ChainStepCall;
using kalvren::swapprocessor::EtherLikeWorker;
using kalvren::swapprocessor::SwapDataReport;
using kalvren::swapprocessor::SwapSide;
using kalvren::swapprocessor::SwapStepDriver;
using kalvren::test::AwaitFuture;
using kalvren::test::CallOnWorker;
using nlohmann::json;
namespace protocol = kalvren::peertopeer::protocol;

const uint256_t kAlphaWei("1500000000000000000");
const uint256_t kBetaWei("500000000000000000");

kalvren::test::GanacheOptions Istanbul()
{
    kalvren::test::GanacheOptions options;
    options.hardfork = "istanbul";
    return options;
}

// One party: its swap, its worker and driver over its own account, the reports it made.
struct Party {
    Party(EthereumAccount& account)
        : worker({ &account }, kalvren::config::BlockchainSettings())
        , driver({ nullptr, &worker, nullptr })
    {
    }

    ChainStepCall Call(SwapSide side) { return { swap, side, true, report }; }
    bool Reported(protocol::SwapDataActionType action, bool success) const
    {
        for (const auto& [made, succeeded] : reports)
            if (made == action && succeeded == success)
                return true;
        return false;
    }

    Swap swap;
    EtherLikeWorker worker;
    SwapStepDriver driver;
    SwapDataReport report;
    std::vector<std::pair<protocol::SwapDataActionType, bool>> reports;
};

class EtherLikeWorkerPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartStack(Istanbul()); }

    static void StartStack(const kalvren::test::GanacheOptions& options)
    {
        EthereumAccount::RegisterMetaTypes();
        s_stack = std::make_unique<kalvren::test::EthereumTestStack>(options);
        s_stack->MakeObserver(kalvren::ethereum::EthereumObserverTiming());
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x9a)));
        const auto& ether = *kalvren::core::GetCurrencyUnitFromCode("ETH");
        // One key, two addresses: the test network's derivation path and the main network's.
        s_takerAccount = std::make_unique<EthereumAccount>(ether, true, s_stack->Observer(), s_stack->Pool());
        s_makerAccount = std::make_unique<EthereumAccount>(ether, false, s_stack->Observer(), s_stack->Pool());
        ASSERT_TRUE(s_stack->StartObserver());
        for (auto* account : { s_takerAccount.get(), s_makerAccount.get() }) {
            Node().SetBalance(account->GetAddress(), uint256_t("100000000000000000000"));
            // ganache takes a second transaction with nonce 0 beside the first, even after the
            // first was mined: the tests start past it.
            dev::eth::TransactionSkeleton skeleton;
            skeleton.to = dev::toAddress(kalvren::test::Ganache::AccountAddress(1));
            const auto data = CallOnWorker([&] { return account->PrepareAndBuildTransaction(skeleton, {}, {}); });
            AwaitFuture(account->SendTransaction(data.transaction));
        }
    }

    static void TearDownTestSuite()
    {
        s_takerAccount.reset();
        s_makerAccount.reset();
        s_stack.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_database.Create());
        for (auto* account : { s_takerAccount.get(), s_makerAccount.get() })
            account->SetFeeCeilings(kalvren::FeeCeilings::Defaults(true));
        MakeSwaps(m_clock.Secs());
    }

    static kalvren::test::Ganache& Node() { return s_stack->Node(); }

    // An agreed ETH-for-ETH swap on both sides, made at `created` (the swaps' clock then), its
    // HTLCs of `form`.
    void MakeSwaps(std::int64_t created, HtlcForm form = HtlcForm::PaysOnce)
    {
        m_clock.SetSecs(created);
        auto order = kalvren::test::AcceptedOrder("ETH", "ETH", "1.5", "0.5");
        order.id = "ether-swap-" + std::to_string(++s_swaps);
        const auto identities = [](const EthereumAccount& account) {
            const std::string wallet = account.GetAddress();
            const std::string htlc = account.GetHtlcCompatibleAddress();
            return Swap::OwnIdentities { wallet, wallet, htlc, htlc };
        };
        m_taker.swap = *Swap::Create(order, identities(*s_takerAccount), Swap::Role::Taker);
        m_maker.swap = *Swap::Create(order, identities(*s_makerAccount), Swap::Role::Maker);
        const Swap::HtlcContractBuilder build = [form](const QString&,
                                                    const kalvren::core::api::HtlcConstructionData& data) {
            return std::optional<std::string>(kalvren::ethereum::FillEtherHtlcContract(data, form));
        };
        ASSERT_EQ(m_maker.swap.SwapRequestReceived(m_taker.swap.CreateSwapRequest(), build), Swap::HandshakeOutcome::Agreed);
        ASSERT_EQ(m_taker.swap.SwapAcceptReceived(m_maker.swap.CreateSwapAccept(), build), Swap::HandshakeOutcome::Agreed);
        m_taker.report = Relay(m_taker, m_maker);
        m_maker.report = Relay(m_maker, m_taker);
    }

    // Reports of `from` reach `to` as its processor would apply them, unless the test holds that
    // action back; the maker allows the redeem once the taker verified its funding.
    SwapDataReport Relay(Party& from, Party& to)
    {
        return [this, &from, &to](protocol::SwapDataActionType action, bool success, bool) {
            from.reports.emplace_back(action, success);
            if (m_withheld.count(action) != 0)
                return;
            const auto view = Swap::GetSwapFromSwapData(from.swap.CreateSwapData(action, success));
            ASSERT_TRUE(view);
            const auto outcome = to.swap.SwapDataReceived(action, success, *view);
            if (outcome == Swap::SwapDataOutcome::Applied && to.swap.role == Swap::Role::Maker
                && action == protocol::fund_verify_action && success) {
                const auto allow = Swap::GetSwapFromSwapData(to.swap.CreateSwapData(protocol::allow_redeem_action, true));
                from.swap.SwapDataReceived(protocol::allow_redeem_action, true, *allow);
            }
        };
    }

    // Passes of both parties, the clock moving on by `step` seconds after each, until `done`.
    bool PassUntil(const std::function<bool()>& done, std::int64_t step = 1, int passes = 40)
    {
        for (int pass = 0; pass < passes && !done(); ++pass) {
            CallOnWorker([&] {
                for (Party* party : { &m_taker, &m_maker })
                    party->driver.ProcessSwapNormal(true, party->swap, party->report);
            });
            m_clock.AdvanceSecs(step);
        }
        return done();
    }

    bool BothSwapped() const { return m_taker.swap.IsSwappedState() && m_maker.swap.IsSwappedState(); }

    static std::string ContractOf(const BlockchainState& state)
    {
        return std::get<BlockchainState::EthLikeHtlcLocation>(state.htlc_location).htlc_address;
    }

    static std::vector<std::string> LogTexts(const Swap& swap)
    {
        std::vector<std::string> texts;
        for (const auto& entry : swap.logs)
            texts.push_back(entry.GetLog().toStdString());
        return texts;
    }

    static bool Logged(const Swap& swap, const std::string& text)
    {
        const auto texts = LogTexts(swap);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    void Run(Party& party, ChainStep step, SwapSide side)
    {
        CallOnWorker([&] { party.worker.Run(step, party.Call(side)); });
    }

    static inline std::unique_ptr<kalvren::test::EthereumTestStack> s_stack;
    static inline std::unique_ptr<EthereumAccount> s_takerAccount;
    static inline std::unique_ptr<EthereumAccount> s_makerAccount;
    static inline int s_swaps = 0;

    kalvren::test::TemporaryDatabase m_database { "ether-worker.db" };
    kalvren::test::ManualClock m_clock { QDateTime::currentSecsSinceEpoch() };
    Party m_taker { *s_takerAccount };
    Party m_maker { *s_makerAccount };
    std::set<protocol::SwapDataActionType> m_withheld;
};

// Taker and maker fund their contracts, verify each other's, and redeem them: the taker with its
// secret, the maker with the secret it read from the taker's reported redeem.
TEST_F(EtherLikeWorkerPeerTest, BothRolesFundVerifyAndRedeem)
{
    ASSERT_TRUE(PassUntil([&] { return BothSwapped(); }));
    for (const Party* party : { &m_taker, &m_maker })
        EXPECT_FALSE(party->swap.error_state) << LogTexts(party->swap).back();

    const BlockchainState& alpha = m_taker.swap.alpha_blockchain_state;
    const auto notes = m_taker.swap.GetTxInfos("alpha", "fund");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].at("hash"), alpha.fund.tx);
    EXPECT_EQ(alpha.deploy.tx, alpha.fund.tx) << "the creation is the deploy and the funding";
    const auto& location = std::get<BlockchainState::EthLikeHtlcLocation>(alpha.htlc_location);
    EXPECT_EQ(location.deploy_txid, alpha.fund.tx);
    EXPECT_EQ(location.fund_txid, alpha.fund.tx);
    EXPECT_TRUE(Logged(m_taker.swap, "Taker ETH time lock contract address: " + location.htlc_address));
    EXPECT_TRUE(m_taker.Reported(protocol::fund_exec_action, true));
    EXPECT_TRUE(m_taker.Reported(protocol::fund_verify_action, true));
    EXPECT_TRUE(m_maker.Reported(protocol::fund_verify_action, true));

    EXPECT_EQ(m_maker.swap.communication.secret_plain, m_taker.swap.communication.secret_plain);
    EXPECT_TRUE(m_taker.swap.IsBetaRedeemed());
    EXPECT_TRUE(m_maker.swap.IsAlphaRedeemed());
    EXPECT_EQ(m_taker.swap.state, Swap::State::RedeemSucceed);
    EXPECT_EQ(m_maker.swap.state, Swap::State::RedeemSucceed);
    EXPECT_EQ(Node().GetBalance(ContractOf(m_maker.swap.alpha_blockchain_state)), 0);
    EXPECT_EQ(Node().GetBalance(ContractOf(m_taker.swap.beta_blockchain_state)), 0);
}

// A maker's report of a funding before it funded uses up its funding action: its true report
// later is a repeat. That repeat still names the real funding, and the taker redeems the
// contract that funding made, wherever the lie put it.
TEST_F(EtherLikeWorkerPeerTest, ALieSentBeforeTheFundingKeepsNoneOfItOut)
{
    const std::string madeUp = "0x" + std::string(64, 'e');
    const std::string foreign = s_makerAccount->GetAddress();
    const struct {
        const char* name;
        std::string fundTx;
    } cases[] = {
        { "a made-up funding at an address of the maker's wallet", madeUp },
        { "only an address of the maker's wallet", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSwaps(m_clock.Secs());
        Swap lie = m_maker.swap;
        lie.beta_blockchain_state.fund.tx = c.fundTx;
        lie.beta_blockchain_state.fund.tx_conf = 1000;
        lie.beta_blockchain_state.fund.verified = true;
        lie.beta_blockchain_state.htlc_location = BlockchainState::EthLikeHtlcLocation { c.fundTx, c.fundTx, foreign };
        const auto view = Swap::GetSwapFromSwapData(lie.CreateSwapData(protocol::fund_exec_action, true));
        ASSERT_TRUE(view);
        ASSERT_EQ(m_taker.swap.SwapDataReceived(protocol::fund_exec_action, true, *view), Swap::SwapDataOutcome::Applied);

        ASSERT_TRUE(PassUntil([&] { return BothSwapped(); })) << LogTexts(m_taker.swap).back();
        EXPECT_FALSE(m_taker.swap.error_state);
        EXPECT_EQ(m_taker.swap.beta_blockchain_state.fund.tx, m_maker.swap.beta_blockchain_state.fund.tx);
        EXPECT_EQ(ContractOf(m_taker.swap.beta_blockchain_state), ContractOf(m_maker.swap.beta_blockchain_state));
        EXPECT_EQ(Node().GetBalance(ContractOf(m_maker.swap.beta_blockchain_state)), 0) << "the taker redeemed it";
        m_taker.reports.clear();
        m_maker.reports.clear();
    }
}

// Without the taker's report of its redeem, the maker's scan of the chain finds it and the secret.
TEST_F(EtherLikeWorkerPeerTest, TheMakerFindsTheSecretByTheScan)
{
    m_withheld = { protocol::redeem_exec_action };
    ASSERT_TRUE(PassUntil([&] { return BothSwapped(); }, EtherLikeWorker::kRedeemScanIntervalSecs));
    EXPECT_FALSE(m_maker.swap.error_state);
    EXPECT_EQ(m_maker.swap.communication.secret_plain, m_taker.swap.communication.secret_plain);
    const std::string redeem = m_taker.swap.beta_blockchain_state.redeem.tx;
    EXPECT_EQ(m_maker.swap.beta_blockchain_state.redeem.tx, redeem);
    EXPECT_TRUE(Logged(m_maker.swap, "Scan: Taker redeemed his ETH, tx hash: " + redeem));
    EXPECT_TRUE(m_maker.swap.IsAlphaRedeemed());
}

// A taker that acknowledges nothing redeems beta from another account, directly or through
// another contract, and never reports it. The maker's scan reads the secret from the HTLC's own
// "redeemed" log on the node, the explorer failing, and the maker redeems alpha.
TEST_F(EtherLikeWorkerPeerTest, TheScanReadsTheSecretFromTheHtlcsLogWhoeverRedeemedItAndHow)
{
    const struct {
        const char* name;
        bool throughContract;
    } cases[] = { { "from another account", false }, { "through another contract", true } };
    s_stack->Explorer().SetFault(kalvren::test::TestExplorer::Fault::TextResult, "txlist");
    const struct ExplorerBack {
        ~ExplorerBack() { s_stack->Explorer().SetFault(kalvren::test::TestExplorer::Fault::None); }
    } explorerBack;
    m_withheld = { protocol::fund_verify_action, protocol::redeem_exec_action };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSwaps(m_clock.Secs());
        ASSERT_TRUE(PassUntil([&] { return m_maker.swap.beta_blockchain_state.fund.tx_conf > 0; }));
        ASSERT_TRUE(m_taker.swap.beta_blockchain_state.redeem.tx.empty());
        const auto send = [](const std::string& to, const std::string& data) {
            json call = { { "from", kalvren::test::Ganache::AccountAddress(6) }, { "data", data }, { "gas", "0x7a120" } };
            if (!to.empty())
                call["to"] = to;
            return Node().Rpc("eth_sendTransaction", json::array({ call })).get<std::string>();
        };
        std::string htlc = ContractOf(m_maker.swap.beta_blockchain_state);
        std::transform(htlc.begin(), htlc.end(), htlc.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::string callee = htlc;
        if (c.throughContract) {
            const std::string creation = send("", kalvren::test::ForwardingContractCode(htlc));
            callee = Node().GetTransactionReceipt(creation).at("contractAddress").get<std::string>();
        }
        const std::string redeem = send(callee, "0x" + m_taker.swap.communication.secret_plain);
        ASSERT_EQ(Node().GetBalance(htlc), 0) << "the call redeemed the HTLC";

        ASSERT_TRUE(PassUntil([&] { return m_maker.swap.IsAlphaRedeemed(); }, EtherLikeWorker::kRedeemScanIntervalSecs))
            << LogTexts(m_maker.swap).back();
        EXPECT_FALSE(m_maker.swap.error_state) << LogTexts(m_maker.swap).back();
        EXPECT_EQ(m_maker.swap.communication.secret_plain, m_taker.swap.communication.secret_plain);
        EXPECT_EQ(m_maker.swap.beta_blockchain_state.redeem.tx, redeem);
        EXPECT_TRUE(Logged(m_maker.swap, "Taker didn't verify the deploy and fund steps and did a redeem!"))
            << "the taker acknowledged the maker's funding";
    }
}

// The scan walks the chain back no further than the swap's start, and asks the explorer at most
// once per interval.
TEST_F(EtherLikeWorkerPeerTest, TheScanWalksBackToTheSwapsStartOncePerInterval)
{
    // A hundred blocks, all older than the swap: a walk to block 0 would take four windows.
    Node().Rpc("evm_mine", { { { "blocks", 100 } } });
    MakeSwaps(m_clock.Secs() + 600);
    m_maker.swap.beta_blockchain_state.htlc_location
        = BlockchainState::EthLikeHtlcLocation { {}, "", "0x" + std::string(40, '1') };
    const auto lists = [&] {
        const auto requests = s_stack->Explorer().Requests();
        return std::count_if(requests.begin(), requests.end(),
            [](const std::string& request) { return request.find("action=txlist&") != std::string::npos; });
    };
    const auto before = lists();
    Run(m_maker, ChainStep::RedeemScan, SwapSide::Beta);
    const auto first = lists();
    EXPECT_EQ(first, before + 1) << "one window, wholly older than the swap";
    EXPECT_EQ(m_maker.swap.GetLastScanTime("beta", "redeem"), m_clock.Secs());

    m_clock.AdvanceSecs(EtherLikeWorker::kRedeemScanIntervalSecs - 1);
    Run(m_maker, ChainStep::RedeemScan, SwapSide::Beta);
    EXPECT_EQ(lists(), first);
    m_clock.AdvanceSecs(1);
    Run(m_maker, ChainStep::RedeemScan, SwapSide::Beta);
    EXPECT_EQ(lists(), first + 1);
}

// The maker's check of the taker's funding: the whole creation code must be the agreed contract
// and the value the agreed amount, to the wei. Where the taker says its contract is counts for
// nothing: the contract the checked creation made is the HTLC the maker records.
TEST_F(EtherLikeWorkerPeerTest, OnlyTheAgreedCreationVerifiesWhereverThePeerSaysItIs)
{
    using EthLocation = BlockchainState::EthLikeHtlcLocation;
    const std::string foreign = s_makerAccount->GetAddress();
    struct Case {
        const char* name;
        std::function<void(Swap&)> alter;
        // What the taker claims of its HTLC in the maker's record, when anything.
        std::function<EthLocation(const std::string& creation)> claim;
        bool agreed;
    };
    const Case cases[] = {
        { "one wei short", [](Swap& taker) { taker.alpha_htlc_construction_data.amount = QStringLiteral("1.499999999999999999"); },
            nullptr, false },
        { "another lock time in the code",
            [](Swap& taker) {
                QString& lockTime = taker.alpha_htlc_construction_data.lock_time;
                lockTime[7] = lockTime[7] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
            },
            nullptr, false },
        { "the agreed funding", [](Swap&) {}, nullptr, true },
        { "the agreed funding claimed at an address of the taker's wallet", [](Swap&) {},
            [&](const std::string& creation) { return EthLocation { creation, creation, foreign }; }, true },
        { "the agreed funding claimed with another creation", [](Swap&) {},
            [&](const std::string&) {
                const std::string madeUp = "0x" + std::string(64, 'e');
                return EthLocation { madeUp, madeUp, foreign };
            },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSwaps(m_clock.Secs());
        c.alter(m_taker.swap);
        // The taker's wallet creates the code of its altered terms, not the code agreed.
        m_taker.swap.alpha_contract.clear();
        Run(m_taker, ChainStep::Fund, SwapSide::Alpha);
        Run(m_taker, ChainStep::FundConfirm, SwapSide::Alpha);
        ASSERT_TRUE(m_taker.Reported(protocol::fund_exec_action, true));
        BlockchainState& alpha = m_maker.swap.alpha_blockchain_state;
        if (c.claim)
            alpha.htlc_location = c.claim(alpha.fund.tx);
        Run(m_maker, ChainStep::FundVerify, SwapSide::Alpha);
        EXPECT_EQ(alpha.fund.verified, c.agreed);
        EXPECT_EQ(m_maker.swap.error_state, !c.agreed);
        EXPECT_EQ(m_maker.Reported(protocol::fund_verify_action, c.agreed), true);
        if (c.agreed) {
            EXPECT_EQ(ContractOf(alpha), ContractOf(m_taker.swap.alpha_blockchain_state)) << "the contract the creation made";
        } else {
            EXPECT_EQ(LogTexts(m_maker.swap).back(), "Taker did the wrong funding of ETH");
            EXPECT_NE(ContractOf(alpha), ContractOf(m_taker.swap.alpha_blockchain_state));
        }
        m_taker.reports.clear();
        m_maker.reports.clear();
    }
}

// Before the chain passes the lock time no refund is sent. A refund of a contract the maker has
// redeemed meanwhile is mined but pays nothing back: it is no refund done, and its hash is given
// up. A refund after the lock time pays the contract back.
TEST_F(EtherLikeWorkerPeerTest, ARefundThatPaysNothingIsNotASuccess)
{
    struct Case {
        const char* name;
        std::int64_t createdAgo;
        bool redeemedFirst;
        bool sent;
        bool refunded;
    };
    const Case cases[] = {
        { "before the lock time", 0, false, false, false },
        { "after the maker's redeem", 7 * 3600, true, true, false },
        { "after the lock time", 7 * 3600, false, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        MakeSwaps(now - c.createdAgo);
        m_clock.SetSecs(now);
        Run(m_taker, ChainStep::Fund, SwapSide::Alpha);
        Run(m_taker, ChainStep::FundConfirm, SwapSide::Alpha);
        const std::string contract = ContractOf(m_taker.swap.alpha_blockchain_state);
        ASSERT_EQ(Node().GetBalance(contract), kAlphaWei);
        if (c.redeemedFirst) {
            m_maker.swap.communication.secret_plain = m_taker.swap.communication.secret_plain;
            Run(m_maker, ChainStep::FundVerify, SwapSide::Alpha);
            ASSERT_TRUE(m_maker.swap.alpha_blockchain_state.fund.verified);
            Run(m_maker, ChainStep::Redeem, SwapSide::Alpha);
            ASSERT_EQ(Node().GetBalance(contract), 0);
        }

        m_taker.swap.state = Swap::State::Refunding;
        Run(m_taker, ChainStep::Refund, SwapSide::Alpha);
        const std::string refund = m_taker.swap.alpha_blockchain_state.refund.tx;
        EXPECT_EQ(!refund.empty(), c.sent);
        EXPECT_EQ(m_taker.swap.GetTxInfos("alpha", "refund").size(), c.sent ? 1u : 0u);
        if (c.sent)
            Run(m_taker, ChainStep::RefundConfirm, SwapSide::Alpha);

        const BlockchainState& alpha = m_taker.swap.alpha_blockchain_state;
        EXPECT_EQ(m_taker.Reported(protocol::refund_exec_action, true), c.refunded);
        EXPECT_EQ(m_taker.swap.state, c.refunded ? Swap::State::RefundSucceed : Swap::State::Refunding);
        EXPECT_EQ(alpha.refund.tx.empty(), !c.refunded);
        EXPECT_EQ(alpha.refund.verified, c.refunded);
        if (c.sent && !c.refunded) {
            EXPECT_EQ(LogTexts(m_taker.swap).back(), "Transaction failed on the chain, tx_hash: " + refund);
        }
        if (!c.redeemedFirst) {
            EXPECT_EQ(Node().GetBalance(contract), c.refunded ? 0 : kAlphaWei);
        }
        EXPECT_FALSE(m_taker.swap.error_state);
        m_taker.reports.clear();
        m_maker.reports.clear();
    }
}

// A gas price above the ceiling postpones the redeem: nothing is signed or noted, the swap does
// not fail, and the redeem goes out once the price is within the ceiling again.
TEST_F(EtherLikeWorkerPeerTest, AGasPriceAboveTheCeilingPostponesTheRedeem)
{
    // The maker's permission to redeem is held back until the ceiling is down.
    m_withheld = { protocol::fund_verify_action };
    ASSERT_TRUE(PassUntil([&] { return m_taker.swap.beta_blockchain_state.fund.verified; }));
    m_withheld.clear();
    m_taker.swap.SetAllowRedeemPermission("beta", true);
    ASSERT_TRUE(m_taker.swap.CanBeRedeemed());
    kalvren::FeeCeilings low = kalvren::FeeCeilings::Defaults(true);
    low.etherGwei = 1; // the node's estimate is 3 gwei
    s_takerAccount->SetFeeCeilings(low);

    EXPECT_THROW(Run(m_taker, ChainStep::Redeem, SwapSide::Beta), kalvren::SpendPostponed);
    EXPECT_TRUE(m_taker.swap.beta_blockchain_state.redeem.tx.empty());
    EXPECT_TRUE(m_taker.swap.GetTxInfos("beta", "redeem").empty());
    EXPECT_FALSE(m_taker.swap.error_state);
    EXPECT_TRUE(m_taker.swap.CanBeRedeemed()) << "tried again at the next pass";

    s_takerAccount->SetFeeCeilings(kalvren::FeeCeilings::Defaults(true));
    ASSERT_TRUE(PassUntil([&] { return BothSwapped(); }));
    EXPECT_TRUE(m_taker.swap.IsBetaRedeemed());
}

// A funding waits unmined without a look at its receipt; stuck past the currency's time-out it
// is replaced by one with its nonce and a higher gas price, and the replacement makes the
// contract.
TEST_F(EtherLikeWorkerPeerTest, AStuckFundingIsReplacedByNonce)
{
    Node().Rpc("miner_stop");
    Run(m_taker, ChainStep::Fund, SwapSide::Alpha);
    const std::string stuck = m_taker.swap.alpha_blockchain_state.fund.tx;
    // Waiting, within its time-out: no receipt is asked for, nothing changes.
    const auto logs = m_taker.swap.logs.size();
    Run(m_taker, ChainStep::FundConfirm, SwapSide::Alpha);
    EXPECT_EQ(m_taker.swap.alpha_blockchain_state.fund.tx, stuck);
    EXPECT_EQ(m_taker.swap.logs.size(), logs);
    m_clock.AdvanceSecs(m_taker.swap.trading_pair.first.unconfirmed_timeout_minutes * 60);
    Run(m_taker, ChainStep::FundConfirm, SwapSide::Alpha);
    const BlockchainState& alpha = m_taker.swap.alpha_blockchain_state;
    const std::string replacement = alpha.fund.tx;
    EXPECT_NE(replacement, stuck);
    EXPECT_EQ(alpha.deploy.tx, replacement);
    EXPECT_EQ(alpha.fund.tx_try_count, 2);
    Node().Rpc("miner_start");
    Node().Rpc("evm_mine");

    Run(m_taker, ChainStep::FundConfirm, SwapSide::Alpha);
    EXPECT_EQ(m_taker.swap.state, Swap::State::FundSucceed);
    EXPECT_EQ(alpha.fund.tx, replacement);
    EXPECT_EQ(Node().GetBalance(ContractOf(alpha)), kAlphaWei);
    EXPECT_TRUE(Node().GetTransactionByHash(stuck).is_null());
}

// A failed swap whose funding was signed and stored while the broadcast's answer was lost, and
// which the node does not know: the error path sends it again and keeps the swap open, and
// refunds the contract it made once mined. One whose nonce another transaction took can never
// be mined: the swap ends on it.
TEST_F(EtherLikeWorkerPeerTest, AFailedSwapSendsItsLostFundingAgainUntilItsNonceIsTaken)
{
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const auto failAfterSigning = [&] {
        // Past the taker's expiry: the contract is refunded once it stands.
        MakeSwaps(now - 7 * 3600);
        m_clock.SetSecs(now);
        const auto data = AwaitFuture(s_takerAccount->BuildTransactionForFund(m_taker.swap.alpha_htlc_construction_data, {}, {}));
        const json note = kalvren::swapprocessor::EthTxTracking::NoteOf(data.transaction);
        BlockchainState& alpha = m_taker.swap.alpha_blockchain_state;
        alpha.deploy.tx = "null";
        alpha.deploy.tx_conf = 1;
        alpha.deploy.verified = true;
        m_taker.swap.AppendTxInfo("alpha", "fund", note);
        m_taker.swap.error_state = true;
        return note;
    };
    const auto errorPass = [&] {
        CallOnWorker([&] { m_taker.driver.ProcessSwapError(false, m_taker.swap, m_taker.report); });
    };
    const BlockchainState& alpha = m_taker.swap.alpha_blockchain_state;

    const json lost = failAfterSigning();
    const std::string hash = lost["hash"];
    Node().Rpc("miner_stop");
    errorPass();
    EXPECT_FALSE(Node().GetTransactionByHash(hash).is_null()) << "sent again as signed";
    EXPECT_FALSE(m_taker.swap.IsFinishedState());
    EXPECT_EQ(alpha.fund.tx, "");
    Node().Rpc("miner_start");
    Node().Rpc("evm_mine");
    errorPass();
    EXPECT_EQ(alpha.fund.tx, hash);
    const std::string contract = ContractOf(alpha);
    EXPECT_FALSE(contract.empty());
    for (int pass = 0; pass < 5 && !m_taker.swap.IsFinishedState(); ++pass)
        errorPass();
    EXPECT_TRUE(m_taker.swap.IsFinishedState()) << m_taker.swap.GetStateString();
    EXPECT_FALSE(alpha.refund.tx.empty());
    EXPECT_EQ(Node().GetBalance(contract), 0) << "refunded";

    const json orphan = failAfterSigning();
    dev::eth::TransactionSkeleton transfer;
    transfer.to = dev::toAddress(kalvren::test::Ganache::AccountAddress(1));
    const auto taken = CallOnWorker(
        [&] { return s_takerAccount->PrepareAndBuildTransaction(transfer, uint256_t(orphan["nonce"].get<std::string>()), {}); });
    AwaitFuture(s_takerAccount->SendTransaction(taken.transaction));
    errorPass();
    EXPECT_TRUE(m_taker.swap.IsFinishedState());
    EXPECT_EQ(alpha.fund.tx, "");
    EXPECT_TRUE(Node().GetTransactionByHash(orphan["hash"].get<std::string>()).is_null());
}

// The process is killed right after its funding went out: what it stored before the broadcast is
// all a restart finds. The restarted party takes that funding up and makes no second contract.
TEST_F(EtherLikeWorkerPeerTest, ARestartAfterTheFundingBroadcastMakesNoSecondContract)
{
    const auto sent = [] {
        return uint256_t(Node().Rpc("eth_getTransactionCount", { s_takerAccount->GetAddress(), "latest" }).get<std::string>());
    };
    const uint256_t before = sent();
    // The maker does not hear of the funding: it would fund beta in the same pass, and its record,
    // stored under the same id in this test's one database, would stand for the taker's.
    m_withheld.insert(protocol::fund_exec_action);
    ASSERT_TRUE(PassUntil([&] { return !m_taker.swap.alpha_blockchain_state.fund.tx.empty(); }));
    const std::string funding = m_taker.swap.alpha_blockchain_state.fund.tx;
    EXPECT_EQ(sent(), before + 1);

    std::optional<Swap> stored;
    ASSERT_TRUE(kalvren::core::database::KalvrenDatabase().GetSwap(m_taker.swap.id, stored));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->alpha_blockchain_state.fund.tx.empty()) << "killed before the funding was recorded";
    Party restarted { *s_takerAccount };
    restarted.swap = *stored;
    restarted.report = Relay(restarted, m_maker);

    for (int pass = 0; pass < 5 && restarted.swap.state != Swap::State::FundSucceed; ++pass)
        CallOnWorker([&] { restarted.driver.ProcessSwapNormal(true, restarted.swap, restarted.report); });
    EXPECT_EQ(restarted.swap.state, Swap::State::FundSucceed);
    EXPECT_EQ(restarted.swap.alpha_blockchain_state.fund.tx, funding);
    EXPECT_EQ(restarted.swap.GetTxInfos("alpha", "fund").size(), 1u);
    EXPECT_EQ(sent(), before + 1) << "no second contract";
    EXPECT_EQ(Node().GetBalance(ContractOf(restarted.swap.alpha_blockchain_state)), kAlphaWei);
}

// The parties on anvil, under today's rules: a paid HTLC of the first form, which swaps stored
// before the pays-once form agreed on, keeps its code there.
class EtherLikeWorkerTodaysRulesPeerTest : public EtherLikeWorkerPeerTest {
protected:
    static void SetUpTestSuite()
    {
        kalvren::test::GanacheOptions options;
        options.node = kalvren::test::EthereumNode::Anvil;
        StartStack(options);
    }
};

// The taker redeems the maker's first-form HTLC through a contract of its own, so that only the
// HTLC's "redeemed" log shows it, then reports a redeem. The report of the redeem that paid is
// verified; a second redeem logs the secret again but pays nothing, and its report is refused.
TEST_F(EtherLikeWorkerTodaysRulesPeerTest, AReportedRedeemCountsOnlyWhenItPaidOutTheHtlc)
{
    const struct {
        const char* name;
        bool reportTheEmptyOne;
    } cases[] = { { "the redeem that paid", false }, { "a second redeem that logs but pays nothing", true } };
    // The taker's funding stays unacknowledged, so it sends no redeem of its own.
    m_withheld = { protocol::fund_verify_action, protocol::redeem_exec_action };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSwaps(m_clock.Secs(), HtlcForm::First);
        ASSERT_TRUE(PassUntil([&] { return m_maker.swap.beta_blockchain_state.fund.tx_conf > 0; }));
        const std::string htlc = ContractOf(m_maker.swap.beta_blockchain_state);
        kalvren::test::GanacheSigner stranger(Node(), kalvren::test::Ganache::AccountSecret(6));
        const json relay = stranger.Receipt(stranger.Create(kalvren::test::ForwardingContractCode(htlc), 200000));
        const std::string forwarder = relay.value("contractAddress", "");
        const std::string secretCall = "0x" + m_taker.swap.communication.secret_plain;
        const std::string paid = stranger.Call(forwarder, secretCall, 200000);
        ASSERT_EQ(Node().GetBalance(htlc), 0) << "the redeem through the relay paid out";
        const std::string empty = stranger.Call(forwarder, secretCall, 200000);
        ASSERT_EQ(Node().GetTransactionReceipt(empty).at("logs").size(), 1u) << "the kept HTLC logs it";

        m_withheld.clear();
        m_taker.swap.beta_blockchain_state.redeem.tx = c.reportTheEmptyOne ? empty : paid;
        m_taker.report(protocol::redeem_exec_action, true, true);
        m_withheld = { protocol::fund_verify_action, protocol::redeem_exec_action };
        Run(m_maker, ChainStep::RedeemVerify, SwapSide::Beta);

        const BlockchainState& beta = m_maker.swap.beta_blockchain_state;
        EXPECT_EQ(m_maker.swap.communication.secret_plain, m_taker.swap.communication.secret_plain)
            << "the log shows the secret either way";
        EXPECT_EQ(beta.redeem.verified, !c.reportTheEmptyOne);
        EXPECT_EQ(beta.redeem.tx, c.reportTheEmptyOne ? "" : paid);
        EXPECT_EQ(m_maker.swap.error_state, c.reportTheEmptyOne);
        EXPECT_EQ(m_maker.Reported(protocol::redeem_verify_action, true), !c.reportTheEmptyOne);
        m_taker.reports.clear();
        m_maker.reports.clear();
    }
}

} // namespace ether_like_worker_peer_test
