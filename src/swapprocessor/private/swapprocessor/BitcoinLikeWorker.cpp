#include "swapprocessor/BitcoinLikeWorker.h"

#include "swapprocessor/BitcoinClaimFee.h"
#include "swapprocessor/BitcoinLikeChain.h"
#include "swapprocessor/ClaimNotes.h"
#include "swapprocessor/SecretScan.h"
#include "swapprocessor/ClaimPricing.h"
#include "swapprocessor/StepSides.h"
#include "swapprocessor/WriteAhead.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/FeeCeilings.h"
#include "bitcoin/Codecs.h"
#include "common/Clock.h"
#include "common/Log.h"
#include "crypto/Hex.h"
#include "currency/BaseUnits.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestTipHeight.h"
#include "network/Error.h"
#include "network/NotConnected.h"
#include "network/Together.h"
#include "utils/Utils.h"

#include <QObject>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kalvren::swapprocessor {

namespace {

using namespace bitcoinlike;
using electrum::transaction_verbose::TransactionVerbose;
using peertopeer::BlockchainState;
using peertopeer::Swap;
using peertopeer::SwapLog;
using Location = BlockchainState::BtcLikeHtlcLocation;
namespace protocol = peertopeer::protocol;

constexpr auto kBitcoinLikeWorkerLog = kalvren::log::Swaps;

// How much larger a claim's replacement may be than the version it replaces: the same spend
// with a new signature, a few bytes longer at most, of witness data that weighs a quarter each.
constexpr std::uint64_t kResignedGrowthVbytes = 1;

// The network's fee rate now, in satoshi per 1000 virtual bytes; the account's ceiling when the
// estimate is above it. Asked on the step's thread, not behind the account's tasks on the pool.
std::uint64_t EstimatedRate(const BitcoinAccount& account)
{
    try {
        return account.NetworkFeeBlocking().GetEstimateFee().convert_to<std::uint64_t>();
    } catch (const FeeRefused&) {
        return account.GetFeeCeilings().BitcoinRatePerKilobyte();
    }
}

QString PartyName(Swap::Role role)
{
    return role == Swap::Role::Taker ? QStringLiteral("Taker") : QStringLiteral("Maker");
}

QString PeerName(const Swap& swap)
{
    return PartyName(swap.role == Swap::Role::Taker ? Swap::Role::Maker : Swap::Role::Taker);
}

void Log(Swap& swap, SwapLog::State state, const QString& text, SwapLog::MetaData meta = {})
{
    swap.AppendLog(SwapLog(state, text, meta, common::Clock::Now()));
}

Location& LocationOf(BlockchainState& state)
{
    return std::get<Location>(state.htlc_location);
}

// Broadcasts a signed transaction the chain does not know again; false when it can never be
// mined (its inputs are spent). Any other refusal is thrown. The swap is stored first, as before
// the first broadcast: the note may not have reached the database then.
bool Rebroadcast(BitcoinAccount& account, const Swap& swap, const SignedTransaction& signedTx)
{
    StoreBeforeBroadcast(swap);
    try {
        account.SendRawTransaction(signedTx.raw).get();
        return true;
    } catch (const core::Error& error) {
        if (error.kind != core::Error::Kind::InputsSpent)
            throw;
        KLOG(kBitcoinLikeWorkerLog, kalvren::log::warning) << "Recorded transaction " << signedTx.hash << " can no longer be mined: " << error.message;
        return false;
    }
}

// Looks the signed transaction up on the chain and broadcasts it again when the chain does not
// know it; false when it can never be mined, so another must be built.
bool Resend(BitcoinAccount& account, const Swap& swap, const SignedTransaction& signedTx)
{
    return LookUpTransaction(account, signedTx.hash) || Rebroadcast(account, swap, signedTx);
}

// The newest redeem of ours noted for the side that the chain knows, a given-up one included:
// one mined after all is the side's redeem.
std::optional<SignedTransaction> KnownNotedRedeem(BitcoinAccount& account, const Swap& swap, const std::string& side)
{
    std::vector<nlohmann::json> notes = swap.GetTxInfos(side, "redeem");
    const std::vector<nlohmann::json> removed = swap.GetRemovedTxInfos(side, "redeem");
    notes.insert(notes.begin(), removed.begin(), removed.end());
    for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
        std::optional<SignedTransaction> signedTx = SignedIn(*note);
        if (signedTx && LookUpTransaction(account, signedTx->hash))
            return signedTx;
    }
    return std::nullopt;
}

// Notes the signed transaction in the swap, stores the swap and only then broadcasts it. The
// answer's hash is not needed: the hash was computed here before. A claim's note carries what
// its re-pricing needs (`SignedTransaction`).
SignedTransaction WriteAheadAndSend(BitcoinAccount& account, Swap& swap, const std::string& side, const std::string& step,
    const bitcoin::Transaction& transaction, std::optional<std::int64_t> vout, SignedTransaction pricing = {})
{
    SignedTransaction signedTx = std::move(pricing);
    signedTx.hash = bitcoin::EncodeHash(transaction.Hash());
    signedTx.raw = crypto::EncodeHex(transaction.Serialize());
    signedTx.vout = vout;
    RecordSigned(swap, side, step, signedTx);
    StoreBeforeBroadcast(swap);
    // Sent on the step's thread: a claim raced by the next block waits behind no balance or history.
    const std::string answered = account.SendTransactionBlocking(transaction);
    if (!utils::SameTextIgnoringCase(answered, signedTx.hash)) {
        KLOG(kBitcoinLikeWorkerLog, kalvren::log::warning) << "Swap " << swap.id << ": server answered " << answered << " for " << signedTx.hash;
    }
    return signedTx;
}

// The proven confirmations of a transaction that pays or spends an HTLC; 0 when the chain does not
// know it (the bookkeeping then asks whether it is still known before a retry).
std::int64_t ProvenCount(BitcoinAccount& account, const std::string& txHash)
{
    if (txHash.empty())
        return 0;
    const auto transaction = LookUpProven(account, txHash);
    return transaction ? transaction->confirmations : 0;
}

// The height of the server's tip; nothing when the server cannot be asked, and the claim sent
// then keeps its whole look at every pass.
std::optional<std::int64_t> ServerTip(BitcoinAccount& account)
{
    electrum::ElectrumObserver* server = account.GetElectrumObserver();
    if (server == nullptr)
        return std::nullopt;
    try {
        return server->SendRequest<std::int64_t, RequestTipHeight>();
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

} // namespace

BitcoinLikeWorker::BitcoinLikeWorker(std::vector<core::api::Account*> accounts, config::BlockchainSettings settings)
    : m_accounts(std::move(accounts))
    , m_settings(std::move(settings))
    , m_secretScan(std::make_unique<SecretScan>())
{
}

BitcoinLikeWorker::~BitcoinLikeWorker() = default;

void BitcoinLikeWorker::LookForHiddenRedeem(const ChainStepCall& call, BitcoinAccount& account)
{
    Swap& swap = call.swap;
    // Only the maker needs the secret that redeem shows.
    if (swap.role != Swap::Role::Maker)
        return;
    const std::string side = SideName(call.side);
    // The scan runs again in this pass, on every server the account reaches now.
    swap.SetLastScanTime(side, "redeem", 0);
    const Location& location = LocationOf(StateOf(swap, call.side));
    if (!location.vout)
        return;
    const std::string script = account.GetHtlcContractCode(HtlcDataOf(swap, call.side));
    if (ScanEveryServer(account, swap, side, HtlcOutput { script, location.txid, *location.vout, swap.communication.secret_hash })
        || !FirstTelling(swap.id + "/" + side + "/withheld"))
        return;
    const std::int64_t left = std::max<std::int64_t>(0, ExpiryOf(swap, Opposite(call.side)) - common::Clock::NowSecs());
    const QString time = QObject::tr("%1 h %2 min").arg(left / 3600).arg(left % 3600 / 60);
    KLOG(kBitcoinLikeWorkerLog, kalvren::log::warning)
        << "Swap " << swap.id << ": the network refuses the refund of " << side
        << " as spending a spent output while no Electrum server shows a spend of it; " << left << " s left before the "
        << SideName(Opposite(call.side)) << " expiry";
    Log(swap, SwapLog::Problem,
        QObject::tr("The network says the %1 HTLC was spent, but your Electrum server does not show that spend: "
                    "it may be hiding %2's redeem or refuse to list the HTLC's history. %3 left to claim the %4 HTLC: "
                    "name another Electrum server for %1 in the configuration.")
            .arg(UnitOf(swap, call.side).code, PeerName(swap), time, QString::fromStdString(SideName(Opposite(call.side)))));
}

bool BitcoinLikeWorker::FirstTelling(const std::string& what)
{
    const std::lock_guard<std::mutex> lock(m_heldBackMutex);
    return m_told.insert(what).second;
}

std::optional<SecretSpend> BitcoinLikeWorker::ScanEveryServer(
    BitcoinAccount& account, const Swap& swap, const std::string& side, const HtlcOutput& output)
{
    std::vector<electrum::ElectrumObserver*> servers;
    if (account.GetElectrumObserver() != nullptr && account.BitcoinObserverIsConnected())
        servers.push_back(account.GetElectrumObserver());
    const std::vector<electrum::ElectrumObserver*> witnesses = account.Witnesses();
    servers.insert(servers.end(), witnesses.begin(), witnesses.end());
    if (servers.empty())
        throw core::NotConnected("bitcoin observer is not connected");
    const auto reportLie = [&account](const std::string& what) { account.ReportLie(what); };

    std::optional<SecretSpend> found;
    // The servers that answered in full and showed no spend.
    std::size_t blind = 0;
    std::optional<core::Error> failure;
    for (electrum::ElectrumObserver* server : servers) {
        try {
            ScanResult scanned = m_secretScan->Find(*server, output, reportLie);
            if (scanned.historyRefused && FirstTelling(swap.id + "/" + side + "/refused/" + server->ServiceName().toStdString())) {
                KLOG(kBitcoinLikeWorkerLog, kalvren::log::warning)
                    << "Swap " << swap.id << ": " << server->ServiceName() << " refuses to list the history of the " << side
                    << " HTLC as too long; its redeem is looked for in that server's mempool and at the other servers";
            }
            if (scanned.spend && !found)
                found = std::move(scanned.spend);
            else if (!scanned.spend && !scanned.historyRefused)
                ++blind;
        } catch (const core::Error& error) {
            // A server that cannot be asked keeps the scan due at the next pass, unless another shows the spend.
            if (!failure)
                failure = error;
        }
    }
    // A spend proves itself by its secret: what one server shows stands whatever another leaves out.
    if (found && blind > 0 && FirstTelling(swap.id + "/" + side + "/disagree")) {
        KLOG(kBitcoinLikeWorkerLog, kalvren::log::warning)
            << "Swap " << swap.id << ": the Electrum servers disagree: one shows the redeem " << found->txid << " of the "
            << side << " HTLC, " << blind << " show none";
    }
    if (!found && failure)
        throw *failure;
    return found;
}

void BitcoinLikeWorker::Run(ChainStep step, const ChainStepCall& call)
{
    // Without a Bitcoin account for the side's currency no step does anything.
    BitcoinAccount* found = AccountFor(call);
    if (found == nullptr)
        return;
    BitcoinAccount& account = *found;
    switch (step) {
    case ChainStep::Fund: FundBtcLikeHelper(call, account); return;
    case ChainStep::FundConfirm: FundConfirmBtcLikeHelper(call, account); return;
    case ChainStep::FundVerify: FundVerifyBtcLikeHelper(call, account); return;
    case ChainStep::Redeem: RedeemBtcLikeHelper(call, account); return;
    case ChainStep::RedeemConfirm: RedeemConfirmBtcLikeHelper(call, account); return;
    case ChainStep::RedeemScan: RedeemScanBtcLikeHelper(call, account); return;
    case ChainStep::RedeemVerify: RedeemVerifyBtcLikeHelper(call, account); return;
    case ChainStep::Refund: RefundBtcLikeHelper(call, account); return;
    case ChainStep::RefundConfirm: RefundConfirmBtcLikeHelper(call, account); return;
    // A Bitcoin HTLC has no deploy transaction and nothing to verify of a refund.
    case ChainStep::Deploy:
    case ChainStep::DeployConfirm:
    case ChainStep::DeployVerify:
    case ChainStep::RefundVerify: return;
    }
}

std::optional<std::int64_t> BitcoinLikeWorker::ResendFunding(const ChainStepCall& call, const nlohmann::json& note)
{
    BitcoinAccount* account = AccountFor(call);
    if (account == nullptr)
        throw NoAccountFor(call.swap, call.side);
    const auto hash = note.find("hash");
    if (hash == note.end() || !hash->is_string() || hash->get_ref<const std::string&>().empty())
        return std::nullopt;
    const std::string& txHash = hash->get_ref<const std::string&>();
    const auto proven = LookUpProven(*account, txHash);
    if (!proven) {
        const std::optional<SignedTransaction> signedTx = SignedIn(note);
        if (!signedTx || !Rebroadcast(*account, call.swap, *signedTx))
            return std::nullopt;
        return 0;
    }
    const std::int64_t count = proven->confirmations;
    if (count < 1)
        return count;
    // The refund spends the HTLC output of this funding, wherever an earlier one pointed.
    const core::api::HtlcConstructionData& data = HtlcDataOf(call.swap, call.side);
    const std::string address = account->GetHtlcLocationAddress(data).get();
    if (address.empty())
        throw std::runtime_error("no HTLC address for the terms of the side");
    const std::optional<SignedTransaction> signedTx = SignedIn(note);
    const std::optional<std::int64_t> vout = signedTx && signedTx->vout
        ? signedTx->vout
        : HtlcOutputIndex(proven->transaction, account->GetHtlcContractCode(data));
    LocationOf(StateOf(call.swap, call.side)) = Location { txHash, address, vout };
    return count;
}

bool BitcoinLikeWorker::PeerFundingHolds(const ChainStepCall& call)
{
    BitcoinAccount* account = AccountFor(call);
    if (account == nullptr)
        throw NoAccountFor(call.swap, call.side);
    return FundingHolds(call, WatchClaim(call, *account, Spend::Redeem));
}

ClaimWatch BitcoinLikeWorker::WatchClaim(const ChainStepCall& call, BitcoinAccount& account, Spend spend) const
{
    const Swap& swap = call.swap;
    const Location& location = LocationOf(StateOf(call.swap, call.side));
    const bool redeem = spend == Spend::Redeem;
    std::vector<std::string> versions = NotedHashes(swap, SideName(call.side), redeem ? "redeem" : "refund");
    auto [funding, unspent, confirmations] = core::Together(
        [&account, &location] {
            return location.txid.empty() ? std::nullopt : LookUpProven(account, location.txid);
        },
        [&account, &swap, &call, &location, redeem] {
            return core::Attempt([&]() -> std::optional<bool> {
                if (!redeem || location.txid.empty() || !location.vout)
                    return std::nullopt;
                return HtlcOutputUnspent(account, ContractOf(swap, call.side), location.txid, *location.vout);
            });
        },
        [&account, &versions] {
            return core::Attempt([&account, &versions] {
                return core::EachTogether(versions, [&account](const std::string& hash) {
                    const auto proven = LookUpProven(account, hash);
                    return proven ? std::optional<std::int64_t>(proven->confirmations) : std::nullopt;
                });
            });
        });
    return ClaimWatch { std::move(funding), std::move(unspent), std::move(versions), std::move(confirmations) };
}

bool BitcoinLikeWorker::FundingHolds(const ChainStepCall& call, const ClaimWatch& watch) const
{
    const Location& location = LocationOf(StateOf(call.swap, call.side));
    if (location.txid.empty() || !location.vout)
        return false;
    const std::int64_t minimum = m_settings.GetTransactionConfirmations(UnitOf(call.swap, call.side).code, QString()).fund;
    if (!watch.funding || watch.funding->confirmations < minimum)
        return false;
    // A server that refuses to list the HTLC's outputs (anyone may flood its address) leaves the
    // funding's proof to decide: before its lock time only a redeem can spend that output, and a
    // redeem is never sent that close to it.
    if (watch.unspent.Get().value_or(true))
        return true;
    // Spent by our own redeem, noted before its broadcast: it is that redeem or nothing.
    return std::any_of(watch.versions.begin(), watch.versions.end(), [&watch](const std::string& hash) { return watch.Knows(hash); });
}

BitcoinAccount* BitcoinLikeWorker::AccountFor(const ChainStepCall& call) const
{
    return FirstAccountOf<BitcoinAccount>(m_accounts, call.swap, call.side);
}

Swap::TransactionKnownCheck BitcoinLikeWorker::KnownCheck(BitcoinAccount& account) const
{
    return [&account](const std::string&, const std::string&, const std::string& txHash) {
        return LookUpTransaction(account, txHash).has_value();
    };
}

void BitcoinLikeWorker::FundBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account)
{
    Swap& swap = call.swap;
    BlockchainState& state = StateOf(swap, call.side);
    Location& location = LocationOf(state);
    const std::string side = SideName(call.side);
    const core::api::HtlcConstructionData& data = HtlcDataOf(swap, call.side);
    const std::string address = account.GetHtlcLocationAddress(data).get();
    if (address.empty())
        return;

    // Until a broadcast's answer has come, the account's coins do not show what it spent: a
    // funding built meanwhile could pick the same coins.
    std::lock_guard<std::mutex> fundingLock(m_fundingMutex);
    // A funding signed before (its broadcast may have reached the chain) is the one funding.
    std::optional<SignedTransaction> funding = LastSigned(swap, side, "fund");
    if (funding && !Resend(account, swap, *funding))
        funding.reset();
    if (!funding) {
        const std::string script = account.GetHtlcContractCode(data);
        const BitcoinAccount::TransactionData built
            = account.BuildTransactionForFund(NominalAmountOf(swap, call.side), address).get();
        const std::optional<std::int64_t> vout = HtlcOutputIndex(built.transaction, script);
        if (!vout)
            throw std::runtime_error("the funding transaction built pays no HTLC output");
        funding = WriteAheadAndSend(account, swap, side, "fund", built.transaction, vout);
    }

    location = Location { funding->hash, address, funding->vout };
    Log(swap, SwapLog::Progress,
        QObject::tr("%1 BTC time lock contract address: %2").arg(PartyName(swap.role), QString::fromStdString(address)),
        SwapLog::MetaData { { { "address", address } } });
    swap.SetDeployed(funding->hash);
    swap.SetFunded(funding->hash);
}

void BitcoinLikeWorker::FundConfirmBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account)
{
    Swap& swap = call.swap;
    const std::int64_t count = ProvenCount(account, StateOf(swap, call.side).fund.tx);
    const auto known = KnownCheck(account);
    const bool deployed = swap.SetDeployConfirmed(m_settings, count, known);
    const bool funded = swap.SetFundConfirmed(m_settings, count, known);
    if (deployed && funded && !swap.error_state) {
        swap.state = Swap::State::FundSucceed;
        call.report(protocol::fund_exec_action, true, false);
    }
    if (swap.error_state) {
        swap.state = Swap::State::FundFailed;
        call.report(protocol::fund_exec_action, false, false);
    }
}

void BitcoinLikeWorker::FundVerifyBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account)
{
    Swap& swap = call.swap;
    BlockchainState& state = StateOf(swap, call.side);
    const auto proven = LookUpProven(account, state.fund.tx);
    if (!proven)
        throw std::runtime_error("the server knows no funding " + state.fund.tx);
    // Read from the bytes whose hash is the funding's txid: what the server says besides counts
    // for nothing.
    const bitcoin::Transaction& funding = proven->transaction;
    const std::int64_t count = proven->confirmations;

    const core::api::HtlcConstructionData& data = HtlcDataOf(swap, call.side);
    // The whole script from the agreed terms: the contract the redeem will spend must be it.
    const std::string script = account.GetHtlcContractCode(data);
    const bool scriptOk = utils::SameTextIgnoringCase(ContractOf(swap, call.side), script);
    // The HTLC is the output of this funding that pays the agreed amount to the address of the
    // agreed script; where the peer says it is counts for nothing.
    const std::string expected = account.GetHtlcLocationAddress(data).get();
    const core::api::CurrencyUnit& unit = UnitOf(swap, call.side);
    const auto agreed = ParseBaseUnits(NominalAmountOf(swap, call.side), static_cast<unsigned>(unit.decimals));
    const std::optional<std::int64_t> vout = agreed ? OutputPayingExactly(funding, script, *agreed) : std::nullopt;
    const bool ok = scriptOk && vout.has_value();
    if (!ok) {
        KLOG(kBitcoinLikeWorkerLog, kalvren::log::warning) << "Swap " << swap.id << ": funding " << state.fund.tx << " fails its check (script "
                                          << scriptOk << ", output " << vout.has_value() << ")";
    }
    if (swap.SetFundVerified(m_settings, count, ok)) {
        LocationOf(state) = Location { bitcoin::EncodeHash(funding.Hash()), expected, vout };
        call.report(protocol::fund_verify_action, true, false);
        if (swap.role == Swap::Role::Taker)
            swap.state = Swap::State::ReadyForRedeem;
    }
    if (swap.error_state)
        call.report(protocol::fund_verify_action, false, false);
}

void BitcoinLikeWorker::RedeemBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account) { SpendHtlc(call, account, Spend::Redeem); }

void BitcoinLikeWorker::RefundBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account) { SpendHtlc(call, account, Spend::Refund); }

void BitcoinLikeWorker::SpendHtlc(const ChainStepCall& call, BitcoinAccount& account, Spend spend)
{
    Swap& swap = call.swap;
    Location& location = LocationOf(StateOf(swap, call.side));
    const bool redeem = spend == Spend::Redeem;
    const std::string side = SideName(call.side);
    const std::string step = redeem ? "redeem" : "refund";

    if (!location.vout) {
        // The funding itself tells which of its outputs pays the HTLC; no index is guessed.
        if (const auto funding = LookUpTransaction(account, location.txid))
            location.vout = HtlcOutputIndex(*funding, account.GetHtlcContractCode(HtlcDataOf(swap, call.side)));
        if (!location.vout) {
            if (!swap.error_state) {
                swap.error_state = true;
                Log(swap, SwapLog::Problem, QObject::tr("Vout not found"));
            }
            return;
        }
    }

    const std::string retryKey = swap.id + "/" + side + "/" + step;
    if (IsHeldBack(retryKey) && !RetryDue(retryKey, ProvenCount(account, location.txid)))
        return;

    std::optional<SignedTransaction> sent = LastSigned(swap, side, step);
    try {
        if (sent && !Resend(account, swap, *sent))
            sent.reset();
        // A claim the chain refused until now (not final yet, or its broadcast failed) waited
        // for no block: its price counts blocks from here.
        if (sent && sent->priced_at_depth)
            RestampNewest(swap, side, step, ProvenCount(account, location.txid));
        if (!sent && redeem)
            sent = KnownNotedRedeem(account, swap, side);
        if (!sent) {
            // Priced at the network's estimate, or at its budget when it comes that late; each
            // block that passes with it unmined raises it.
            const auto [depth, tip] = core::Together(
                [&account, &location] { return ProvenCount(account, location.txid); }, [&account] { return ServerTip(account); });
            const std::int64_t now = common::Clock::NowSecs();
            const ClaimTerms terms = ClaimTermsOf(call, spend, now);
            const std::optional<std::uint64_t> opening = terms.budget && ClaimAtBudget(now, terms.deadline, terms.blockSecs)
                ? std::optional<std::uint64_t>(terms.budget->convert_to<std::uint64_t>())
                : std::nullopt;
            sent = SendClaim(call, account, spend, opening, depth);
            if (tip) {
                std::lock_guard<std::mutex> lock(m_heldBackMutex);
                m_sentAtTip[retryKey] = SentClaim { sent->hash, *tip, now };
            }
        }
    } catch (const SpendPostponed& postponed) {
        // Never given up for its fee: tried again with the next block or after a while.
        KLOG(kBitcoinLikeWorkerLog, kalvren::log::warning) << "Swap " << swap.id << ": " << postponed.what();
        HoldBack(retryKey, ProvenCount(account, location.txid));
        return;
    } catch (const core::Error& error) {
        if (redeem)
            throw;
        switch (error.kind) {
        case core::Error::Kind::NotFinal:
            // The chain's median time has not passed the lock time yet: the same refund is
            // broadcast again with a later block, not at every pass.
            HoldBack(retryKey, ProvenCount(account, location.txid));
            return;
        case core::Error::Kind::InputsSpent:
            // The HTLC output is spent (the peer's redeem, which the scan finds) or our funding
            // left the chain; then there is nothing to refund, and the error path looks for
            // that funding again.
            if (LookUpTransaction(account, location.txid)) {
                LookForHiddenRedeem(call, account);
                throw;
            }
            swap.LoseFunding();
            return;
        default: throw;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_heldBackMutex);
        m_heldBack.erase(retryKey);
    }
    if (redeem)
        swap.SetRedeemed(sent->hash);
    else
        swap.SetRefunded(sent->hash);
}

bool BitcoinLikeWorker::IsHeldBack(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_heldBackMutex);
    return m_heldBack.count(key) != 0;
}

bool BitcoinLikeWorker::RetryDue(const std::string& key, std::int64_t tip) const
{
    std::lock_guard<std::mutex> lock(m_heldBackMutex);
    const auto held = m_heldBack.find(key);
    if (held == m_heldBack.end())
        return true;
    return tip != held->second.second || common::Clock::NowSecs() - held->second.first >= kRetrySecs;
}

void BitcoinLikeWorker::HoldBack(const std::string& key, std::int64_t tip)
{
    std::lock_guard<std::mutex> lock(m_heldBackMutex);
    m_heldBack[key] = { common::Clock::NowSecs(), tip };
}

void BitcoinLikeWorker::RedeemConfirmBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account) { ConfirmSpend(call, account, Spend::Redeem); }

void BitcoinLikeWorker::RefundConfirmBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account) { ConfirmSpend(call, account, Spend::Refund); }

BitcoinLikeWorker::ClaimTerms BitcoinLikeWorker::ClaimTermsOf(const ChainStepCall& call, Spend spend, std::int64_t now) const
{
    const core::api::CurrencyUnit& unit = UnitOf(call.swap, call.side);
    const auto value = ParseBaseUnits(NominalAmountOf(call.swap, call.side), static_cast<unsigned>(unit.decimals));
    const std::int64_t blockSecs = BlockSecsOf(call.swap, call.side);
    const Claim claim = spend == Spend::Redeem ? Claim::Redeem : Claim::Refund;
    return { value ? std::optional<uint256_t>(ClaimBudget(*value)) : std::nullopt,
        ClaimDeadline(call.swap, call.side, claim, blockSecs, now), blockSecs };
}

SignedTransaction BitcoinLikeWorker::SendClaim(
    const ChainStepCall& call, BitcoinAccount& account, Spend spend, std::optional<std::uint64_t> fee, std::int64_t depth)
{
    Swap& swap = call.swap;
    const Location& location = LocationOf(StateOf(swap, call.side));
    const std::string& amount = NominalAmountOf(swap, call.side);
    const auto lockTime = static_cast<std::uint32_t>(ExpiryOf(swap, call.side));
    const int vout = static_cast<int>(location.vout.value_or(-1));
    const BitcoinAccount::TransactionData built = spend == Spend::Redeem
        ? account.BuildHtlcSpendBlocking(BitcoinAccount::HtlcType::Redeem, location.txid, vout, ContractOf(swap, call.side),
              amount, lockTime, swap.communication.secret_plain, fee)
        : account.BuildHtlcSpendBlocking(BitcoinAccount::HtlcType::Refund, location.txid, vout,
              account.GetHtlcContractCode(HtlcDataOf(swap, call.side)), amount, lockTime, std::string(), fee);
    SignedTransaction pricing;
    pricing.fee = built.fee;
    pricing.vsize = built.transaction.VirtualSize();
    pricing.priced_at_depth = depth;
    return WriteAheadAndSend(account, swap, SideName(call.side), spend == Spend::Redeem ? "redeem" : "refund",
        built.transaction, std::nullopt, std::move(pricing));
}

void BitcoinLikeWorker::KeepClaimGoing(
    const ChainStepCall& call, BitcoinAccount& account, Spend spend, const ClaimWatch& watch, const core::Attempted<std::uint64_t>& rate)
{
    Swap& swap = call.swap;
    const bool redeem = spend == Spend::Redeem;
    const std::string side = SideName(call.side);
    const std::string step = redeem ? "redeem" : "refund";
    peertopeer::StepProgress& progress = redeem ? StateOf(swap, call.side).redeem : StateOf(swap, call.side).refund;

    // A newer version whose broadcast got no clear answer, which the chain took, is the claim now.
    const std::optional<SignedTransaction> newest = LastSigned(swap, side, step);
    if (newest && !utils::SameTextIgnoringCase(newest->hash, progress.tx) && watch.Knows(newest->hash)) {
        progress.tx = newest->hash;
        return;
    }
    const std::optional<SignedTransaction> current = SignedNamed(swap, side, step, progress.tx);
    // A claim of another kind (found by a scan, or noted before claims were re-priced) stays as it is.
    if (!current || !current->fee || !current->vsize || !current->priced_at_depth)
        return;
    // The step's one round of lookups shows whether a block passed since it was priced.
    const bool known = watch.Knows(current->hash);
    const std::int64_t depth = watch.funding ? watch.funding->confirmations : 0;
    if (depth <= *current->priced_at_depth) {
        // No block since it was priced: one the node dropped goes out again as it is.
        if (!known)
            Rebroadcast(account, swap, *current);
        return;
    }

    // A server may name the new tip before it places the block's transactions: a version proven in
    // a block already is the claim. The server's word alone that one is mined stops nothing.
    if (watch.FirstMined())
        return;
    // A block passed with the claim unmined: the next price on the way to the budget, as the relay
    // rules take a replacement of it, and at least the network's estimate.
    const std::int64_t now = common::Clock::NowSecs();
    const ClaimTerms terms = ClaimTermsOf(call, spend, now);
    if (!terms.budget)
        return;
    const std::optional<uint256_t> fee = NextClaimFee({ *current->fee, *current->vsize },
        *current->vsize + kResignedGrowthVbytes, rate.Get(), *terms.budget, now, terms.deadline, terms.blockSecs);
    if (!fee) {
        // At its budget: all that is left is to keep it on the chain's mind.
        if (!known)
            Rebroadcast(account, swap, *current);
        return;
    }
    const SignedTransaction raised = SendClaim(call, account, spend, fee->convert_to<std::uint64_t>(), depth);
    // Each raise costs the user: logged at the level every installation keeps.
    KLOG(kBitcoinLikeWorkerLog, kalvren::log::warning) << "Swap " << swap.id << ": " << step << " of " << side << " re-priced from "
                                                    << *current->fee << " to " << *raised.fee << " satoshi, tx " << raised.hash;
    progress.tx = raised.hash;
    NoteRaisedFee(swap, UnitOf(swap, call.side), step, raised.hash, *current->fee, *raised.fee, account.GetCurrencyUnit());
}

bool BitcoinLikeWorker::NoBlockSinceSent(
    BitcoinAccount& account, const Swap& swap, const std::string& side, const std::string& step, const std::string& tx)
{
    const std::string key = swap.id + "/" + side + "/" + step;
    std::optional<std::int64_t> sentAt;
    {
        std::lock_guard<std::mutex> lock(m_heldBackMutex);
        const auto sent = m_sentAtTip.find(key);
        // A server that never names a new tip holds back no confirm for longer than a retry.
        if (sent != m_sentAtTip.end() && sent->second.hash == tx && common::Clock::NowSecs() - sent->second.at < kRetrySecs)
            sentAt = sent->second.tip;
    }
    // A newer version noted since (its broadcast got no clear answer) is the whole look's to find.
    const std::optional<SignedTransaction> newest = LastSigned(swap, side, step);
    if (!sentAt || !newest || newest->hash != tx)
        return false;
    const auto [tip, known] = core::Together(
        [&account] { return ServerTip(account); }, [&account, &tx] { return LookUpTransaction(account, tx).has_value(); });
    if (tip == sentAt && known)
        return true;
    std::lock_guard<std::mutex> lock(m_heldBackMutex);
    m_sentAtTip.erase(key);
    return false;
}

void BitcoinLikeWorker::ConfirmSpend(const ChainStepCall& call, BitcoinAccount& account, Spend spend)
{
    Swap& swap = call.swap;
    const bool redeem = spend == Spend::Redeem;
    BlockchainState& state = StateOf(swap, call.side);
    std::string& tx = redeem ? state.redeem.tx : state.refund.tx;
    const std::string side = SideName(call.side);
    const std::string step = redeem ? "redeem" : "refund";
    // Our claim sent at this tip and still held by the server: until a block comes its count stays
    // 0, its funding where the redeem's check found it, and its price where it was set.
    if (NoBlockSinceSent(account, swap, side, step, tx))
        return;
    // Asked together, one round on a slow link: the claim's confirmations, and what its check and
    // re-pricing decide on while it is unmined, the estimate only for a claim priced to be raised.
    const std::optional<SignedTransaction> named = SignedNamed(swap, side, step, tx);
    const bool priced = named && named->fee && named->vsize && named->priced_at_depth;
    auto [count, watch, rate] = core::Together([&account, &tx] { return ProvenCount(account, tx); },
        [this, &call, &account, spend] { return core::Attempt([&] { return WatchClaim(call, account, spend); }); },
        [&account, priced] { return core::Attempt([&account, priced] { return priced ? EstimatedRate(account) : 0; }); });
    if (count == 0) {
        // A version the re-pricing replaced may have reached a block first: it is the claim.
        const std::optional<std::string> first = watch.Get().FirstMined();
        if (first && !utils::SameTextIgnoringCase(*first, tx)) {
            tx = *first;
            count = ProvenCount(account, tx);
        }
    }
    // A redeem that never reached a block while its funding left the chain can never confirm:
    // it must not keep our own HTLC from its refund.
    if (redeem && count == 0 && !FundingHolds(call, watch.Get())) {
        swap.GiveUpRedeem();
        return;
    }
    if (count == 0)
        KeepClaimGoing(call, account, spend, watch.Get(), rate);
    const auto known = KnownCheck(account);
    const bool confirmed
        = redeem ? swap.SetRedeemConfirmed(m_settings, count, known) : swap.SetRefundConfirmed(m_settings, count, known);
    const auto action = redeem ? protocol::redeem_exec_action : protocol::refund_exec_action;
    if (confirmed && !swap.error_state) {
        swap.state = redeem ? Swap::State::RedeemSucceed : Swap::State::RefundSucceed;
        call.report(action, true, true);
    }
    if (swap.error_state) {
        swap.state = redeem ? Swap::State::RedeemFailed : Swap::State::RefundFailed;
        call.report(action, false, true);
    }
}

void BitcoinLikeWorker::RedeemScanBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account)
{
    Swap& swap = call.swap;
    const std::string side = SideName(call.side);
    const std::int64_t now = common::Clock::NowSecs();
    if (!call.scan_now && now - swap.GetLastScanTime(side, "redeem") < kScanIntervalSecs)
        return;
    BlockchainState& state = StateOf(swap, call.side);
    const Location& location = LocationOf(state);
    if (location.txid.empty() || !location.vout)
        return;
    // Every spend of our HTLC output, from the mempool on: the script does not fix where a
    // redeem pays, and the secret proves itself, so neither the peer's declared wallet nor a
    // confirmation is waited for.
    const std::string script = account.GetHtlcContractCode(HtlcDataOf(swap, call.side));
    std::optional<SecretSpend> found
        = ScanEveryServer(account, swap, side, HtlcOutput { script, location.txid, *location.vout, swap.communication.secret_hash });
    // The redeem's confirmations as its proof shows them; a redeem the chain no longer knows counts none.
    const std::optional<electrum::ProvenTransaction> proven
        = found ? bitcoinlike::LookUpProven(account, found->txid) : std::nullopt;
    // Recorded once the chain answered: a scan that found nothing waits its interval, one that
    // could not ask (its server not reached yet, a lookup failed) is made again at the next pass.
    swap.SetLastScanTime(side, "redeem", now);
    if (!found)
        return;
    const utils::WipedOnExit<std::string> wiper { found->secret };
    if (swap.role == Swap::Role::Maker)
        swap.LearnSecret(found->secret);
    Log(swap, SwapLog::Note, QObject::tr("The blockchain was automatically scanned for the presence of a redeem transaction."));
    if (!state.deploy.verified || !state.fund.verified) {
        state.deploy.verified = true;
        state.fund.verified = true;
        Log(swap, SwapLog::Problem, QObject::tr("%1 didn't verify the deploy and fund steps and did a redeem!").arg(PeerName(swap)));
    }
    const std::int64_t count = proven ? proven->confirmations : 0;
    state.redeem.tx_time = now;
    state.redeem.tx_try_count = 1;
    state.redeem.tx = found->txid;
    state.redeem.tx_conf
        = static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<std::int32_t>::max()));
    state.redeem.tx_conf_time = now;
    Log(swap, SwapLog::Progress,
        QObject::tr("Scan: %1 redeemed his %2, tx hash: %3")
            .arg(PeerName(swap), UnitOf(swap, call.side).code, QString::fromStdString(state.redeem.tx)),
        SwapLog::MetaData { { { "tx hash", state.redeem.tx } } });
}

void BitcoinLikeWorker::RedeemVerifyBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account)
{
    Swap& swap = call.swap;
    BlockchainState& state = StateOf(swap, call.side);
    const Location& location = LocationOf(state);
    // A redeem replaced or dropped before it was mined is nothing to judge: a secret it showed
    // was taken when it was seen.
    const auto proven = LookUpProven(account, state.redeem.tx);
    if (!proven)
        return;
    const std::int64_t count = proven->confirmations;
    std::optional<std::string> secret = location.vout
        ? SecretShownBy(proven->transaction, location.txid, *location.vout, swap.communication.secret_hash)
        : std::nullopt;
    const bool correct = secret.has_value();
    if (swap.role == Swap::Role::Maker && correct)
        swap.LearnSecret(*secret);
    if (secret)
        utils::Wipe(*secret);
    if (swap.SetRedeemVerified(m_settings, count, correct)) {
        call.report(protocol::redeem_verify_action, true, true);
        swap.OpenMakersRedeem();
    }
    if (swap.error_state)
        call.report(protocol::redeem_verify_action, false, true);
}

} // namespace kalvren::swapprocessor
