/*
 * Carries a swap between two peers from its first message to its finish, for whichever side this
 * processor is on. The taker's side begins with a start message, which makes and stores a swap and
 * sends a request; the maker's side checks that request and answers with an accept or a decline.
 * Accept, decline and data messages then go through HandleForSwap, which finds the swap, holds its
 * mutex and checks the sender before a handler changes anything. Handlers change the swap in
 * memory and mark it, and the confirmation is noted in m_confirmsAfterStore rather than sent, so
 * that storing comes first.
 */
#include "swapprocessor/SwapProcessor.h"

#include "accounts/Account.h"
#include "common/Clock.h"
#include "common/Log.h"
#include "currency/CurrencyCatalogue.h"
#include "database/KalvrenDatabase.h"
#include "utils/Utils.h"

#include <QObject>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kalvren::swapprocessor {

namespace {

constexpr auto kSwapHandshakeLog = kalvren::log::Swaps;

using peertopeer::Swap;

} // namespace

// Returns the first account in m_accounts whose currency unit equals the unit of the asset name.
// Null means that the name has no unit or that no account holds that currency; the callers turn
// both into nullopt.
const core::api::Account* SwapProcessor::AccountFor(const std::string& assetName) const
{
    const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromAssetName(assetName);
    for (const core::api::Account* account : m_accounts) {
        if (unit != nullptr && account->GetCurrencyUnit() == *unit)
            return account;
    }
    return nullptr;
}

// Only a missing account gives nullopt. An address the account returns is passed on as it is,
// without a check of its content.
std::optional<std::string> SwapProcessor::WalletAddressFor(const std::string& assetName) const
{
    const core::api::Account* account = AccountFor(assetName);
    return account != nullptr ? std::optional<std::string>(account->GetAddress()) : std::nullopt;
}

std::optional<std::string> SwapProcessor::HtlcAddressFor(const std::string& assetName) const
{
    const core::api::Account* account = AccountFor(assetName);
    return account != nullptr ? std::optional<std::string>(account->GetHtlcCompatibleAddress()) : std::nullopt;
}

// The returned function captures this and reads m_accounts when it is called, so it must not
// outlive the processor. It matches on the currency code alone, and gives nullopt when no account
// has that code.
Swap::HtlcContractBuilder SwapProcessor::ContractBuilder() const
{
    return [this](const QString& currencyCode,
               const core::api::HtlcConstructionData& data) -> std::optional<std::string> {
        for (const core::api::Account* account : m_accounts) {
            if (account->GetCurrencyUnit().code == currencyCode)
                return account->GetHtlcContractCode(data);
        }
        return std::nullopt;
    };
}

// Gives the swap its own mutex and returns a reference to the new last entry. Callers find that
// mutex through swaps.back(), so they must lock it before anything else is appended.
Swap& SwapProcessor::AppendSwap(Swap swap, Swaps& swaps)
{
    // Copied first, because make_pair moves the swap away before emplace_back reads its arguments;
    // swap.id passed directly could be empty by then.
    const std::string id = swap.id;
    swaps.emplace_back(id, std::make_pair(std::make_shared<std::mutex>(), std::move(swap)));
    return swaps.back().second.second;
}

// The last step of a handler that took a message in: the swap is marked and the confirmation
// noted. A handler that returns before this leaves the message unconfirmed.
void SwapProcessor::CloseHandling(Swap& swap, const std::string& messageId, const SwapSettings& settings)
{
    MarkChanged(swap);
    ConfirmAfterStore(swap, messageId, settings);
}

// Sends nothing itself. The allow_send setting of this moment is kept beside the message id, and
// several messages for one swap add up under its id.
void SwapProcessor::ConfirmAfterStore(const Swap& swap, const std::string& messageId, const SwapSettings& settings)
{
    m_confirmsAfterStore[swap.id].push_back({ messageId, settings.allow_send });
}

// A swap without a known peer matches no source, since PeerIdentity then gives nullopt. The sender
// of a dropped message gets no confirmation from the handlers here.
bool SwapProcessor::IsFromCounterpart(const Swap& swap, const ReceivedMessage& received) const
{
    if (PeerIdentity(swap) == received.source)
        return true;
    KLOG(kSwapHandshakeLog, kalvren::log::warning) << "Dropped a message for swap " << swap.id << " from " << received.source
                                      << ", who is not its counterpart";
    return false;
}

// Taker's side. The received message must carry an order, as value() throws without one. A start
// for an order whose swap is already listed or stored does nothing, so a repeat makes no second
// swap.
void SwapProcessor::OnSwapStartMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps)
{
    const orderservice::order::Order& order = received.order.value();
    if (FindSwap(order.id, swaps) != nullptr || FindStoredSwap(order.id))
        return;
    // The taker funds alpha and redeems beta.
    const std::pair<std::optional<std::string>, const char*> addresses[] = {
        { WalletAddressFor(order.alpha_asset.name), "Failed to get refund wallet address for alpha asset name" },
        { WalletAddressFor(order.beta_asset.name), "Failed to get redeem wallet address for beta asset name" },
        { HtlcAddressFor(order.alpha_asset.name), "Failed to get refund htlc address for alpha asset name" },
        { HtlcAddressFor(order.beta_asset.name), "Failed to get redeem htlc address for beta asset name" },
    };
    // All four lookups have run by now; the first missing address is logged and ends the handling
    // before a swap exists, which also leaves the accepted order in place.
    for (const auto& [address, failure] : addresses) {
        if (!address) {
            KLOG(kSwapHandshakeLog, kalvren::log::error) << failure;
            return;
        }
    }
    // The loop above has shown that all four addresses hold a value. The braces keep the order of
    // the table: wallet refund, wallet redeem, htlc refund, htlc redeem.
    std::optional<Swap> created = Swap::Create(order,
        { *addresses[0].first, *addresses[1].first, *addresses[2].first, *addresses[3].first }, Swap::Role::Taker);
    if (!created)
        return;
    Swap& swap = AppendSwap(std::move(*created), swaps);
    std::lock_guard<std::mutex> swapLock(*swaps.back().second.first);
    swap.state = Swap::State::Starting;
    // Stored with its secret before the request names the secret's hash.
    const bool stored = UpdateDatabase(swap);
    SendSwapRequest(settings, swap, false);
    // The request joined the send queue after the store above, so the swap has changed again since
    // then.
    MarkChanged(swap);
    // The stored swap now holds the accepted terms.
    if (stored)
        ForgetAcceptedOrder(order.id);
}

// Maker's side. A request for a swap that is already listed or stored is confirmed at once and
// changes nothing. A request for an unknown order, or from someone other than its taker, is
// dropped without an answer. Past those checks a swap is made in every case, even when the answer
// is a decline.
void SwapProcessor::OnSwapRequestMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps)
{
    const std::string& orderId = received.message.swap_request().order_id();
    const std::string& messageId = received.message.message_id();
    if (SwapEntry* entry = FindSwap(orderId, swaps)) {
        std::lock_guard<std::mutex> swapLock(*entry->second.first);
        if (IsFromCounterpart(entry->second.second, received))
            SendMessageConfirm(true, messageId, settings, entry->second.second);
        return;
    }
    // A swap that has left the list is never made again: the request is only confirmed.
    if (const std::optional<Swap> stored = FindStoredSwap(orderId)) {
        if (IsFromCounterpart(*stored, received))
            SendMessageConfirm(true, messageId, settings, *stored);
        return;
    }
    if (!received.order) {
        KLOG(kSwapHandshakeLog, kalvren::log::warning) << "Dropped a swap request for an order not in the book: " << orderId;
        return;
    }
    const orderservice::order::Order& order = *received.order;
    // A swap is made only for an order we placed, by the taker that accepted it.
    if (order.maker.id != m_ownIdentity || !order.taker || order.taker->network_identity.id != received.source) {
        KLOG(kSwapHandshakeLog, kalvren::log::warning)
            << "Dropped a swap request from " << received.source << " for order " << orderId << ", not theirs to start";
        return;
    }

    // The maker funds beta and redeems alpha. Lookups stop at the first that fails.
    QString error;
    // One secret, one swap: with the same hash and terms the alpha HTLCs of two swaps would be one
    // contract, and one funding of it would pay for both.
    if (SecretHashInUse(received.message.swap_request().secret_hash(), swaps))
        error = QString::fromLatin1(Swap::kInvalidTermsReason);
    Swap::OwnIdentities identities;
    // Does nothing once error is set, be it by an earlier lookup or by the secret hash check, so
    // error keeps the first reason and that is the one the taker is told. The address argument has
    // been looked up by then; only its use is skipped.
    const auto lookUp = [&error](const std::optional<std::string>& address, std::string& into, const char* failure) {
        if (!error.isEmpty())
            return;
        if (address) {
            into = *address;
            return;
        }
        error = QString::fromLatin1(failure);
        KLOG(kSwapHandshakeLog, kalvren::log::error) << failure;
    };
    lookUp(WalletAddressFor(order.beta_asset.name), identities.wallet_refund,
        "Failed to get refund wallet address for beta asset name");
    lookUp(WalletAddressFor(order.alpha_asset.name), identities.wallet_redeem,
        "Failed to get redeem wallet address for alpha asset name");
    lookUp(HtlcAddressFor(order.beta_asset.name), identities.htlc_refund,
        "Failed to get refund htlc address for beta asset name");
    lookUp(HtlcAddressFor(order.alpha_asset.name), identities.htlc_redeem,
        "Failed to get redeem htlc address for alpha asset name");

    // Called even when error is set, with the identities after the failure not filled in, because
    // the decline needs a swap to carry it.
    std::optional<Swap> created = Swap::Create(order, identities, Swap::Role::Maker);
    if (!created) {
        // Still a swap of ours, so that the decline is kept until the taker confirms it.
        created.emplace();
        // Copying the order part gives the swap its id, maker and taker. AppendSwap lists it under
        // that id, and PeerIdentity needs the taker to address the decline.
        static_cast<orderservice::order::Order&>(*created) = order;
        created->role = Swap::Role::Maker;
        if (error.isEmpty())
            error = QString::fromLatin1(Swap::kUnsupportedAssetReason);
    }
    Swap& swap = AppendSwap(std::move(*created), swaps);
    std::lock_guard<std::mutex> swapLock(*swaps.back().second.first);
    if (error.isEmpty()) {
        // Relies on the order of the Swap::State values: a swap already beyond Starting keeps its
        // state. The same guard stands before ReadyForDeploy below, so neither assignment moves a
        // swap back.
        if (swap.state <= Swap::State::Starting)
            swap.state = Swap::State::Starting;
        // Agreed queues the accept before the state moves on. Refused sends its decline right
        // here, with a reason of its own. Invalid only sets error and leaves the decline to the
        // block below.
        switch (swap.SwapRequestReceived(received.message.swap_request(), ContractBuilder())) {
        case Swap::HandshakeOutcome::Agreed:
            SendSwapAccept(settings, swap, false);
            if (swap.state <= Swap::State::ReadyForDeploy)
                swap.state = Swap::State::ReadyForDeploy;
            break;
        case Swap::HandshakeOutcome::Refused:
            SendSwapDecline(QString::fromLatin1(Swap::kRequestFailedReason), settings, swap, false);
            break;
        case Swap::HandshakeOutcome::Invalid:
            error = QString::fromLatin1(Swap::kInvalidTermsReason);
            break;
        }
    }
    // Shared end for a hash in use, a missing address, an unsupported asset and invalid terms: the
    // same text goes to the taker and into the swap's log.
    if (!error.isEmpty()) {
        SendSwapDecline(error, settings, swap, false);
        swap.AppendLog(peertopeer::SwapLog(peertopeer::SwapLog::Problem, error, {}, common::Clock::Now()));
        swap.error_state = true;
    }
    CloseHandling(swap, messageId, settings);
}

// True means the request must be declined: the hash belongs to a listed or stored swap, or the
// stored ones could not be read. Case is ignored, so ab12 and AB12 are the same hash, and swaps
// with an empty hash never match. The request handler asks before it appends its own swap.
bool SwapProcessor::SecretHashInUse(const std::string& secretHash, Swaps& swaps) const
{
    const auto uses = [&secretHash](const Swap& swap) {
        return !swap.communication.secret_hash.empty()
            && utils::SameTextIgnoringCase(swap.communication.secret_hash, secretHash);
    };
    for (SwapEntry& entry : swaps) {
        // A swap whose step is under way is not waited for: its hash was noted as the step began.
        const auto stepping = m_stepping.find(entry.first);
        // Declared outside the if so that the lock lasts as long as hash refers into the swap. For
        // a swap being stepped it stays empty, and hash refers to the note in m_stepping instead.
        std::unique_lock<std::mutex> swapLock;
        if (stepping == m_stepping.end())
            swapLock = std::unique_lock<std::mutex>(*entry.second.first);
        const std::string& hash
            = stepping == m_stepping.end() ? entry.second.second.communication.secret_hash : stepping->second.secret_hash;
        if (!hash.empty() && utils::SameTextIgnoringCase(hash, secretHash)) {
            KLOG(kSwapHandshakeLog, kalvren::log::warning) << "A swap request names the secret hash of swap " << entry.first;
            return true;
        }
    }
    // Nothing stored leaves the list empty.
    std::optional<std::vector<Swap>> stored;
    if (!core::database::KalvrenDatabase().GetAllSwaps(stored, m_ownIdentity)) {
        // Unknown is never "unused".
        KLOG(kSwapHandshakeLog, kalvren::log::error) << "The stored swaps could not be read to check a swap request's secret hash";
        return true;
    }
    // Covers swaps that have left the list but whose hash is still taken. Nothing stored becomes
    // an empty vector and ends in false.
    for (const Swap& swap : stored.value_or(std::vector<Swap>())) {
        if (uses(swap)) {
            KLOG(kSwapHandshakeLog, kalvren::log::warning) << "A swap request names the secret hash of stored swap " << swap.id;
            return true;
        }
    }
    return false;
}

// The handler runs with the swap's mutex held, so it must not lock that mutex again. It is not
// called at all when no swap is found or the sender is not the counterpart.
void SwapProcessor::HandleForSwap(const std::string& orderId, const ReceivedMessage& received,
    const SwapSettings& settings, Swaps& swaps, const std::function<void(Swap&)>& handle)
{
    SwapEntry* entry = FindListedSwap(orderId, received, settings, swaps);
    if (entry == nullptr)
        return;
    std::lock_guard<std::mutex> swapLock(*entry->second.first);
    if (IsFromCounterpart(entry->second.second, received)) {
        handle(entry->second.second);
        // A peer that has just spoken can be reached, so a message waiting for it is made due.
        // Done after the handler, so that a message it put into an empty queue is fresh and is not
        // sent twice in a row.
        ResendToSpeakingPeer(entry->second.second);
    }
}

// Only a taker takes an accept; a maker returns before CloseHandling, so the message stays
// unconfirmed. A swap in error or past ReadyForDeploy skips the terms and just confirms.
void SwapProcessor::OnSwapAcceptedMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps)
{
    HandleForSwap(received.message.swap_accept().order_id(), received, settings, swaps, [&](Swap& swap) {
        if (swap.role != Swap::Role::Taker)
            return;
        if (!swap.error_state && swap.state <= Swap::State::ReadyForDeploy) {
            // An invalid accept, or one that came again, changes nothing; it is still confirmed.
            switch (swap.SwapAcceptReceived(received.message.swap_accept(), ContractBuilder())) {
            case Swap::HandshakeOutcome::Agreed:
                swap.state = Swap::State::ReadyForDeploy;
                m_stepAtOnce.insert(swap.id);
                break;
            case Swap::HandshakeOutcome::Refused:
                SendSwapDecline(QString::fromLatin1(Swap::kAcceptFailedReason), settings, swap, false);
                break;
            case Swap::HandshakeOutcome::Invalid:
                break;
            }
        }
        CloseHandling(swap, received.message.message_id(), settings);
    });
}

// Works for either role. A swap already in error keeps its first failure, yet the decline is still
// confirmed so that the peer can stop resending it.
void SwapProcessor::OnSwapDeclinedMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps)
{
    HandleForSwap(received.message.swap_decline().order_id(), received, settings, swaps, [&](Swap& swap) {
        if (!swap.error_state)
            swap.SwapDeclineReceived(received.message.swap_decline());
        CloseHandling(swap, received.message.message_id(), settings);
    });
}

// The data is read into a separate swap that holds only what the peer claims; its id finds our own
// swap. Data that cannot be read this way is dropped unconfirmed.
void SwapProcessor::OnSwapDataMessage(const ReceivedMessage& received, const SwapSettings& settings, Swaps& swaps)
{
    const std::optional<Swap> view = Swap::GetSwapFromSwapData(received.message.swap_data());
    if (!view)
        return;
    HandleForSwap(
        view->id, received, settings, swaps, [&](Swap& swap) { ApplySwapData(received, *view, settings, swap); });
}

// Runs under the swap's mutex, taken by HandleForSwap. The order matters: the report is applied
// first, then the finish is tested on the new state, then the swap is marked and the confirmation
// noted, and last come the next step and the reply.
void SwapProcessor::ApplySwapData(
    const ReceivedMessage& received, const Swap& view, const SwapSettings& settings, Swap& swap)
{
    const peertopeer::protocol::SwapData& data = received.message.swap_data();
    // Copies, because SwapDataReceived changes the states in place. Comparing them afterwards
    // shows whether a report that was not Applied still brought a transaction worth storing.
    const peertopeer::BlockchainState alphaBefore = swap.alpha_blockchain_state;
    const peertopeer::BlockchainState betaBefore = swap.beta_blockchain_state;
    const Swap::SwapDataOutcome outcome = swap.SwapDataReceived(data.action(), data.success(), view);
    // A report that fails the checks is not confirmed: nothing of it was taken.
    if (outcome == Swap::SwapDataOutcome::Refused)
        return;
    // The test for an already finished swap keeps the notification from going out again when
    // further reports arrive.
    if (!swap.error_state && swap.IsSwappedState() && !swap.IsFinishedState()) {
        swap.SetFinishedState();
        emit SendSwapNotification(swap);
    }
    // What the report brought is stored at the end of the pass, and only then confirmed: a
    // crash before the store has the peer send it again. A repeat changes at most the
    // transactions it names.
    if (outcome == Swap::SwapDataOutcome::Applied || !(swap.alpha_blockchain_state == alphaBefore)
        || !(swap.beta_blockchain_state == betaBefore))
        MarkChanged(swap);
    ConfirmAfterStore(swap, received.message.message_id(), settings);
    // Taken once per action of the peer: a report coming again makes no extra step.
    if (outcome == Swap::SwapDataOutcome::Applied)
        m_stepAtOnce.insert(swap.id);
    // The taker has verified our funding: it may redeem. Said once, not for every resend.
    if (outcome == Swap::SwapDataOutcome::Applied && swap.role == Swap::Role::Maker
        && data.action() == peertopeer::protocol::fund_verify_action && data.success()) {
        // If this message is lost it stays in the send queue. A repeated fund_verify is then not
        // Applied and does not queue a second one, but ResendToSpeakingPeer makes the waiting one
        // due once it is at the head.
        SendSwapDataMessage(peertopeer::protocol::allow_redeem_action, true, settings, swap, false);
    }
}

} // namespace kalvren::swapprocessor
