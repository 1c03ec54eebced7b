#include "swapprocessor/Erc20LikeWorker.h"
#include "swapprocessor/EthTxTracking.h"
#include "swapprocessor/EtherLikeWorker.h"
#include "swapprocessor/SwapStepDriver.h"

#include "accounts/FeeCeilings.h"
#include "database/KalvrenDatabase.h"

#include "swapprocessor/TokenSwapFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The token side's own steps and the verification of the peer's token funding, on ganache with
// the test token at the registry's address, the worker driven step by step as the driver would.
namespace erc20_like_worker_peer_test {

using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::Swap;
using kalvren::swapprocessor::ChainStep;
using kalvren::swapprocessor::ChainStepCall;
using kalvren::swapprocessor::Erc20LikeWorker;
using kalvren::swapprocessor::EthTxTracking;
using kalvren::swapprocessor::EtherLikeWorker;
using kalvren::swapprocessor::SwapSide;
using kalvren::swapprocessor::SwapStepDriver;
using kalvren::test::CallOnWorker;
using kalvren::test::Ganache;
using kalvren::test::TestToken;
namespace protocol = kalvren::peertopeer::protocol;

BlockchainState& StateOf(Swap& swap, SwapSide side)
{
    return side == SwapSide::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
}

const BlockchainState::EthLikeHtlcLocation& Location(Swap& swap, SwapSide side)
{
    return std::get<BlockchainState::EthLikeHtlcLocation>(StateOf(swap, side).htlc_location);
}

std::optional<Swap> Stored(const std::string& id)
{
    std::optional<Swap> swap;
    kalvren::core::database::KalvrenDatabase().GetSwap(id, swap);
    return swap;
}

class Erc20LikeWorkerPeerTest : public kalvren::test::TokenSwapFixture {
protected:
    void Run(ChainStep step, Swap& swap, SwapSide side)
    {
        CallOnWorker([&] { m_worker.Run(step, ChainStepCall { swap, side, true, m_report }); });
    }
    // A later step of a token side, which the Ether-like worker does.
    void RunLater(ChainStep step, Swap& swap, SwapSide side)
    {
        CallOnWorker([&] { m_etherWorker.Run(step, ChainStepCall { swap, side, true, m_report }); });
    }

    // How many transactions this party's address has sent.
    std::uint64_t OwnSent()
    {
        return std::stoull(Node().Rpc("eth_getTransactionCount", { Own(), "latest" }).get<std::string>(), nullptr, 16);
    }

    // The token HTLC of `swap`'s `side` built by this party's account with another redeem address.
    std::string CodeRedeemedBy(const Swap& swap, SwapSide side, const std::string& redeemer)
    {
        auto data = side == SwapSide::Alpha ? swap.alpha_htlc_construction_data : swap.beta_htlc_construction_data;
        data.redeem_address = QString::fromStdString(redeemer.substr(2));
        return m_tokens.GetHtlcContractCode(data);
    }

    Erc20LikeWorker m_worker { Accounts(), m_settings };
    EtherLikeWorker m_etherWorker { Accounts(), m_settings };
};

// Fault: a token side that stalls, skips a stage or fills the location out of order leaves the
// peer nothing to verify, or funds an address that holds no HTLC.
TEST_F(Erc20LikeWorkerPeerTest, TheOwnTokenSideIsDeployedAndFundedForEitherRole)
{
    const struct {
        Swap::Role role;
        SwapSide tokenSide;
        const char* roleWord;
    } cases[] = { { Swap::Role::Taker, SwapSide::Alpha, "Taker" }, { Swap::Role::Maker, SwapSide::Beta, "Maker" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roleWord);
        m_reports.clear();
        Swap swap = AgreedSwap(c.role, c.tokenSide);
        const std::string side = c.tokenSide == SwapSide::Alpha ? "alpha" : "beta";
        BlockchainState& state = StateOf(swap, c.tokenSide);

        Run(ChainStep::Deploy, swap, c.tokenSide);
        ASSERT_FALSE(state.deploy.tx.empty());
        ASSERT_EQ(swap.GetTxInfos(side, "deploy").size(), 1u);
        EXPECT_EQ(swap.GetLastTxInfo(side, "deploy")->at("hash"), state.deploy.tx);
        // Nothing about the contract is claimed before the deploy is confirmed.
        EXPECT_EQ(Location(swap, c.tokenSide), BlockchainState::EthLikeHtlcLocation {});

        Run(ChainStep::DeployConfirm, swap, c.tokenSide);
        EXPECT_EQ(Location(swap, c.tokenSide), (BlockchainState::EthLikeHtlcLocation { state.deploy.tx, "null", "null" }));
        EXPECT_TRUE(state.deploy.verified);
        EXPECT_EQ(swap.state, Swap::State::DeploySucceed);

        Run(ChainStep::Fund, swap, c.tokenSide);
        const std::string contract = Scenes().Receipt(state.deploy.tx)["contractAddress"].get<std::string>();
        EXPECT_EQ(Location(swap, c.tokenSide).htlc_address, contract);
        EXPECT_EQ(Token().BalanceOf(contract), kTokenUnits);
        ASSERT_NE(swap.GetLastLog(), nullptr);
        EXPECT_EQ(swap.GetLastLog()->GetLog().toStdString(),
            std::string(c.roleWord) + " ERC20 time lock contract address: " + contract);

        Run(ChainStep::FundConfirm, swap, c.tokenSide);
        EXPECT_EQ(Location(swap, c.tokenSide).fund_txid, state.fund.tx);
        EXPECT_EQ(swap.state, Swap::State::FundSucceed);
        EXPECT_FALSE(swap.error_state);
        EXPECT_EQ(m_reports, (decltype(m_reports) { { protocol::deploy_exec_action, true },
                                 { protocol::fund_exec_action, true } }));

        // What the peer's verification of this funding sees: it holds.
        m_reports.clear();
        swap.role = c.role == Swap::Role::Taker ? Swap::Role::Maker : Swap::Role::Taker;
        Run(ChainStep::FundVerify, swap, c.tokenSide);
        EXPECT_TRUE(state.fund.verified);
        EXPECT_EQ(m_reports, (decltype(m_reports) { { protocol::fund_verify_action, true } }));
    }
}

// Fault: a broadcast whose answer was lost, or a crash before the swap was stored with its
// hash, made the next pass build a second contract or a second transfer.
TEST_F(Erc20LikeWorkerPeerTest, AStepTakenUpFromTheStoredSwapSendsNothingTwice)
{
    Swap swap = AgreedSwap(Swap::Role::Taker, SwapSide::Alpha);
    BlockchainState& state = swap.alpha_blockchain_state;
    const std::uint64_t sentBefore = OwnSent();

    Run(ChainStep::Deploy, swap, SwapSide::Alpha);
    // The swap as stored before the broadcast: the noted deploy, no hash for the step.
    std::optional<Swap> restarted = Stored(swap.id);
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(restarted->alpha_blockchain_state.deploy.tx.empty());
    Run(ChainStep::Deploy, *restarted, SwapSide::Alpha);
    EXPECT_EQ(restarted->alpha_blockchain_state.deploy.tx, state.deploy.tx);
    EXPECT_EQ(OwnSent(), sentBefore + 1);

    Run(ChainStep::DeployConfirm, *restarted, SwapSide::Alpha);
    Run(ChainStep::Fund, *restarted, SwapSide::Alpha);
    std::optional<Swap> again = Stored(swap.id);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->alpha_blockchain_state.fund.tx.empty());
    Run(ChainStep::Fund, *again, SwapSide::Alpha);
    EXPECT_EQ(again->alpha_blockchain_state.fund.tx, restarted->alpha_blockchain_state.fund.tx);
    EXPECT_EQ(Location(*again, SwapSide::Alpha).htlc_address, Location(*restarted, SwapSide::Alpha).htlc_address);
    EXPECT_EQ(OwnSent(), sentBefore + 2);
    EXPECT_EQ(Token().BalanceOf(Location(*again, SwapSide::Alpha).htlc_address), kTokenUnits);
}

// Fault: a failed swap took a transfer whose broadcast answer was lost, and which the node did
// not know yet, for none and finished; the transfer then reached the chain and locked the
// tokens. It is sent again, and once mined it names the contract it paid, which the refund calls.
TEST_F(Erc20LikeWorkerPeerTest, AFailedSwapSendsItsLostTransferAgainAndNamesItsContract)
{
    Swap swap = AgreedSwap(Swap::Role::Taker, SwapSide::Alpha);
    BlockchainState& state = swap.alpha_blockchain_state;
    Run(ChainStep::Deploy, swap, SwapSide::Alpha);
    Run(ChainStep::DeployConfirm, swap, SwapSide::Alpha);
    const std::string contract = CreatedAt(state.deploy.tx);
    const auto transfer = CallOnWorker(
        [&] { return m_tokens.BuildTransactionForFund(kTokenAmount, contract, std::nullopt, std::nullopt).get(); });
    const nlohmann::json note = EthTxTracking::NoteOf(transfer.transaction);
    const std::string hash = note.at("hash");
    swap.AppendTxInfo("alpha", "fund", note);
    swap.error_state = true;
    SwapStepDriver driver({ nullptr, &m_etherWorker, &m_worker });
    const auto errorPass = [&] { CallOnWorker([&] { driver.ProcessSwapError(false, swap, m_report); }); };

    Node().Rpc("miner_stop");
    errorPass();
    EXPECT_FALSE(Node().GetTransactionByHash(hash).is_null()) << "sent again as signed";
    EXPECT_FALSE(swap.IsFinishedState());
    EXPECT_EQ(state.fund.tx, "");
    Node().Rpc("miner_start");
    Node().Rpc("evm_mine");
    errorPass();
    EXPECT_EQ(state.fund.tx, hash);
    EXPECT_EQ(Location(swap, SwapSide::Alpha).htlc_address, contract);
    EXPECT_EQ(Token().BalanceOf(contract), kTokenUnits);
    EXPECT_EQ(swap.state, Swap::State::ReadyForRefund);
}

// Fault: a node asking an outrageous gas price has the token side pay it. Above the ceiling the
// deploy and the fund send nothing and note nothing; a later pass within it sends them.
TEST_F(Erc20LikeWorkerPeerTest, DeployAndFundAboveTheGasPriceCeilingWaitForALaterPass)
{
    kalvren::FeeCeilings low;
    low.etherGwei = 2; // the node's estimate here is 3 gwei
    const auto within = kalvren::FeeCeilings::Defaults(true);
    Swap swap = AgreedSwap(Swap::Role::Taker, SwapSide::Alpha);
    const std::uint64_t sent = OwnSent();

    for (const ChainStep step : { ChainStep::Deploy, ChainStep::Fund }) {
        SCOPED_TRACE(step == ChainStep::Deploy ? "deploy" : "fund");
        const char* name = step == ChainStep::Deploy ? "deploy" : "fund";
        m_tokens.SetFeeCeilings(low);
        EXPECT_THROW(Run(step, swap, SwapSide::Alpha), kalvren::FeeRefused);
        EXPECT_FALSE(swap.GetLastTxInfo("alpha", name));
        EXPECT_EQ(OwnSent(), sent + (step == ChainStep::Deploy ? 0 : 1));

        m_tokens.SetFeeCeilings(within);
        Run(step, swap, SwapSide::Alpha);
        EXPECT_TRUE(swap.GetLastTxInfo("alpha", name));
        if (step == ChainStep::Deploy)
            Run(ChainStep::DeployConfirm, swap, SwapSide::Alpha);
    }
    EXPECT_EQ(OwnSent(), sent + 2);
    EXPECT_EQ(Token().BalanceOf(Location(swap, SwapSide::Alpha).htlc_address), kTokenUnits);
}

// Fault: a deploy that reverted created no contract; confirming it funds an address without an
// HTLC. It counts as not sent, and the next deploy pass sends a new one.
TEST_F(Erc20LikeWorkerPeerTest, ARevertedDeployCountsAsNotSent)
{
    Swap swap = AgreedSwap(Swap::Role::Taker, SwapSide::Alpha);
    Token().SetBalance(Peer(), 0);
    const std::string reverted = PeerCalls(Token().Address(), TestToken::TransferCallData(Own(), 1));
    ASSERT_EQ(Scenes().Receipt(reverted)["status"], "0x0");
    swap.SetDeployed(reverted);
    swap.AppendTxInfo("alpha", "deploy", { { "nonce", "0" }, { "gas_price", "1" }, { "hash", reverted } });

    Run(ChainStep::DeployConfirm, swap, SwapSide::Alpha);
    EXPECT_TRUE(swap.alpha_blockchain_state.deploy.tx.empty());
    EXPECT_FALSE(swap.alpha_blockchain_state.deploy.verified);
    EXPECT_EQ(Location(swap, SwapSide::Alpha), BlockchainState::EthLikeHtlcLocation {});
    EXPECT_TRUE(m_reports.empty());

    Run(ChainStep::Deploy, swap, SwapSide::Alpha);
    ASSERT_FALSE(swap.alpha_blockchain_state.deploy.tx.empty());
    EXPECT_EQ(Scenes().Receipt(swap.alpha_blockchain_state.deploy.tx)["status"], "0x1");
}

// The peer's funding of its token HTLC as the taker's record of the beta side holds it.
struct PeerFunding {
    std::string deploy;
    std::string fund;
    std::string htlc;
    bool deployTxid = true;
};

// Fault: a check that trusts the peer's report, the transfer call's shape or the transfer's
// recipient alone lets the peer "fund" with another token, its own address, an approval, too
// little or a transfer that failed, and the taker then gives away its side.
TEST_F(Erc20LikeWorkerPeerTest, OnlyTheAgreedTransferIntoTheDeployedHtlcVerifies)
{
    static TestToken other = Token().CopyAt("0x00000000000000000000000000000000000c0b1e");
    other.SetBalance(Peer(), 10 * kTokenUnits);
    using Make = std::function<PeerFunding(const std::string& code, const std::string& foreignCode)>;
    const auto transfer = [](const std::string& token, const std::string& to, const uint256_t& amount) {
        return PeerCalls(token, TestToken::TransferCallData(to, amount));
    };
    const struct {
        const char* name;
        Make make;
        bool holds;
    } cases[] = {
        { "the agreed funding", [&](const std::string& code, const std::string&) {
             const std::string deploy = PeerCreates(code);
             const std::string htlc = CreatedAt(deploy);
             return PeerFunding { deploy, transfer(Token().Address(), htlc, kTokenUnits), htlc };
         }, true },
        { "another token", [&](const std::string& code, const std::string&) {
             const std::string deploy = PeerCreates(code);
             const std::string htlc = CreatedAt(deploy);
             return PeerFunding { deploy, transfer(other.Address(), htlc, kTokenUnits), htlc };
         }, false },
        { "another recipient", [&](const std::string& code, const std::string&) {
             const std::string deploy = PeerCreates(code);
             return PeerFunding { deploy, transfer(Token().Address(), Ganache::AccountAddress(2), kTokenUnits),
                 CreatedAt(deploy) };
         }, false },
        { "an approval instead of a transfer", [&](const std::string& code, const std::string&) {
             const std::string deploy = PeerCreates(code);
             const std::string htlc = CreatedAt(deploy);
             return PeerFunding { deploy, PeerCalls(Token().Address(), TestToken::ApproveCallData(htlc, kTokenUnits)),
                 htlc };
         }, false },
        { "one base unit short", [&](const std::string& code, const std::string&) {
             const std::string deploy = PeerCreates(code);
             const std::string htlc = CreatedAt(deploy);
             return PeerFunding { deploy, transfer(Token().Address(), htlc, kTokenUnits - 1), htlc };
         }, false },
        { "a transfer that reverted", [&](const std::string& code, const std::string&) {
             const std::string deploy = PeerCreates(code);
             const std::string htlc = CreatedAt(deploy);
             Token().SetBalance(Peer(), kTokenUnits - 1);
             return PeerFunding { deploy, transfer(Token().Address(), htlc, kTokenUnits), htlc };
         }, false },
        { "the funded contract is not the one deployed", [&](const std::string& code, const std::string& foreignCode) {
             const std::string deploy = PeerCreates(code);
             const std::string foreign = CreatedAt(PeerCreates(foreignCode));
             return PeerFunding { deploy, transfer(Token().Address(), foreign, kTokenUnits), foreign };
         }, false },
        { "a deploy of other terms", [&](const std::string&, const std::string& foreignCode) {
             const std::string deploy = PeerCreates(foreignCode);
             const std::string htlc = CreatedAt(deploy);
             return PeerFunding { deploy, transfer(Token().Address(), htlc, kTokenUnits), htlc };
         }, false },
        // Where the peer says its HTLC is counts for nothing: the deploy the check read made it.
        { "the agreed funding, its location naming no deploy", [&](const std::string& code, const std::string&) {
             const std::string deploy = PeerCreates(code);
             const std::string htlc = CreatedAt(deploy);
             return PeerFunding { deploy, transfer(Token().Address(), htlc, kTokenUnits), htlc, false };
         }, true },
        { "the agreed funding claimed at another address", [&](const std::string& code, const std::string&) {
             const std::string deploy = PeerCreates(code);
             const std::string htlc = CreatedAt(deploy);
             return PeerFunding { deploy, transfer(Token().Address(), htlc, kTokenUnits), Ganache::AccountAddress(2) };
         }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.clear();
        Token().SetBalance(Peer(), 10 * kTokenUnits);
        Swap swap = AgreedSwap(Swap::Role::Taker, SwapSide::Beta);
        swap.state = Swap::State::FundSucceed;
        const PeerFunding funding = c.make(swap.beta_contract, CodeRedeemedBy(swap, SwapSide::Beta, Peer()));
        PeerReports(swap, SwapSide::Beta, funding.deploy, funding.fund, funding.htlc, funding.deployTxid);

        Run(ChainStep::FundVerify, swap, SwapSide::Beta);

        EXPECT_EQ(swap.beta_blockchain_state.fund.verified, c.holds);
        EXPECT_EQ(swap.error_state, !c.holds);
        EXPECT_EQ(swap.state, c.holds ? Swap::State::ReadyForRedeem : Swap::State::FundSucceed);
        EXPECT_EQ(m_reports, (decltype(m_reports) { { protocol::fund_verify_action, c.holds } }));
        if (c.holds) {
            EXPECT_EQ(Location(swap, SwapSide::Beta),
                (BlockchainState::EthLikeHtlcLocation { funding.deploy, funding.fund, CreatedAt(funding.deploy) }));
        }
    }
}

// Fault: a transfer still waiting for its block has no receipt and moved no tokens yet; judging
// it then fails an honest peer's swap.
TEST_F(Erc20LikeWorkerPeerTest, APendingTransferIsJudgedOnlyOnceMined)
{
    Swap swap = AgreedSwap(Swap::Role::Taker, SwapSide::Beta);
    const std::string deploy = PeerCreates(swap.beta_contract);
    const std::string htlc = CreatedAt(deploy);
    Node().Rpc("miner_stop");
    const std::string fund = Node()
                                 .Rpc("eth_sendTransaction",
                                     { { { "from", Peer() }, { "to", Token().Address() },
                                         { "data", TestToken::TransferCallData(htlc, kTokenUnits) },
                                         { "gas", "0x30d40" } } })
                                 .get<std::string>();
    PeerReports(swap, SwapSide::Beta, deploy, fund, htlc);
    const Swap before = swap;

    Run(ChainStep::FundVerify, swap, SwapSide::Beta);
    Node().Rpc("miner_start");
    EXPECT_EQ(swap, before);
    EXPECT_TRUE(m_reports.empty());

    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return !Scenes().Receipt(fund).is_null(); }, std::chrono::seconds(10)));
    Run(ChainStep::FundVerify, swap, SwapSide::Beta);
    EXPECT_TRUE(swap.beta_blockchain_state.fund.verified);
    EXPECT_FALSE(swap.error_state);
}

// The maker's token side from its deploy to the taker's redeem, which gives the maker the secret.
TEST_F(Erc20LikeWorkerPeerTest, TheMakerFindsTheSecretInTheTakersRedeemOfItsTokens)
{
    Swap swap = AgreedSwap(Swap::Role::Maker, SwapSide::Beta);
    ASSERT_TRUE(swap.communication.secret_plain.empty());
    for (const ChainStep step : { ChainStep::Deploy, ChainStep::DeployConfirm, ChainStep::Fund, ChainStep::FundConfirm })
        Run(step, swap, SwapSide::Beta);
    ASSERT_EQ(swap.state, Swap::State::FundSucceed);
    const std::string htlc = Location(swap, SwapSide::Beta).htlc_address;
    const uint256_t peerTokens = Token().BalanceOf(Peer());

    const std::string redeem = PeerCalls(htlc, std::string("0x") + kSecret);
    ASSERT_EQ(Token().BalanceOf(Peer()), peerTokens + kTokenUnits);
    RunLater(ChainStep::RedeemScan, swap, SwapSide::Beta);

    EXPECT_EQ(swap.communication.secret_plain, kSecret);
    EXPECT_EQ(swap.beta_blockchain_state.redeem.tx, redeem);
    ASSERT_NE(swap.GetLastLog(), nullptr);
    EXPECT_EQ(swap.GetLastLog()->GetLog().toStdString(), "Scan: Taker redeemed his USDT, tx hash: " + redeem);
}

// The taker takes the maker's tokens with its secret once their funding verified.
TEST_F(Erc20LikeWorkerPeerTest, TheTakerRedeemsTheMakersTokensWithItsSecret)
{
    Swap swap = AgreedSwap(Swap::Role::Taker, SwapSide::Beta);
    swap.state = Swap::State::FundSucceed;
    const std::string deploy = PeerCreates(swap.beta_contract);
    const std::string htlc = CreatedAt(deploy);
    PeerReports(swap, SwapSide::Beta, deploy, PeerCalls(Token().Address(), TestToken::TransferCallData(htlc, kTokenUnits)),
        htlc);
    const uint256_t ownTokens = Token().BalanceOf(Own());

    Run(ChainStep::FundVerify, swap, SwapSide::Beta);
    ASSERT_EQ(swap.state, Swap::State::ReadyForRedeem);
    RunLater(ChainStep::Redeem, swap, SwapSide::Beta);
    RunLater(ChainStep::RedeemConfirm, swap, SwapSide::Beta);

    EXPECT_EQ(swap.state, Swap::State::RedeemSucceed);
    EXPECT_EQ(Token().BalanceOf(Own()), ownTokens + kTokenUnits);
    EXPECT_EQ(Token().BalanceOf(htlc), 0);
    EXPECT_EQ(m_reports, (decltype(m_reports) { { protocol::fund_verify_action, true },
                             { protocol::redeem_exec_action, true } }));
}

// Fault: a token funding verified once was taken for there at every redeem after it, though the
// transfer was dropped from the chain or the tokens left the HTLC. Right before the redeem the
// check looks again: the transfer mined, the contract still the agreed HTLC holding the tokens.
TEST_F(Erc20LikeWorkerPeerTest, TheTokenFundingHoldsOnlyWhileTheHtlcHoldsTheTokens)
{
    const struct {
        const char* name;
        bool dropTransfer;
        bool emptyHtlc;
        bool holds;
    } rows[] = {
        { "funded", false, false, true },
        { "the transfer dropped from the chain", true, false, false },
        { "the tokens gone from the HTLC", false, true, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Swap swap = AgreedSwap(Swap::Role::Taker, SwapSide::Beta);
        const std::string deploy = PeerCreates(swap.beta_contract);
        const std::string htlc = CreatedAt(deploy);
        const std::string snapshot = Node().Rpc("evm_snapshot").get<std::string>();
        PeerReports(swap, SwapSide::Beta, deploy, PeerCalls(Token().Address(), TestToken::TransferCallData(htlc, kTokenUnits)),
            htlc);
        Run(ChainStep::FundVerify, swap, SwapSide::Beta);
        ASSERT_TRUE(swap.beta_blockchain_state.fund.verified);
        if (row.dropTransfer)
            ASSERT_TRUE(Node().Rpc("evm_revert", { snapshot }).get<bool>());
        if (row.emptyHtlc)
            Token().SetBalance(htlc, 0);

        bool holds = !row.holds;
        CallOnWorker([&] { holds = m_worker.PeerFundingHolds(ChainStepCall { swap, SwapSide::Beta, true, m_report }); });
        EXPECT_EQ(holds, row.holds);
    }
}

} // namespace erc20_like_worker_peer_test
