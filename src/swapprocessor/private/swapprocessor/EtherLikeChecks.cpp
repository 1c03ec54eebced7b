// The Ether-like steps that check the peer's transactions: its funding of its HTLC, its redeem
// of ours, and the scan of the chain for that redeem.
#include "swapprocessor/EtherLikeWorker.h"

#include "swapprocessor/EtherLikeParts.h"
#include "swapprocessor/StepSides.h"

#include "accounts/EthereumAccount.h"
#include "common/Clock.h"
#include "common/Log.h"
#include "common/HexText.h"
#include "currency/BaseUnits.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestBalancePending.h"
#include "ethereum/RequestContractAddressByHash.h"
#include "ethereum/RequestHtlcRedeemLogs.h"
#include "ethereum/RequestTransactionByHash.h"
#include "ethereum/RequestTransactionReceipt.h"
#include "network/Together.h"
#include "utils/Utils.h"

#include <QObject>

#include <algorithm>
#include <limits>

namespace kalvren::swapprocessor {

namespace {

using peertopeer::BlockchainState;
using peertopeer::Swap;
using peertopeer::SwapLog;
namespace protocol = peertopeer::protocol;

bool SecretMatches(const std::string& secret, const std::string& secretHash)
{
    return etherlike::SameText(utils::GenHtlcSecretHashHex256(secret), secretHash);
}

// The secret that the mined transaction `hash` shows in a "redeemed" log of our HTLC
// `contract`: a redeem made through another contract carries it there, not in its call data.
std::optional<std::string> SecretInReceipt(ethereum::EthereumObserver& observer, const std::string& hash,
    const std::string& contract, const std::string& secretHash)
{
    const auto receipt = observer.SendRequest<web3::TransactionReceipt, web3::RequestTransactionReceipt>(hash);
    std::vector<web3::HtlcRedeemLog> logs;
    for (const web3::ReceiptLog& log : receipt.logs) {
        if (etherlike::SameText(log.address, contract) && log.topics.size() == 1
            && etherlike::SameText(log.topics.front(), web3::kHtlcRedeemedTopic))
            logs.push_back({ hash, log.data });
    }
    std::optional<etherlike::SecretShown> shown = etherlike::SecretInRedeemLogs(logs, secretHash);
    return shown ? std::optional<std::string>(std::move(shown->secret)) : std::nullopt;
}

} // namespace

void EtherLikeWorker::FundVerifyEthLikeHelper(Step& step)
{
    Swap& swap = step.call.swap;
    BlockchainState& other = StateOf(swap, step.call.side);
    ethereum::EthereumObserver* observer = step.account.Observer();
    // Everything read of the funding by its hash is asked at once: one round trip on a slow
    // link. The outcome and the contract the creation made count only once it is mined.
    const std::string& hash = other.fund.tx;
    const auto [count, succeededRead, transactionRead, addressRead] = core::Together(
        [&] { return step.tracking.CountConfirmations(hash); },
        [&] { return core::Attempt([&] { return step.tracking.Succeeded(hash); }); },
        [&] {
            return core::Attempt([&] {
                return observer->SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(hash);
            });
        },
        [&] {
            return core::Attempt(
                [&] { return observer->SendRequest<std::string, web3::RequestContractAddressByHash>(hash); });
        });
    // Nothing to judge before the funding is mined.
    if (count == 0)
        return;
    const std::optional<bool> succeeded = succeededRead.Get();
    if (!succeeded)
        return;
    const web3::EthGetTransactionByHash& transaction = transactionRead.Get();
    const std::string& expectedCode = ContractOf(swap, step.call.side);
    const std::string& amountText = NominalAmountOf(swap, step.call.side);
    const core::api::CurrencyUnit& unit = UnitOf(swap, step.call.side);
    const std::optional<uint256_t> amount
        = ParseBaseUnits(amountText, static_cast<unsigned>(std::max(0, unit.decimals)));

    // A reverted creation made no contract and holds nothing, whatever its receipt names.
    bool correct = *succeeded && amount && etherlike::SameText(transaction.hash, other.fund.tx)
        && etherlike::SameText(transaction.input, "0x" + expectedCode) && uint256_t(transaction.value) == *amount;
    // The HTLC is the contract this creation made, as the node names it; where the peer says it
    // is counts for nothing.
    std::string address;
    if (correct) {
        address = addressRead.Get();
        correct = observer->SendRequest<uint256_t, web3::RequestBalancePending>(address) >= *amount;
    }
    if (swap.SetFundVerified(m_settings, count, correct)) {
        other.htlc_location = BlockchainState::EthLikeHtlcLocation { transaction.hash, transaction.hash, address };
        step.call.report(protocol::fund_verify_action, true, false);
        if (swap.role == Swap::Role::Taker)
            swap.state = Swap::State::ReadyForRedeem;
    }
    if (swap.error_state)
        step.call.report(protocol::fund_verify_action, false, false);
}

void EtherLikeWorker::RedeemVerifyEthLikeHelper(Step& step)
{
    Swap& swap = step.call.swap;
    BlockchainState& own = StateOf(swap, step.call.side);
    ethereum::EthereumObserver* observer = step.account.Observer();
    const std::string& hash = own.redeem.tx;
    // Asked at once: one round trip on a slow link.
    const auto [count, transaction] = core::Together([&] { return step.tracking.CountConfirmations(hash); },
        [&] { return observer->SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(hash); });
    std::string secret;
    const utils::WipedOnExit<std::string> wiper { secret };
    bool matches
        = step.account.ExtractRedeemSecret(transaction, secret) && SecretMatches(secret, swap.communication.secret_hash);
    // The call data shows the secret whether or not the call succeeded.
    if (matches && swap.role == Swap::Role::Maker)
        swap.LearnSecret(secret);
    if (count == 0)
        return;
    // A redeem made through another contract shows the secret only in our HTLC's "redeemed" log.
    // The log gives the secret, but the redeem counts only by what our HTLC paid out in it: the
    // first form still logs a redeem once it has nothing left to pay.
    const std::string contract = etherlike::EthLocation(own).htlc_address;
    std::optional<bool> succeeded;
    if (std::optional<std::string> logged
        = SecretInReceipt(*step.account.Observer(), own.redeem.tx, contract, swap.communication.secret_hash)) {
        utils::Wipe(secret);
        secret = std::move(*logged);
        matches = true;
        succeeded = step.account.CheckRedeemPaid(own.redeem.tx, contract).get();
        if (swap.role == Swap::Role::Maker)
            swap.LearnSecret(secret);
    } else {
        succeeded = step.tracking.Succeeded(own.redeem.tx);
    }
    if (!succeeded)
        return;

    if (swap.SetRedeemVerified(m_settings, count, matches && *succeeded)) {
        step.call.report(protocol::redeem_verify_action, true, true);
        swap.OpenMakersRedeem();
    }
    if (swap.error_state)
        step.call.report(protocol::redeem_verify_action, false, true);
}

void EtherLikeWorker::RedeemScanEthLikeHelper(Step& step)
{
    Swap& swap = step.call.swap;
    const std::string side = SideName(step.call.side);
    const std::int64_t now = common::Clock::NowSecs();
    if (!step.call.scan_now && now - swap.GetLastScanTime(side, "redeem") < kRedeemScanIntervalSecs)
        return;
    BlockchainState& own = StateOf(swap, step.call.side);
    const std::string contract = etherlike::EthLocation(own).htlc_address;
    if (contract.empty())
        return;
    const peertopeer::Communication& terms = swap.communication;
    // The contract's own "redeemed" log first: whoever sent the redeem, by whatever route. The
    // explorer's list of the contract's transactions is the second source, for a node that
    // cannot answer.
    std::optional<etherlike::SecretShown> shown;
    try {
        const auto logs = step.account.Observer()
                              ->SendRequest<std::vector<web3::HtlcRedeemLog>, web3::RequestHtlcRedeemLogs>(contract);
        shown = etherlike::SecretInRedeemLogs(logs, terms.secret_hash);
    } catch (const std::exception& error) {
        KLOG(kalvren::log::Swaps, kalvren::log::warning)
            << "Swap " << swap.id << ": the node's logs of " << contract << " could not be read: " << error.what();
    }
    bool succeeded = true;
    if (!shown) {
        // The walk back ends at the swap's start: no redeem of this HTLC can be older.
        const long long since = std::min(terms.alpha_utc_time_secs, terms.beta_utc_time_secs);
        const auto found = step.account
                               .GetRedeemTxForHtlc(contract, terms.secret_hash,
                                   [](const std::string& secret) { return utils::GenHtlcSecretHashHex256(secret); }, since)
                               .get();
        if (found) {
            shown = etherlike::SecretShown { found->hash, common::WithoutHexPrefix(found->input) };
            // A reverted redeem shows the secret but left our HTLC as it was: it is no redeem of it.
            succeeded = step.tracking.Succeeded(found->hash) == true;
        }
    }
    // Recorded once a source answered: a scan that found nothing waits its interval, one that
    // could not ask (the explorer failing as well) is made again at the next pass.
    swap.SetLastScanTime(side, "redeem", now);
    if (!shown)
        return;
    const utils::WipedOnExit<std::string> wiper { shown->secret };
    if (!SecretMatches(shown->secret, terms.secret_hash))
        return;

    if (swap.role == Swap::Role::Maker)
        swap.LearnSecret(shown->secret);
    etherlike::Log(swap, SwapLog::Note,
        QObject::tr("The blockchain was automatically scanned for the presence of a redeem transaction."));
    if (!succeeded)
        return;
    if (!own.deploy.verified || !own.fund.verified) {
        own.deploy.verified = true;
        own.fund.verified = true;
        etherlike::Log(swap, SwapLog::Problem,
            QObject::tr("%1 didn't verify the deploy and fund steps and did a redeem!")
                .arg(etherlike::RoleWord(swap, true)));
    }
    const std::int64_t confirmations = step.tracking.CountConfirmations(shown->hash);
    own.redeem.tx_time = now;
    own.redeem.tx_try_count = 1;
    own.redeem.tx = shown->hash;
    own.redeem.tx_conf = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(confirmations, 0, std::numeric_limits<std::int32_t>::max()));
    own.redeem.tx_conf_time = now;
    etherlike::Log(swap, SwapLog::Progress,
        QObject::tr("Scan: %1 redeemed his %2, tx hash: %3")
            .arg(etherlike::RoleWord(swap, true), UnitOf(swap, step.call.side).code,
                QString::fromStdString(shown->hash)),
        SwapLog::MetaData { { { "tx hash", shown->hash } } });
}

} // namespace kalvren::swapprocessor
