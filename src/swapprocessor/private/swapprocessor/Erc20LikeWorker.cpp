/*
 * Carries out the deploy, fund and fund-verify steps of a swap side whose currency is a token on
 * an Ethereum-like chain. Run finds the side's account and hands the step to a helper, which sends
 * or follows a transaction through EthTxTracking and writes the outcome into the swap. The worker
 * itself keeps just accounts and settings, so what one step leaves for the next lives in the
 * side's BlockchainState: the deploy hash leads to the contract address, which funding stores and
 * its confirmation reads.
 */
#include "swapprocessor/Erc20LikeWorker.h"

#include "swapprocessor/EthTxTracking.h"
#include "swapprocessor/EtherLikeParts.h"
#include "swapprocessor/StepSides.h"
#include "swapprocessor/TokenFundingCheck.h"

#include "accounts/ERC20Account.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "swaps/Swap.h"

#include <QObject>

#include <stdexcept>
#include <utility>
#include <variant>

namespace kalvren::swapprocessor {

namespace {

using peertopeer::BlockchainState;
using peertopeer::Swap;
using peertopeer::SwapLog;
using Progress = EthTxTracking::Progress;
namespace protocol = peertopeer::protocol;

const char* const kDeploy = "deploy";
const char* const kFund = "fund";

// The contract the side's confirmed deploy created. A deploy that reverted or created nothing
// is refused by the node request, so nothing is ever sent to an address that holds no HTLC.
std::string DeployedContract(ERC20Account& account, const BlockchainState& state)
{
    return account.Observer()->SendRequest<std::string, web3::RequestContractAddressByHash>(state.deploy.tx);
}

// The HTLC in the form the swap agreed on: one stored before the current form keeps its own.
EthTxTracking::Build DeployBuild(ERC20Account& account, const Swap& swap, SwapSide side)
{
    // The account and the swap are held by reference, so the builder must not outlive the step
    // call that made it.
    return [&account, &swap, side](const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice) {
        return account.BuildTransactionForDeploy(HtlcDataOf(swap, side), nonce, gasPrice, ContractOf(swap, side)).get();
    };
}

// Keeps references to both strings. A temporary amount lives until the end of the full expression,
// so call this inside the tracking call that uses it; a builder stored in a variable first could
// refer to a dead string.
EthTxTracking::Build FundBuild(ERC20Account& account, const std::string& amount, const std::string& contract)
{
    return [&account, &amount, &contract](const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice) {
        return account.BuildTransactionForFund(amount, contract, nonce, gasPrice).get();
    };
}

} // namespace

Erc20LikeWorker::Erc20LikeWorker(std::vector<core::api::Account*> accounts, config::BlockchainSettings settings)
    : m_accounts(std::move(accounts))
    , m_settings(std::move(settings))
{
}

// Without an account for the side the step is skipped and the swap stays as it was. ResendFunding
// and PeerFundingHolds throw in that case, because their callers need an answer.
void Erc20LikeWorker::Run(ChainStep step, const ChainStepCall& call)
{
    ERC20Account* account = AccountOf(call);
    if (account == nullptr)
        return;
    switch (step) {
    case ChainStep::Deploy: DeployErc20LikeHelper(call, *account); break;
    case ChainStep::DeployConfirm: DeployConfirmErc20LikeHelper(call, *account); break;
    case ChainStep::Fund: FundErc20LikeHelper(call, *account); break;
    case ChainStep::FundConfirm: FundConfirmErc20LikeHelper(call, *account); break;
    case ChainStep::FundVerify: FundVerifyErc20LikeHelper(call, *account); break;
    default: break;
    }
}

// Returns the count from the tracking unchanged. With no count, or a count of 0, the stored
// contract address is left alone; from 1 on it is looked up again from the deploy hash.
std::optional<std::int64_t> Erc20LikeWorker::ResendFunding(const ChainStepCall& call, const nlohmann::json& note)
{
    ERC20Account* account = AccountOf(call);
    if (account == nullptr)
        throw NoAccountFor(call.swap, call.side);
    const std::optional<std::int64_t> count = EthTxTracking(*account).ResendNoted(call.swap, note);
    if (count && *count >= 1) {
        // The transfer went into the contract the side's deploy created: the refund calls it.
        BlockchainState& state = StateOf(call.swap, call.side);
        etherlike::EthLocation(state).htlc_address = DeployedContract(*account, state);
    }
    return count;
}

// Checks the peer's funding again: first its depth, then whether the contract found now is the one
// stored in the side's location. A mismatch or a missing contract still passes if our own redeem
// is known, since that redeem empties the contract.
bool Erc20LikeWorker::PeerFundingHolds(const ChainStepCall& call)
{
    ERC20Account* account = AccountOf(call);
    if (account == nullptr)
        throw NoAccountFor(call.swap, call.side);
    const EthTxTracking tracking(*account);
    const BlockchainState& state = StateOf(call.swap, call.side);
    if (!etherlike::FundingDeepEnough(tracking, m_settings, call.swap, call.side, state.fund.tx))
        return false;
    // std::get throws std::bad_variant_access if the location holds another chain's form, so the
    // side must already have an Ethereum-like location.
    const std::string& verified = std::get<BlockchainState::EthLikeHtlcLocation>(state.htlc_location).htlc_address;
    const std::optional<std::string> htlc
        = PeerTokenHtlc(*account, state, ContractOf(call.swap, call.side), NominalAmountOf(call.swap, call.side));
    if (htlc && etherlike::SameText(*htlc, verified))
        return true;
    // Emptied by our own redeem, noted before its broadcast: it is that redeem or nothing.
    return etherlike::OwnRedeemKnown(tracking, call.swap, SideName(call.side));
}

ERC20Account* Erc20LikeWorker::AccountOf(const ChainStepCall& call) const
{
    return FirstAccountOf<ERC20Account>(m_accounts, call.swap, call.side);
}

void Erc20LikeWorker::DeployErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const
{
    Swap& swap = call.swap;
    const std::string hash = EthTxTracking(account).SendStepTransaction(
        SideName(call.side), kDeploy, swap, DeployBuild(account, swap, call.side));
    // An empty hash means there is nothing to record, so the swap is not marked as deployed.
    if (!hash.empty())
        swap.SetDeployed(hash);
}

void Erc20LikeWorker::DeployConfirmErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const
{
    Swap& swap = call.swap;
    BlockchainState& state = StateOf(swap, call.side);
    const EthTxTracking tracking(account);
    // The callback stores a new hash for the step, so that the swap points at the transaction
    // being followed.
    const auto followed = tracking.FollowStepTransaction(SideName(call.side), kDeploy, swap,
        state.deploy.tx, state.deploy.tx_conf, state.deploy.tx_time, DeployBuild(account, swap, call.side),
        [&swap](const std::string& hash) { swap.SetDeployed(hash); });
    if (followed.progress == Progress::Mined && swap.SetDeployConfirmed(m_settings, followed.count, etherlike::StillKnown(tracking))) {
        // Only the deploy hash is known yet. The two "null" texts hold the places of the funding
        // hash and the contract address, which the fund steps fill in later.
        state.htlc_location = BlockchainState::EthLikeHtlcLocation { state.deploy.tx, "null", "null" };
        state.deploy.verified = true;
        if (!swap.error_state) {
            swap.state = Swap::State::DeploySucceed;
            call.report(protocol::deploy_exec_action, true, false);
        }
    }
    // Tested outside the mined branch, so an error set while following the transaction is reported
    // as well as one set by the confirmation.
    if (swap.error_state) {
        swap.state = Swap::State::DeployFailed;
        call.report(protocol::deploy_exec_action, false, false);
    }
}

void Erc20LikeWorker::FundErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const
{
    Swap& swap = call.swap;
    BlockchainState& state = StateOf(swap, call.side);
    BlockchainState::EthLikeHtlcLocation& location = etherlike::EthLocation(state);
    // Looked up before anything is sent: if the lookup throws, no tokens have moved.
    const std::string contract = DeployedContract(account, state);
    const std::string hash = EthTxTracking(account).SendStepTransaction(SideName(call.side), kFund, swap,
        FundBuild(account, NominalAmountOf(swap, call.side), contract));
    if (hash.empty())
        return;
    // Stored only once a funding hash exists. FundConfirmErc20LikeHelper builds from this address
    // instead of asking the node for it again.
    location.htlc_address = contract;
    swap.SetFunded(hash);
    etherlike::Log(swap, SwapLog::Progress,
        QObject::tr("%1 ERC20 time lock contract address: %2")
            .arg(etherlike::RoleWord(swap), QString::fromStdString(contract)),
        SwapLog::MetaData { { { "address", contract } } });
}

void Erc20LikeWorker::FundConfirmErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const
{
    Swap& swap = call.swap;
    BlockchainState& state = StateOf(swap, call.side);
    BlockchainState::EthLikeHtlcLocation& location = etherlike::EthLocation(state);
    const EthTxTracking tracking(account);
    // Amount and contract must match those of the first send, so that a rebuilt transaction funds
    // the same HTLC.
    const auto followed = tracking.FollowStepTransaction(SideName(call.side), kFund, swap, state.fund.tx,
        state.fund.tx_conf, state.fund.tx_time, FundBuild(account, NominalAmountOf(swap, call.side), location.htlc_address),
        [&swap](const std::string& hash) { swap.SetFunded(hash); });
    if (followed.progress == Progress::Mined && swap.SetFundConfirmed(m_settings, followed.count, etherlike::StillKnown(tracking))) {
        // Completes the location begun by the deploy confirmation; the contract address in it
        // stays untouched.
        location.fund_txid = state.fund.tx;
        if (!swap.error_state) {
            swap.state = Swap::State::FundSucceed;
            call.report(protocol::fund_exec_action, true, false);
        }
    }
    if (swap.error_state) {
        swap.state = Swap::State::FundFailed;
        call.report(protocol::fund_exec_action, false, false);
    }
}

// Judges the peer's funding by the contract that PeerTokenHtlc finds for the agreed token and
// amount. The result goes to SetFundVerified along with the confirmation count, so a missing
// contract is handled there and not by an early return.
void Erc20LikeWorker::FundVerifyErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const
{
    Swap& swap = call.swap;
    BlockchainState& state = StateOf(swap, call.side);
    const std::int64_t count = EthTxTracking(account).CountConfirmations(state.fund.tx);
    // Receipt and balance exist only once the transfer is mined; until then there is nothing to judge.
    if (count == 0)
        return;
    const std::optional<std::string> htlc
        = PeerTokenHtlc(account, state, ContractOf(swap, call.side), NominalAmountOf(swap, call.side));
    // A true result has to imply that a contract was found, because *htlc is read right after it.
    if (swap.SetFundVerified(m_settings, count, htlc.has_value())) {
        state.htlc_location = BlockchainState::EthLikeHtlcLocation { state.deploy.tx, state.fund.tx, *htlc };
        call.report(protocol::fund_verify_action, true, false);
        // Only the taker becomes ready to redeem here; for a maker the state is left as it is and
        // the report alone carries the result.
        if (swap.role == Swap::Role::Taker)
            swap.state = Swap::State::ReadyForRedeem;
    }
    // Unlike the deploy and fund confirmations, this reports the failure without setting a failed
    // state.
    if (swap.error_state)
        call.report(protocol::fund_verify_action, false, false);
}

} // namespace kalvren::swapprocessor
