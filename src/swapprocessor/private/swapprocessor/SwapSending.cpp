/*
 * Sends swap messages to the peer and repeats them until they are confirmed. SendQueued gives a
 * message its id, keeps a copy in the swap's send_queue and emits it; ProcessSendMessages later
 * drops the head once its confirmation is found in m_messageConfirms, or sends it again when it is
 * overdue. Confirmations of the peer's messages bypass the queue. The caller holds the swap's
 * mutex, and m_messageConfirmsMutex is taken inside it, so code holding the latter must not lock a
 * swap.
 */
#include "swapprocessor/SwapProcessor.h"

#include "common/Clock.h"
#include "common/Log.h"
#include "orderservice/OrderServiceClient.h"
#include "utils/Utils.h"

#include <QUuid>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace kalvren::swapprocessor {

namespace {

constexpr auto kSwapSendingLog = kalvren::log::Swaps;

using peertopeer::protocol::GenericP2pMessage;

// A new envelope id: a random uuid in braced text form.
std::string NewMessageId()
{
    return QUuid::createUuid().toString().toStdString();
}

} // namespace

// The peer is the other side: the maker for a taker's swap, the taker for a maker's swap. Nullopt
// means a maker's swap whose order has no taker. Senders are checked against the same identity
// that messages are sent to.
std::optional<std::string> SwapProcessor::PeerIdentity(const peertopeer::Swap& swap)
{
    if (swap.role == peertopeer::Swap::Role::Taker)
        return swap.maker.network_identity.id;
    if (swap.taker)
        return swap.taker->network_identity.id;
    return std::nullopt;
}

// With allow_send off the message is not queued either, so it is dropped and not put off.
// maybeSkipped marks a message that a finished swap need not deliver. Throws when the swap has no
// peer.
void SwapProcessor::SendQueued(
    GenericP2pMessage message, const SwapSettings& settings, peertopeer::Swap& swap, bool maybeSkipped)
{
    if (!settings.allow_send)
        return;
    const std::optional<std::string> peer = PeerIdentity(swap);
    if (!peer)
        throw std::runtime_error("the swap " + swap.id + " has no peer to send to");
    // Set before the message is copied into the queue entry, so that the queued and the emitted
    // message share the id that the peer's confirmation will name.
    message.set_message_id(NewMessageId());
    peertopeer::protocol::MessageQueue entry;
    entry.set_maybe_skipped(maybeSkipped);
    entry.set_timestamp(common::Clock::NowSecs());
    entry.set_dest_address(*peer);
    *entry.mutable_message_data() = message;
    swap.send_queue.Enqueue(entry);
    // Goes out at once even when older messages wait ahead of it; after that it is resent only
    // when it has become the head.
    emit PeerTwoPeerSend(QString::fromStdString(*peer), message);
}

// The message type and the payload field are set separately and must name the same kind of
// message, here and in the three senders below.
void SwapProcessor::SendSwapRequest(const SwapSettings& settings, peertopeer::Swap& swap, bool maybeSkipped)
{
    GenericP2pMessage message;
    message.set_message_type(peertopeer::protocol::swap_request);
    *message.mutable_swap_request() = swap.CreateSwapRequest();
    SendQueued(std::move(message), settings, swap, maybeSkipped);
}

void SwapProcessor::SendSwapAccept(const SwapSettings& settings, peertopeer::Swap& swap, bool maybeSkipped)
{
    GenericP2pMessage message;
    message.set_message_type(peertopeer::protocol::swap_accept);
    *message.mutable_swap_accept() = swap.CreateSwapAccept();
    SendQueued(std::move(message), settings, swap, maybeSkipped);
}

void SwapProcessor::SendSwapDecline(
    const QString& reason, const SwapSettings& settings, peertopeer::Swap& swap, bool maybeSkipped)
{
    GenericP2pMessage message;
    message.set_message_type(peertopeer::protocol::swap_decline);
    *message.mutable_swap_decline() = swap.CreateSwapDecline(reason);
    SendQueued(std::move(message), settings, swap, maybeSkipped);
}

void SwapProcessor::SendSwapDataMessage(peertopeer::protocol::SwapDataActionType action, bool success,
    const SwapSettings& settings, peertopeer::Swap& swap, bool maybeSkipped)
{
    GenericP2pMessage message;
    message.set_message_type(peertopeer::protocol::swap_data);
    *message.mutable_swap_data() = swap.CreateSwapData(action, success);
    SendQueued(std::move(message), settings, swap, maybeSkipped);
}

// Neither queued nor repeated: if a confirmation is lost, the peer's message comes again and is
// confirmed anew. The envelope gets an id of its own, while messageId names the message being
// confirmed. Without a peer it returns quietly, where SendQueued throws.
void SwapProcessor::SendMessageConfirm(
    bool confirmed, const std::string& messageId, const SwapSettings& settings, const peertopeer::Swap& swap)
{
    if (!settings.allow_send)
        return;
    const std::optional<std::string> peer = PeerIdentity(swap);
    if (!peer)
        return;
    GenericP2pMessage message;
    message.set_message_id(NewMessageId());
    message.set_message_type(peertopeer::protocol::message_confirm);
    message.mutable_message_confirm()->set_confirmed(confirmed);
    message.mutable_message_confirm()->set_message_id(messageId);
    emit PeerTwoPeerSend(QString::fromStdString(*peer), message);
}

void SwapProcessor::OnPeerTwoPeerSend(const QString& destination, const GenericP2pMessage& message) const
{
    m_client->SendTo(destination, message);
}

// The event name joins role and state in lower case: a taker's swap whose state string is Abc is
// announced as taker-abc.
void SwapProcessor::OnSendSwapNotification(const peertopeer::Swap& swap) const
{
    const std::string prefix = swap.role == peertopeer::Swap::Role::Taker ? "taker-" : "maker-";
    m_client->SwapNotification(swap, prefix + utils::StdStringToLower(swap.GetStateString()));
}

void SwapProcessor::ProcessSendMessages(const SwapSettings& settings, Swaps& swaps)
{
    for (SwapEntry& entry : swaps) {
        // A busy swap is passed over, not waited for. Its m_askAgain note is erased only under the
        // lock, so it is still there for the next call.
        std::unique_lock<std::mutex> swapLock(*entry.second.first, std::try_to_lock);
        if (!swapLock.owns_lock())
            continue;
        // The erase both tests and clears the note, so each note leads to one question at most.
        if (m_askAgain.erase(entry.first) == 1)
            AskAgainOnReturn(settings, entry.second.second);
        ProcessSendMessagesOf(settings, entry.second.second);
    }
}

// Sends nothing itself: it sets back the time of the head so that the next ProcessSendMessagesOf
// finds it due. A head sent within the last few seconds is left alone, as its answer may be on the
// way.
void SwapProcessor::ResendToSpeakingPeer(peertopeer::Swap& swap) const
{
    // Longer than a round trip over a slow relay, far shorter than the resend interval.
    constexpr std::int64_t kAnsweredMomentsAgoSecs = 5;
    peertopeer::SwapMessageQueue& queue = swap.send_queue;
    const std::int64_t now = common::Clock::NowSecs();
    if (queue.IsEmpty() || now - queue.Head().timestamp() < kAnsweredMomentsAgoSecs)
        return;
    // Were resend_secs 60 and now 1000, a head stamped 980 would be stamped 940 and be due, since
    // 1000 - 940 reaches 60. One stamped 997 never gets here.
    queue.HeadMutable().set_timestamp(now - m_timing.resend_secs);
}

// Repeats our own last report to prompt the peer for what the swap is waiting for. The messages
// are marked as maybe skipped, so a swap that finishes meanwhile can drop them.
void SwapProcessor::AskAgainOnReturn(const SwapSettings& settings, peertopeer::Swap& swap)
{
    using Awaited = peertopeer::Swap::PeerAwaited;
    // A step of this pass has told the peer something already.
    if (!swap.send_queue.IsEmpty())
        return;
    // The taker funds alpha and the maker beta, so this is the funding made by our side.
    const bool taker = swap.role == peertopeer::Swap::Role::Taker;
    const peertopeer::StepProgress& ownFund
        = taker ? swap.alpha_blockchain_state.fund : swap.beta_blockchain_state.fund;
    switch (swap.AwaitedFromPeer()) {
    case Awaited::RedeemAllowed:
        // The maker allows the redeem in answer to this check of its funding.
        SendSwapDataMessage(peertopeer::protocol::fund_verify_action, true, settings, swap, true);
        break;
    case Awaited::Funding:
    case Awaited::FundingCheck:
        // An empty tx means that there is no funding of ours to report, so nothing is asked.
        if (!ownFund.tx.empty())
            SendSwapDataMessage(peertopeer::protocol::fund_exec_action, true, settings, swap, true);
        break;
    case Awaited::Redeem:
    case Awaited::Nothing:
        break;
    }
}

// Only the head is confirmed or resent, which keeps the messages in order. A confirmation for a
// later message waits in m_messageConfirms until that message is the head.
void SwapProcessor::ProcessSendMessagesOf(const SwapSettings& settings, peertopeer::Swap& swap)
{
    peertopeer::SwapMessageQueue& queue = swap.send_queue;
    if (queue.IsEmpty())
        return;
    bool changed = false;
    {
        // Held for this block only, so it is free again before anything is emitted.
        std::lock_guard<std::mutex> confirmsLock(m_messageConfirmsMutex);
        const auto confirm = m_messageConfirms.find(queue.Head().message_data().message_id());
        // Only the peer the message went to can confirm it.
        if (confirm != m_messageConfirms.end() && confirm->second.source == queue.Head().dest_address()) {
            // A confirmation that says false leaves the message queued. Its entry is erased all
            // the same, so that the message can be resent and answered again.
            if (confirm->second.confirmed) {
                queue.Dequeue();
                changed = true;
            }
            m_messageConfirms.erase(confirm);
        }
    }
    const std::int64_t now = common::Clock::NowSecs();
    if (swap.IsFinishedState() && !queue.IsEmpty()) {
        // A finished swap whose peer never answers stops sending in the end: some time after
        // its last expiry, or after its creation when it failed before the terms were agreed.
        const peertopeer::Communication& terms = swap.communication;
        // With expiries 5000 and 4000, creation times of 1000 and a bound of 600, resending ends
        // once now is past 5600. Were both expiries still 0, it would end past 1600.
        const std::int64_t lastExpiry = std::max({ terms.alpha_expiry, terms.beta_expiry, terms.alpha_utc_time_secs,
            terms.beta_utc_time_secs });
        // A queue holding only messages that may be skipped is cleared as soon as the swap is
        // finished; a single other message keeps the whole queue until the time is up.
        if (queue.IsAllMaybeSkipped() || now > lastExpiry + m_timing.resend_bound_secs) {
            if (!queue.IsAllMaybeSkipped()) {
                KLOG(kSwapSendingLog, kalvren::log::warning) << "Swap " << swap.id << " stops resending " << queue.Size()
                                                  << " unconfirmed messages: its peer did not answer in time";
            }
            queue.Clear();
            changed = true;
        }
    }
    // After a dequeue this looks at the next message, whose time is that of its own first sending,
    // so it can be resent in the same call.
    if (!queue.IsEmpty() && now - queue.Head().timestamp() >= m_timing.resend_secs) {
        peertopeer::protocol::MessageQueue& head = queue.HeadMutable();
        // Moved even when sending is off, so the message then waits another full interval.
        head.set_timestamp(now);
        if (settings.allow_send)
            emit PeerTwoPeerSend(QString::fromStdString(head.dest_address()), head.message_data());
        changed = true;
    }
    if (changed)
        MarkChanged(swap);
}

// Removes confirmations that no queued message waits for, such as a second one for a message
// already dequeued; otherwise they would pile up. The ids are gathered first under one swap's
// mutex at a time, and the map is locked only after those are released.
void SwapProcessor::PruneConfirms(Swaps& swaps)
{
    // Before the stored swaps are listed, their messages are not known yet.
    if (!m_loaded)
        return;
    std::unordered_set<std::string> waiting;
    for (SwapEntry& entry : swaps) {
        std::unique_lock<std::mutex> swapLock(*entry.second.first, std::try_to_lock);
        // A swap that is busy may be waiting for any of them: keep everything this time.
        if (!swapLock.owns_lock())
            return;
        // Takes the ids of the whole queue, not just the head, since a later message may be
        // confirmed first.
        for (const peertopeer::protocol::MessageQueue& queued : entry.second.second.send_queue.GetData().messages())
            waiting.insert(queued.message_data().message_id());
    }
    std::lock_guard<std::mutex> confirmsLock(m_messageConfirmsMutex);
    for (auto it = m_messageConfirms.begin(); it != m_messageConfirms.end();) {
        if (waiting.count(it->first) == 0)
            it = m_messageConfirms.erase(it);
        else
            ++it;
    }
}

} // namespace kalvren::swapprocessor
