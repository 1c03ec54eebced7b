#pragma once

#include "swapprocessor/SwapSteps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kalvren::peertopeer {
class Swap;
}

namespace kalvren::swapprocessor {

// The steps of a swap on one of its sides, in the order a pass offers them. A worker is never
// given DeployVerify or RefundVerify: no chain kind has work for them.
enum class ChainStep {
    Deploy,
    DeployConfirm,
    DeployVerify,
    Fund,
    FundConfirm,
    FundVerify,
    Redeem,
    RedeemConfirm,
    RedeemScan,
    RedeemVerify,
    Refund,
    RefundConfirm,
    RefundVerify,
};

// The step's name as logs write it: "Deploy", "FundVerify", ….
inline const char* ChainStepName(ChainStep step)
{
    switch (step) {
    case ChainStep::Deploy: return "Deploy";
    case ChainStep::DeployConfirm: return "DeployConfirm";
    case ChainStep::DeployVerify: return "DeployVerify";
    case ChainStep::Fund: return "Fund";
    case ChainStep::FundConfirm: return "FundConfirm";
    case ChainStep::FundVerify: return "FundVerify";
    case ChainStep::Redeem: return "Redeem";
    case ChainStep::RedeemConfirm: return "RedeemConfirm";
    case ChainStep::RedeemScan: return "RedeemScan";
    case ChainStep::RedeemVerify: return "RedeemVerify";
    case ChainStep::Refund: return "Refund";
    case ChainStep::RefundConfirm: return "RefundConfirm";
    case ChainStep::RefundVerify: return "RefundVerify";
    }
    return "?";
}

enum class SwapSide { Alpha, Beta };

// One call of a worker: the swap, the side the step works on, and how it may act.
struct ChainStepCall {
    peertopeer::Swap& swap;
    SwapSide side;
    // False on the error path.
    bool allow_send;
    // Reports a finished step to the peer (nothing is sent when sending is not allowed).
    const SwapDataReport& report;
    // The redeem scan runs now even if the side was scanned a moment ago: a failed swap whose
    // funds are locked must learn the secret as soon as it shows.
    bool scan_now = false;
};

// Does the chain work of one chain kind (Bitcoin-like, Ether-like or ERC20-like) for the step
// driver. Each step reads the swap's members of the call's side, records its transactions with
// the swap's step bookkeeping and sets the state of its result. Runs on the thread of the swap's
// step with the swap locked, beside other swaps' steps; may block on the network and may throw.
class ChainWorker {
public:
    virtual ~ChainWorker() = default;

    virtual void Run(ChainStep step, const ChainStepCall& call) = 0;
    // A funding of the call's side that this party signed and noted before its broadcast, as
    // the side's "fund" notes keep it ("hash", "raw" and the chain kind's own members), and that
    // the side does not hold: a broadcast whose answer was lost may reach the chain at any time.
    // Its confirmations once it is mined, and the side's HTLC location then names it. 0 while it
    // may still be mined: one the chain does not know is broadcast again, after a store of the
    // swap. Nothing only once it can never be mined (an input or its nonce taken by another
    // transaction, or mined and reverted), or when the chain does not know it and the note holds
    // no signed transaction to send. Throws when it cannot ask the chain or the broadcast got no
    // clear answer (no account of the side's currency, no answer): unknown is never "never".
    virtual std::optional<std::int64_t> ResendFunding(const ChainStepCall& call, const nlohmann::json& note) = 0;
    // Whether the peer's funding of the call's side, which this party verified, is still on the
    // chain as it was verified: mined with at least the funding's minimum of confirmations, and
    // its HTLC still holding the agreed amount (Bitcoin: the HTLC output unspent; Ether: the
    // contract's balance; token: the contract's tokens). An HTLC spent or emptied by this
    // party's own noted redeem, which the chain knows, still holds: that redeem shows nothing
    // the chain does not. Asked right before every redeem that carries the secret. Throws when
    // the chain cannot be asked: unknown is never "there".
    virtual bool PeerFundingHolds(const ChainStepCall& call) = 0;
};

// The worker of each chain kind; a null worker leaves its kind's sides without chain work.
struct ChainWorkers {
    ChainWorker* bitcoin_like = nullptr;
    ChainWorker* ether_like = nullptr;
    ChainWorker* erc20_like = nullptr;
};

} // namespace kalvren::swapprocessor
