#pragma once

#include "swapprocessor/ChainWorker.h"
#include "swapprocessor/SwapStepDriver.h"

#include "config/BlockchainSettings.h"
#include "swaps/Swap.h"
#include "swaps/SwapStep.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

// One party's swap against a hostile counterparty on a small simulated chain of both HTLCs:
// the real swap record and step driver, chain workers that play the chain, and a peer that sends
// any report at any time and does on the chain whatever the chain lets it do. After each event
// and the pass that follows it the promises of the swap to its owner are checked:
// - the secret leaves only in a redeem of the peer's HTLC as the terms fund it, which this party
//   verified, and (for the taker, whose secret it is) while more than the redeem margin is left
//   before that HTLC expires, unless the secret may be out already: a redeem of the taker's was
//   noted before, or the peer's redeem of our HTLC is on the chain or verified;
// - a mined funding of ours whose expiry passed is refunded, unless the peer redeemed it or this
//   party redeemed the peer's HTLC;
// - the swap finishes only once our funds are settled on the chain: never funded, or spent by a
//   mined refund or redeem, or this party's redeem of the peer's HTLC is mined; and no funding
//   of ours whose broadcast answer was lost can still reach the chain;
// - and the peer's HTLC, as the chain shows it, is in it at the funding's depth when the secret
//   leaves, even after a verified funding was taken back; one funding never holds the
//   verification of two swaps made on one secret;
// - once the secret is on a chain, the maker ends with alpha or its beta back: while the taker's
//   funding stands verifiable and unspent before its expiry, the maker redeems it within a few
//   passes, whatever route the taker's redeem took, whatever became of it, and whether or not
//   the taker acknowledged anything;
// - no party ends with neither side: once the peer's redeem of our HTLC is out, the peer's HTLC
//   is ours (our redeem mined), whether the swap finished or the run ends. Our claims (redeem,
//   refund) meet fee spikes, nodes that drop them and the peer's competing claim, which pays
//   whatever it likes; the simulated workers give them the chance the real ones do: each block
//   an unmined claim is replaced by one that pays more (ClaimPricing), a dropped one is sent
//   again, and the clock passes an expiry only through its last blocks, each followed by a pass.
namespace kalvren::test {

class SwapSimulation {
public:
    // A choice among `count` (at least 1) possibilities: 0 to count - 1.
    using Choose = std::function<std::uint32_t(std::uint32_t count)>;

    // What the peer's reports name.
    enum class Reports {
        // Any transaction of the side or a made-up one, and failures.
        Anything,
        // Its own and our transactions as the chain shows them but for its redeem of our HTLC,
        // which it keeps to itself, and a failure now and then (more often once a claim of ours
        // is out): the peer is hostile on the chains and in the fee market, so that more swaps
        // reach their claims.
        Truthful,
    };

    // A swap of this party in `role`, BTC for ETH, with complete terms and nothing done yet. The
    // simulation holds the swaps' clock while it lives.
    explicit SwapSimulation(peertopeer::Swap::Role role, Reports reports = Reports::Anything);
    ~SwapSimulation();
    SwapSimulation(const SwapSimulation&) = delete;
    SwapSimulation& operator=(const SwapSimulation&) = delete;

    // One event chosen by `choose` (a peer report, a block, a deed of the peer on the chain,
    // failing lookups, the clock moving on, a verified funding leaving the chain or returning,
    // a second swap on the used secret, the taker's redeem by a route it did not declare, the
    // peer withholding its acknowledgements, the revealing transaction replaced, a fee spike
    // starting or ending, a claim of ours dropped by the node, an earlier version of one mined
    // instead of its replacement), then one pass of the driver. The first promise broken so
    // far, or nothing.
    std::optional<std::string> Step(const Choose& choose);

    // The run is over: the swap plays out past both expiries, through their last blocks, with
    // the peer taking whatever it can, and the promises are checked to the end. The first
    // promise broken, or nothing.
    std::optional<std::string> End();

    const peertopeer::Swap& SwapRecord() const { return m_swap; }
    // The events so far, one line each with the clock and the swap's state after its pass: what
    // a broken promise's message shows.
    const std::string& Events() const { return m_events; }

private:
    enum class Kind { Fund, Redeem, Refund };
    struct Transaction {
        Kind kind;
        swapprocessor::SwapSide side;
        bool ours;
        // A funding that pays the HTLC as the terms ask.
        bool genuine = true;
        std::int32_t confirmations = 0;
        // Our claims: what they pay (see ClaimPricing), and the height they were priced at.
        std::uint64_t price = 0;
        std::int64_t pricedAtBlock = 0;
    };
    // A funding of ours whose broadcast answer was lost before it reached the chain.
    struct Lost {
        Transaction transaction;
        // Its inputs went to another transaction: it can never be mined.
        bool spentElsewhere = false;
    };
    struct Htlc {
        std::string funding;
        std::string spend;
    };
    class Worker;

    std::string NewHash(swapprocessor::SwapSide side);
    std::int32_t Depth(const std::string& hash) const;
    bool Mined(const std::string& hash) const { return Depth(hash) > 0; }
    const Transaction* Find(const std::string& hash) const;
    Htlc& HtlcOf(swapprocessor::SwapSide side);
    swapprocessor::SwapSide OwnSide() const;
    swapprocessor::SwapSide PeerSide() const;
    std::int64_t ExpiryOf(swapprocessor::SwapSide side) const;
    // The peer may use the secret: it made it (we are the maker), or our redeem showed it.
    bool PeerKnowsSecret() const;
    // A lost funding reaches the chain, unless it can never be mined; whether it is there now.
    bool Deliver(const std::string& hash);

    // Our claims: a redeem or refund of ours, its deadline and its budget.
    static bool IsOurClaim(const Transaction& transaction);
    std::int64_t DeadlineOf(const Transaction& claim) const;
    std::int64_t BlockSecsOf(swapprocessor::SwapSide side) const;
    static std::uint64_t Budget();
    // Whether the claim is on the chain now: known to it, or sent again after the node dropped
    // it while the HTLC it spends is still unspent and no fee spike asks more than it pays.
    bool ResendClaim(const std::string& hash);
    // A block on both chains: every transaction waiting is mined, but for a claim of ours that
    // pays less than a fee spike asks.
    void MineBlock();
    // The clock runs up to the expiry of the side through its last blocks, each mined and
    // followed by a pass.
    void LastBlocksBefore(swapprocessor::SwapSide side);

    // The events.
    void PeerReport(const Choose& choose);
    peertopeer::BlockchainState ReportedState(swapprocessor::SwapSide side, const Choose& choose);
    std::string AnyHash(swapprocessor::SwapSide side, const Choose& choose);
    // The transaction of the step on the side as the chain shows it; empty for none and for the
    // peer's redeem of our HTLC.
    std::string TrueHash(swapprocessor::SwapSide side, peertopeer::SwapStep step) const;
    void PeerFunds(bool genuine);
    void PeerRedeemsOurs();
    // The peer redeems our HTLC from another account, through another contract or paying an
    // address it never declared, and never reports it.
    void PeerRedeemsOursUndeclared();
    // The peer's unmined redeem of our HTLC is replaced by another with the same effect (the
    // same nonce with a higher fee, or a replacement spend): the first never reaches a block.
    void RevealingRedeemReplaced();
    void PeerRefundsItsOwn();
    void FundingTakenBack(const Choose& choose);
    void SecondSwapOnTheSameSecret();
    void MoveClock(const Choose& choose);
    void LostBroadcasts(const Choose& choose);
    void FeeSpike(const Choose& choose);
    void ClaimDropped(const Choose& choose);
    void EarlierClaimMined(const Choose& choose);
    void Pass();

    // The promises after a pass; the first broken one is kept.
    void CheckRefund();
    void CheckFinished();
    void CheckOneSwapPerFunding();
    void CheckSecretUsed();
    void CheckEitherSide();
    void Break(const std::string& what);

    peertopeer::Swap m_swap;
    Reports m_reports;
    std::map<std::string, Transaction> m_chain;
    std::map<std::string, Lost> m_lost;
    // Fundings of the peer taken back from the chain, which may return.
    std::map<std::string, Transaction> m_takenBack;
    // A second swap of the peer's on the same secret and terms.
    peertopeer::Swap m_second;
    // The answer to our next funding's broadcast is lost, and the funding does not reach the
    // chain with it.
    bool m_loseNextAnswer = false;
    std::map<swapprocessor::SwapSide, Htlc> m_htlcs;
    std::int64_t m_now = 1700000000 + 1000;
    std::int64_t m_hashes = 0;
    // Chain lookups still to fail, and whether one failed in the pass under way.
    int m_failingLookups = 0;
    bool m_lookupFailed = false;
    // Passes in a row after which a refund was due and none was made.
    int m_refundOverdue = 0;
    // The peer's reports carry no acknowledgement of our steps.
    bool m_withholdAcks = false;
    // A redeem of our HTLC by the peer reached a chain's mempool: the secret is public.
    bool m_secretOnChain = false;
    // Passes in a row after which the maker could redeem alpha with the public secret and did not.
    int m_redeemOverdue = 0;
    // Since when the maker could redeem alpha with the public secret.
    std::optional<std::int64_t> m_redeemableSince;
    // Redeems of our HTLC the peer made by a route it never declared; the scan finds them all the same.
    std::set<std::string> m_undeclared;
    // Blocks mined so far.
    std::int64_t m_blocks = 0;
    // The price a fee spike asks of a claim of ours to be mined; the peer's claims pay it.
    std::optional<std::uint64_t> m_spike;
    // Claims of ours the node dropped, which the chain no longer knows.
    std::map<std::string, Transaction> m_dropped;
    // Claims of ours replaced by one that pays more; a block may still take one of them.
    std::map<std::string, Transaction> m_replaced;
    // A claim of ours was sent.
    bool m_claimSent = false;
    // A redeem of beta by the taker reached a mempool: the maker may hold the secret.
    bool m_secretShown = false;
    // A funding of the peer's left the chain (a reorganisation, a double spend at the edge of
    // the depth) once we could no longer wait for it.
    bool m_peerFundingLeft = false;
    // And it was not back at its depth when the last blocks before its expiry began: no program
    // redeems what is not there, and the promise that a party ends with a side does not hold.
    bool m_peerFundingAway = false;
    std::optional<std::string> m_broken;
    std::string m_events;
    config::BlockchainSettings m_settings;
    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<swapprocessor::SwapStepDriver> m_driver;
};

} // namespace kalvren::test
