#include "swaps/Swap.h"

#include "common/Clock.h"
#include "common/Log.h"
#include "swaps/PeerTextForms.h"
#include "swaps/SwapEntries.h"

#include <QObject>

#include <algorithm>
#include <exception>

namespace kalvren::peertopeer {
namespace {

// The most two clocks may differ.
constexpr std::int64_t kClockToleranceSecs = 300;
// A decline's reason goes into the step log: the peer may not fill it without bound.
constexpr int kMaxReasonChars = 200;

// Terms once agreed may have funded an HTLC: no later message changes them.
const char kAlreadyAgreed[] = "terms already agreed";

// Logs a message the swap does not take, for its `fault`; false when there is none.
bool IsRefused(const Swap& swap, const char* message, const char* fault)
{
    if (fault) {
        KLOG(log::Swaps, log::warning) << "swap " << swap.id << ": swap " << message << " refused: " << fault;
    }
    return fault != nullptr;
}

// The first fault of a peer's terms, or null when they may be used.
const char* RequestFault(const protocol::SwapRequest& request, ChainKind alpha, ChainKind beta)
{
    using namespace peerforms;
    if (!IsSecretHash(request.secret_hash()))
        return "secret hash is not 64 lower-case hex digits";
    if (!IsHtlcIdentity(request.alpha_htlc_refund_identity()) || !IsHtlcIdentity(request.beta_htlc_redeem_identity()))
        return "HTLC identity is not 40 lower-case hex digits";
    if (!IsWalletAddress(alpha, request.alpha_wallet_refund_identity())
        || !IsWalletAddress(beta, request.beta_wallet_redeem_identity()))
        return "wallet identity is no address of its chain";
    if (!IsLockTime(request.alpha_expiry()) || !IsLockTime(request.beta_expiry())
        || !IsLockTime(request.alpha_timelock_duration_secs()))
        return "expiry or duration out of range";
    const std::int64_t now = common::Clock::NowSecs();
    if (request.beta_expiry() - now < Swap::kMinimumLockSecs)
        return "beta expiry too close";
    if (request.beta_expiry() - now > Swap::kMaximumLockSecs)
        return "beta expiry too far ahead";
    if (request.alpha_expiry() - request.beta_expiry() < Swap::kMinimumExpiryGapSecs)
        return "alpha expiry not far enough after beta expiry";
    if (request.alpha_expiry() - now > Swap::kMaximumAlphaLockSecs)
        return "alpha expiry too far ahead";
    return nullptr;
}

const char* AcceptFault(const protocol::SwapAccept& accept, ChainKind alpha, ChainKind beta)
{
    using namespace peerforms;
    if (!IsHtlcIdentity(accept.alpha_htlc_redeem_identity()) || !IsHtlcIdentity(accept.beta_htlc_refund_identity()))
        return "HTLC identity is not 40 lower-case hex digits";
    if (!IsWalletAddress(alpha, accept.alpha_wallet_redeem_identity())
        || !IsWalletAddress(beta, accept.beta_wallet_refund_identity()))
        return "wallet identity is no address of its chain";
    if (!IsLockTime(accept.beta_timelock_duration_secs()))
        return "duration out of range";
    return nullptr;
}

// Both handlers: with the peer's terms copied in, derive the HTLC data, check the peer's clock
// and build the contracts; anything short of that fails the swap with `failureText`.
Swap::HandshakeOutcome CompleteHandshake(Swap& swap, std::int64_t peerClock, const Swap::HtlcContractBuilder& buildContract,
    const char* failureText, bool logRefundTimes)
{
    bool agreed = false;
    try {
        swap.GenerateHtlcData();
        agreed = peerClock >= 0 && swap.CheckParticipantUtcTime(static_cast<std::uint64_t>(peerClock))
            && swap.GenerateContracts(buildContract);
    } catch (const std::exception& e) {
        KLOG(log::Swaps, log::warning) << "swap " << swap.id << ": no HTLC from the agreed terms: " << e.what();
    }
    if (!agreed) {
        swap.AppendLog(EntryNow(SwapLog::Problem, QObject::tr(failureText)));
        swap.error_state = true;
        return Swap::HandshakeOutcome::Refused;
    }
    if (logRefundTimes)
        AppendRefundTimes(swap);
    swap.AppendLog(EntryNow(SwapLog::Progress, QObject::tr("UTC time check passed")));
    return Swap::HandshakeOutcome::Agreed;
}

} // namespace

protocol::SwapRequest Swap::CreateSwapRequest() const
{
    const auto& terms = communication;
    protocol::SwapRequest request;
    request.set_order_id(id);
    request.set_alpha_expiry(terms.alpha_expiry);
    request.set_alpha_utc_time_secs(terms.alpha_utc_time_secs);
    request.set_alpha_timelock_duration_secs(terms.alpha_timelock_duration_secs);
    request.set_beta_expiry(terms.beta_expiry);
    request.set_alpha_wallet_refund_identity(terms.alpha_wallet_refund_identity);
    request.set_alpha_htlc_refund_identity(terms.alpha_htlc_refund_identity);
    request.set_beta_wallet_redeem_identity(terms.beta_wallet_redeem_identity);
    request.set_beta_htlc_redeem_identity(terms.beta_htlc_redeem_identity);
    request.set_secret_hash(terms.secret_hash);
    return request;
}

protocol::SwapAccept Swap::CreateSwapAccept() const
{
    const auto& terms = communication;
    protocol::SwapAccept accept;
    accept.set_order_id(id);
    accept.set_alpha_wallet_redeem_identity(terms.alpha_wallet_redeem_identity);
    accept.set_alpha_htlc_redeem_identity(terms.alpha_htlc_redeem_identity);
    accept.set_beta_wallet_refund_identity(terms.beta_wallet_refund_identity);
    accept.set_beta_htlc_refund_identity(terms.beta_htlc_refund_identity);
    accept.set_beta_timelock_duration_secs(terms.beta_timelock_duration_secs);
    accept.set_beta_utc_time_secs(terms.beta_utc_time_secs);
    return accept;
}

protocol::SwapDecline Swap::CreateSwapDecline(const QString& reason) const
{
    protocol::SwapDecline decline;
    decline.set_order_id(id);
    decline.set_reason(reason.toStdString());
    return decline;
}

bool Swap::CheckParticipantUtcTime(std::uint64_t peerSecs) const
{
    // Unsigned on both sides, so a reading beyond any signed time cannot wrap into a near one.
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, common::Clock::NowSecs()));
    const std::uint64_t difference = peerSecs > now ? peerSecs - now : now - peerSecs;
    return difference <= static_cast<std::uint64_t>(kClockToleranceSecs);
}

Swap::HandshakeOutcome Swap::SwapRequestReceived(const protocol::SwapRequest& request, const HtlcContractBuilder& buildContract)
{
    if (IsRefused(*this, "request",
            communication.Valid() ? kAlreadyAgreed
                                  : RequestFault(request, GetChainKind(trading_pair.first), GetChainKind(trading_pair.second))))
        return HandshakeOutcome::Invalid;
    auto& terms = communication;
    terms.alpha_wallet_refund_identity = request.alpha_wallet_refund_identity();
    terms.alpha_htlc_refund_identity = request.alpha_htlc_refund_identity();
    terms.beta_wallet_redeem_identity = request.beta_wallet_redeem_identity();
    terms.beta_htlc_redeem_identity = request.beta_htlc_redeem_identity();
    terms.secret_hash = request.secret_hash();
    terms.alpha_expiry = request.alpha_expiry();
    terms.alpha_timelock_duration_secs = request.alpha_timelock_duration_secs();
    terms.alpha_utc_time_secs = request.alpha_utc_time_secs();
    terms.beta_expiry = request.beta_expiry();
    return CompleteHandshake(*this, request.alpha_utc_time_secs(), buildContract, kRequestFailedReason, true);
}

Swap::HandshakeOutcome Swap::SwapAcceptReceived(const protocol::SwapAccept& accept, const HtlcContractBuilder& buildContract)
{
    if (IsRefused(*this, "accept",
            communication.Valid() ? kAlreadyAgreed
                                  : AcceptFault(accept, GetChainKind(trading_pair.first), GetChainKind(trading_pair.second))))
        return HandshakeOutcome::Invalid;
    auto& terms = communication;
    terms.alpha_wallet_redeem_identity = accept.alpha_wallet_redeem_identity();
    terms.alpha_htlc_redeem_identity = accept.alpha_htlc_redeem_identity();
    terms.beta_wallet_refund_identity = accept.beta_wallet_refund_identity();
    terms.beta_htlc_refund_identity = accept.beta_htlc_refund_identity();
    terms.beta_timelock_duration_secs = accept.beta_timelock_duration_secs();
    terms.beta_utc_time_secs = accept.beta_utc_time_secs();
    return CompleteHandshake(*this, accept.beta_utc_time_secs(), buildContract, kAcceptFailedReason, false);
}

void Swap::SwapDeclineReceived(const protocol::SwapDecline& decline)
{
    const QString reason = QString::fromStdString(decline.reason()).left(kMaxReasonChars);
    AppendLog(EntryNow(SwapLog::Problem, QObject::tr(reason.toUtf8().constData())));
    error_state = true;
}

} // namespace kalvren::peertopeer
