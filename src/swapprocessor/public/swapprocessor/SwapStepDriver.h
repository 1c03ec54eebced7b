#pragma once

#include "swapprocessor/ChainWorker.h"
#include "swapprocessor/SwapSteps.h"

#include "swaps/ChainKind.h"
#include "swaps/Swap.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kalvren::swapprocessor {

// Moves one swap forward by one pass of the processor, handing the chain work of each step to
// the worker of the chain kind of the side the step works on.
//
// The own side is the HTLC this party funds and may refund (alpha for the taker, beta for the
// maker), the other side the peer's HTLC, which this party verifies and redeems.
//
// Passes of different swaps may run at the same time, each on a thread of its own.
class SwapStepDriver : public SwapSteps {
public:
    // Durations below this fail a swap.
    static constexpr std::int64_t kMinimumTimelockSecs = 300;

    explicit SwapStepDriver(ChainWorkers workers);

    // The time-lock check, then every step whose gate opens, in order, each gate asked after
    // the steps before it ran; a step whose gate a later step opened runs in the same pass,
    // except the redeem, and none runs twice in a pass. Stops once the swap has failed. The
    // redeem scan waits out its interval only after a scan this driver made while the scan's
    // gate stayed open: a scan the record holds from an earlier run of the program, or from
    // before the gate last closed, does not hold back the first look.
    void ProcessSwapNormal(bool allowSend, peertopeer::Swap& swap, const SwapDataReport& report) override;
    // A failed swap: confirms what is under way, redeems the peer's verified HTLC once the
    // peer's redeem of ours was seen on the chain, refunds a confirmed own funding after its
    // expiry otherwise, and closes the swap in "Error" only once nothing of ours can still be
    // gained or lost on the chains. Decides on this party's own chain lookups only.
    void ProcessSwapError(bool allowSend, peertopeer::Swap& swap, const SwapDataReport& report) override;

    // Fails a swap whose agreed durations are below kMinimumTimelockSecs, or whose first expiry
    // came before a side was deployed and funded: a red entry, the error flag and a failed
    // time-lock report. Changes nothing else.
    static void ProcessSwapTimelock(peertopeer::Swap& swap, const SwapDataReport& report);

    // How the steps of one pass may act.
    struct Pass {
        bool allow_send;
        const SwapDataReport& report;
        // The redeem scan runs even if the side was scanned a moment ago.
        bool scan_now;
    };

    // Runs one step on its side, without asking its gate: the deploy marker on a Bitcoin-like
    // or Ether-like own side, otherwise the state the step starts in and its chain kind's worker.
    // A side of no chain kind, or of a kind without a worker, gets nothing. A redeem runs only
    // for a peer's HTLC this party verified, and on the taker only while more than the redeem
    // margin is left before it expires (or once the peer's redeem of ours was seen). A funding
    // runs only while the swap can still complete, i.e. while the taker could still redeem beta
    // (before the alpha expiry, more than the redeem margin before the beta expiry); later the
    // swap fails instead (one entry, a failed funding report, state "FundFailed") and is left to
    // its error path, which sends again a funding noted before but signs no new one. A worker's
    // exception is logged with the swap and step and goes no further. Right before a redeem the
    // worker of the side's chain kind checks that the peer's funding is still on the chain;
    // when it is gone its verification is withdrawn and nothing is sent, and when the check
    // fails nothing is sent this pass. A funding verify that verified a funding another swap
    // was verified with first (within this driver's life) fails the swap instead.
    void RunStep(ChainStep step, peertopeer::Swap& swap, const Pass& pass);

private:
    // What became of the fundings recorded for the own side when the side has none.
    enum class RecordedFunding { None, Pending, Recovered };

    ChainWorker* WorkerOf(peertopeer::ChainKind kind) const;
    // The fundings noted for the own side (those moved aside too), each sent again when the
    // chain does not know it: one the chain confirmed after the side gave it up, or whose
    // broadcast answer was lost, becomes the side's funding; one that may still be mined, or
    // whose lookup fails, keeps the swap pending. None only once each can never be mined.
    RecordedFunding RecoverFunding(peertopeer::Swap& swap, const Pass& pass);
    // The peer's reported redeem of our HTLC is checked on the chain, and a maker without the
    // secret scans our HTLC for that redeem.
    void LearnWhatThePeerDid(peertopeer::Swap& swap, const Pass& pass);

    // Whether the peer's verified funding of the call's side is still on the chain; when the
    // chain says it is not, the verification is withdrawn. False too when it cannot be asked.
    bool PeerFundingHolds(const ChainStepCall& call);
    // Holds the call's side's newly verified funding for its swap; one that verified another
    // swap first is refused as a wrong funding.
    void ClaimFunding(const ChainStepCall& call);
    // Claims the peer's funding the swap verified before this run, at each of its passes, so
    // that the rule above outlives a restart.
    void ClaimVerifiedFunding(peertopeer::Swap& swap, const Pass& pass);
    // The normal path's steps of one pass, without the bookkeeping of the scans.
    void RunOpenSteps(bool allowSend, peertopeer::Swap& swap, const SwapDataReport& report);
    // The pass a redeem scan of the swap runs with: at once when this driver has not scanned it
    // since its gate opened and the record holds an older scan.
    Pass ScanPass(const peertopeer::Swap& swap, const Pass& pass);

    ChainWorkers m_workers;
    // The peer fundings verified so far, by currency and place on the chain: the swap each
    // verified.
    std::map<std::string, std::string> m_fundings;
    // The swaps whose scan gate this driver has seen open, and has stayed open since, with the
    // scan time their record held when it first looked: until a scan of its own is recorded, the
    // record's time is an earlier one's.
    std::map<std::string, std::int64_t> m_scanning;
    // Guards both above.
    std::mutex m_mutex;
};

} // namespace kalvren::swapprocessor
