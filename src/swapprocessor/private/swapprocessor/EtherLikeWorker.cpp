#include "swapprocessor/EtherLikeWorker.h"

#include "swapprocessor/ClaimPricing.h"
#include "swapprocessor/Erc20LikeWorker.h"
#include "swapprocessor/EtherLikeParts.h"
#include "swapprocessor/StepSides.h"

#include "accounts/Account.h"
#include "accounts/EthereumAccount.h"
#include "accounts/FeeCeilings.h"
#include "common/Clock.h"
#include "common/HexText.h"
#include "currency/BaseUnits.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestBalancePending.h"
#include "ethereum/RequestBlockNumberResult.h"
#include "ethereum/RequestBlockTimeStamp.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "network/Error.h"
#include "network/Together.h"
#include "utils/Utils.h"

#include <QObject>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace kalvren::swapprocessor {

namespace etherlike {

QString RoleWord(const peertopeer::Swap& swap, bool peer)
{
    const bool taker = swap.role == peertopeer::Swap::Role::Taker;
    return taker != peer ? QStringLiteral("Taker") : QStringLiteral("Maker");
}

peertopeer::BlockchainState::EthLikeHtlcLocation& EthLocation(peertopeer::BlockchainState& state)
{
    auto* location = std::get_if<peertopeer::BlockchainState::EthLikeHtlcLocation>(&state.htlc_location);
    if (location == nullptr)
        throw std::runtime_error("The side's HTLC has no Ethereum location");
    return *location;
}

void Log(peertopeer::Swap& swap, peertopeer::SwapLog::State state, const QString& text,
    const peertopeer::SwapLog::MetaData& metaData)
{
    swap.AppendLog(peertopeer::SwapLog(state, text, metaData, common::Clock::Now()));
}

bool SameText(const std::string& left, const std::string& right)
{
    return utils::SameTextIgnoringCase(left, right);
}

std::optional<SecretShown> SecretInRedeemLogs(
    const std::vector<web3::HtlcRedeemLog>& logs, const std::string& secretHash)
{
    for (auto log = logs.rbegin(); log != logs.rend(); ++log) {
        std::string secret = common::WithoutHexPrefix(log->data);
        if (SameText(utils::GenHtlcSecretHashHex256(secret), secretHash))
            return SecretShown { log->transactionHash, std::move(secret) };
        utils::Wipe(secret);
    }
    return std::nullopt;
}

peertopeer::Swap::TransactionKnownCheck StillKnown(const EthTxTracking& tracking)
{
    return [&tracking](const std::string&, const std::string&, const std::string& txHash) {
        return tracking.KnownConfirmations(txHash).has_value();
    };
}

bool OwnRedeemKnown(const EthTxTracking& tracking, const peertopeer::Swap& swap, const std::string& side)
{
    std::vector<nlohmann::json> notes = swap.GetTxInfos(side, "redeem");
    const std::vector<nlohmann::json> removed = swap.GetRemovedTxInfos(side, "redeem");
    notes.insert(notes.end(), removed.begin(), removed.end());
    return std::any_of(notes.begin(), notes.end(), [&tracking](const nlohmann::json& note) {
        const auto hash = note.find("hash");
        return hash != note.end() && hash->is_string() && tracking.KnownConfirmations(hash->get<std::string>()).has_value();
    });
}

bool FundingDeepEnough(const EthTxTracking& tracking, const config::BlockchainSettings& settings,
    const peertopeer::Swap& swap, SwapSide side, const std::string& fundTx)
{
    const std::int64_t minimum = settings.GetTransactionConfirmations(UnitOf(swap, side).code, QString()).fund;
    return !fundTx.empty() && tracking.CountConfirmations(fundTx) >= minimum;
}

} // namespace etherlike

namespace {

using peertopeer::BlockchainState;
using peertopeer::Swap;
using peertopeer::SwapLog;
using State = Swap::State;
namespace protocol = peertopeer::protocol;

// Whether the newest block is later than the HTLC's lock time (hex seconds); a lock time that is
// no number is left to the contract to judge.
bool LockTimePassed(EthereumAccount& account, const QString& lockTime)
{
    bool isNumber = false;
    const qulonglong lock = lockTime.toULongLong(&isNumber, 16);
    if (!isNumber)
        return true;
    ethereum::EthereumObserver* observer = account.Observer();
    const uint128_t latest = observer->SendRequest<uint128_t, web3::RequestBlockNumberResult>();
    return observer->SendRequest<uint128_t, web3::RequestBlockTimeStamp>(latest) > lock;
}

// What the side's claim races for. An Ether claim may pay half of the Ether it moves to us; a
// token claim moves tokens, which no gas price can be weighed against, so the gas-price ceiling
// is its only budget.
EthTxTracking::ClaimPlan ClaimPlanOf(const ChainStepCall& call, const EthereumAccount& account, Claim claim)
{
    const std::int64_t blockSecs = BlockSecsOf(call.swap, call.side);
    const uint256_t ceiling = account.GetFeeCeilings().EtherGasPriceWei();
    uint256_t budgetPrice = ceiling;
    if (!IsTokenAccount(account)) {
        const core::api::CurrencyUnit& unit = UnitOf(call.swap, call.side);
        const std::optional<uint256_t> value = ParseBaseUnits(
            NominalAmountOf(call.swap, call.side), static_cast<unsigned>(std::max(0, unit.decimals)));
        const std::uint32_t gas = claim == Claim::Redeem ? EthereumAccount::EtherRedeemGas : EthereumAccount::EtherRefundGas;
        if (value)
            budgetPrice = std::min(ceiling, ClaimBudget(*value) / gas);
    }
    return { ClaimDeadline(call.swap, call.side, claim, blockSecs, common::Clock::NowSecs()), blockSecs, budgetPrice };
}

} // namespace

EtherLikeWorker::EtherLikeWorker(std::vector<core::api::Account*> accounts, config::BlockchainSettings settings)
    : m_accounts(std::move(accounts))
    , m_settings(std::move(settings))
{
}

EthereumAccount* EtherLikeWorker::AccountOf(const ChainStepCall& call) const
{
    return FirstAccountOf<EthereumAccount>(m_accounts, call.swap, call.side);
}

void EtherLikeWorker::Run(ChainStep chainStep, const ChainStepCall& call)
{
    EthereumAccount* account = AccountOf(call);
    if (account == nullptr)
        return;
    Step step { call, *account, EthTxTracking(*account) };
    switch (chainStep) {
    case ChainStep::Fund: FundEthLikeHelper(step); break;
    case ChainStep::FundConfirm: FundConfirmEthLikeHelper(step); break;
    case ChainStep::FundVerify: FundVerifyEthLikeHelper(step); break;
    case ChainStep::Redeem: RedeemEthLikeHelper(step); break;
    case ChainStep::RedeemConfirm: RedeemConfirmEthLikeHelper(step); break;
    case ChainStep::RedeemScan: RedeemScanEthLikeHelper(step); break;
    case ChainStep::RedeemVerify: RedeemVerifyEthLikeHelper(step); break;
    case ChainStep::Refund: RefundEthLikeHelper(step); break;
    case ChainStep::RefundConfirm: RefundConfirmEthLikeHelper(step); break;
    // The deploy is the driver's marker; nothing is verified of a deploy or a refund.
    case ChainStep::Deploy:
    case ChainStep::DeployConfirm:
    case ChainStep::DeployVerify:
    case ChainStep::RefundVerify: break;
    }
}

std::optional<std::int64_t> EtherLikeWorker::ResendFunding(const ChainStepCall& call, const nlohmann::json& note)
{
    EthereumAccount* account = AccountOf(call);
    if (account == nullptr)
        throw NoAccountFor(call.swap, call.side);
    const std::optional<std::int64_t> count = EthTxTracking(*account).ResendNoted(call.swap, note);
    if (count && *count >= 1) {
        // The creation made the contract the refund calls.
        const std::string hash = note.at("hash").get<std::string>();
        const std::string address = account->Observer()->SendRequest<std::string, web3::RequestContractAddressByHash>(hash);
        StateOf(call.swap, call.side).htlc_location = BlockchainState::EthLikeHtlcLocation { hash, hash, address };
    }
    return count;
}

bool EtherLikeWorker::PeerFundingHolds(const ChainStepCall& call)
{
    EthereumAccount* account = AccountOf(call);
    if (account == nullptr)
        throw NoAccountFor(call.swap, call.side);
    // A token HTLC holds tokens, not Ether: the token worker weighs it.
    if (IsTokenAccount(*account))
        return Erc20LikeWorker(m_accounts, m_settings).PeerFundingHolds(call);
    const EthTxTracking tracking(*account);
    BlockchainState& state = StateOf(call.swap, call.side);
    const std::string contract = etherlike::EthLocation(state).htlc_address;
    if (contract.empty())
        return false;
    const core::api::CurrencyUnit& unit = UnitOf(call.swap, call.side);
    const std::optional<uint256_t> amount
        = ParseBaseUnits(NominalAmountOf(call.swap, call.side), static_cast<unsigned>(std::max(0, unit.decimals)));
    ethereum::EthereumObserver* observer = account->Observer();
    // The depth and the balance are asked at once: one round trip on a slow link. The balance
    // counts only for a funding deep enough.
    const auto [deep, balance] = core::Together(
        [&] { return etherlike::FundingDeepEnough(tracking, m_settings, call.swap, call.side, state.fund.tx); },
        [&] {
            return core::Attempt(
                [&] { return observer->SendRequest<uint256_t, web3::RequestBalancePending>(contract); });
        });
    if (!deep)
        return false;
    if (amount && balance.Get() >= *amount)
        return true;
    // Emptied by our own redeem, noted before its broadcast: it is that redeem or nothing.
    return etherlike::OwnRedeemKnown(tracking, call.swap, SideName(call.side));
}

// Sending steps

void EtherLikeWorker::FundEthLikeHelper(Step& step)
{
    Swap& swap = step.call.swap;
    const core::api::HtlcConstructionData& terms = HtlcDataOf(swap, step.call.side);
    const std::string hash = step.tracking.SendStepTransaction(SideName(step.call.side), "fund", swap,
        [&](const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice) {
            return step.account.BuildTransactionForFund(terms, nonce, gasPrice, ContractOf(swap, step.call.side)).get();
        });
    if (hash.empty())
        return;
    // The creation is the contract's deploy and its funding at once.
    swap.SetDeployed(hash);
    swap.SetFunded(hash);
}

void EtherLikeWorker::RedeemEthLikeHelper(Step& step)
{
    Swap& swap = step.call.swap;
    const std::string contract = etherlike::EthLocation(StateOf(swap, step.call.side)).htlc_address;
    // The swap's own secret is handed on; no copy of it stays here.
    const std::string hash = step.tracking.SendClaim(SideName(step.call.side), "redeem", swap,
        ClaimPlanOf(step.call, step.account, Claim::Redeem), [&](const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice) {
            return step.account.BuildTransactionForRedeem(contract, swap.communication.secret_plain, nonce, gasPrice).get();
        });
    if (!hash.empty())
        swap.SetRedeemed(hash);
}

void EtherLikeWorker::RefundEthLikeHelper(Step& step)
{
    Swap& swap = step.call.swap;
    // Until the chain's time passes the lock time the contract reverts a refund, which would
    // cost its fee at every pass: it waits for the chain instead.
    if (!LockTimePassed(step.account, HtlcDataOf(swap, step.call.side).lock_time))
        return;
    const std::string contract = etherlike::EthLocation(StateOf(swap, step.call.side)).htlc_address;
    const std::string hash = step.tracking.SendClaim(SideName(step.call.side), "refund", swap,
        ClaimPlanOf(step.call, step.account, Claim::Refund), [&](const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice) {
            return step.account.BuildTransactionForRefund(contract, nonce, gasPrice).get();
        });
    if (!hash.empty())
        swap.SetRefunded(hash);
}

// Confirm steps

void EtherLikeWorker::FundConfirmEthLikeHelper(Step& step)
{
    Swap& swap = step.call.swap;
    BlockchainState& own = StateOf(swap, step.call.side);
    const core::api::HtlcConstructionData& terms = HtlcDataOf(swap, step.call.side);
    const auto progress = step.tracking.FollowStepTransaction(SideName(step.call.side), "fund", swap, own.fund.tx,
        own.fund.tx_conf, own.fund.tx_time,
        [&](const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice) {
            return step.account.BuildTransactionForFund(terms, nonce, gasPrice, ContractOf(swap, step.call.side)).get();
        },
        [&swap](const std::string& hash) {
            swap.SetDeployed(hash);
            swap.SetFunded(hash);
        });
    if (!own.fund.tx.empty())
        own.deploy.tx = own.fund.tx;

    if (progress.progress == EthTxTracking::Progress::Mined) {
        std::string address;
        try {
            address = step.account.Observer()->SendRequest<std::string, web3::RequestContractAddressByHash>(own.fund.tx);
        } catch (const core::Error&) {
            // No address yet: asked again at the next pass, noted once.
            const SwapLog* last = swap.GetLastLog();
            if (last == nullptr || last->GetLog() != QLatin1String("Contract address not found"))
                etherlike::Log(swap, SwapLog::Problem, QStringLiteral("Contract address not found"));
            return;
        }
        const Swap::TransactionKnownCheck stillKnown = etherlike::StillKnown(step.tracking);
        const bool deployConfirmed = swap.SetDeployConfirmed(m_settings, progress.count, stillKnown);
        const bool fundConfirmed = swap.SetFundConfirmed(m_settings, progress.count, stillKnown);
        if (deployConfirmed && fundConfirmed) {
            own.htlc_location = BlockchainState::EthLikeHtlcLocation { own.fund.tx, own.fund.tx, address };
            etherlike::Log(swap, SwapLog::Progress,
                QObject::tr("%1 ETH time lock contract address: %2")
                    .arg(etherlike::RoleWord(swap), QString::fromStdString(address)),
                SwapLog::MetaData { { { "address", address } } });
            if (!swap.error_state) {
                swap.state = State::FundSucceed;
                step.call.report(protocol::fund_exec_action, true, false);
            }
        }
    }
    if (swap.error_state) {
        swap.state = State::FundFailed;
        step.call.report(protocol::fund_exec_action, false, false);
    }
}

void EtherLikeWorker::RedeemConfirmEthLikeHelper(Step& step) { ConfirmPayout(step, true); }

void EtherLikeWorker::RefundConfirmEthLikeHelper(Step& step) { ConfirmPayout(step, false); }

void EtherLikeWorker::ConfirmPayout(Step& step, bool redeem)
{
    Swap& swap = step.call.swap;
    BlockchainState& state = StateOf(swap, step.call.side);
    std::string& tx = redeem ? state.redeem.tx : state.refund.tx;
    std::int32_t& conf = redeem ? state.redeem.tx_conf : state.refund.tx_conf;
    const std::string contract = etherlike::EthLocation(state).htlc_address;
    // A redeem that was never mined while its funding left the chain can never do its work: it
    // must not keep our own HTLC from its refund, nor be sent again.
    if (redeem && step.tracking.CountConfirmations(tx) == 0 && !PeerFundingHolds(step.call)) {
        swap.GiveUpRedeem();
        return;
    }

    const auto progress = step.tracking.FollowClaim(SideName(step.call.side), redeem ? "redeem" : "refund", swap, tx,
        conf, ClaimPlanOf(step.call, step.account, redeem ? Claim::Redeem : Claim::Refund),
        [&](const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice) {
            return (redeem ? step.account.BuildTransactionForRedeem(contract, swap.communication.secret_plain, nonce, gasPrice)
                           : step.account.BuildTransactionForRefund(contract, nonce, gasPrice))
                .get();
        });

    const protocol::SwapDataActionType action = redeem ? protocol::redeem_exec_action : protocol::refund_exec_action;
    if (progress.progress == EthTxTracking::Progress::Mined) {
        const Swap::TransactionKnownCheck stillKnown = etherlike::StillKnown(step.tracking);
        const bool confirmed = redeem ? swap.SetRedeemConfirmed(m_settings, progress.count, stillKnown)
                                      : swap.SetRefundConfirmed(m_settings, progress.count, stillKnown);
        if (confirmed && !swap.error_state) {
            swap.state = redeem ? State::RedeemSucceed : State::RefundSucceed;
            step.call.report(action, true, true);
        }
    }
    if (swap.error_state) {
        swap.state = redeem ? State::RedeemFailed : State::RefundFailed;
        step.call.report(action, false, true);
    }
}

} // namespace kalvren::swapprocessor
