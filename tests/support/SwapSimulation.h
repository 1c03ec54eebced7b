#pragma once

#include "swapprocessor/ChainWorker.h"
#include "swapprocessor/SwapStepDriver.h"

#include "config/BlockchainSettings.h"
#include "swaps/Swap.h"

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
// and the pass that follows it the three promises of the swap to its owner are checked:
// - the secret leaves only in a redeem of the peer's HTLC as the terms fund it, which this party
//   verified, and (for the taker, whose secret it is) while more than the redeem margin is left
//   before that HTLC expires, unless the peer's redeem of our HTLC is on the chain already;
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
//   the taker acknowledged anything.
namespace kalvren::test {

class SwapSimulation {
public:
    // A choice among `count` (at least 1) possibilities: 0 to count - 1.
    using Choose = std::function<std::uint32_t(std::uint32_t count)>;

    // A swap of this party in `role`, BTC for ETH, with complete terms and nothing done yet. The
    // simulation holds the swaps' clock while it lives.
    explicit SwapSimulation(peertopeer::Swap::Role role);
    ~SwapSimulation();
    SwapSimulation(const SwapSimulation&) = delete;
    SwapSimulation& operator=(const SwapSimulation&) = delete;

    // One event chosen by `choose` (a peer report, a block, a deed of the peer on the chain,
    // failing lookups, the clock moving on, a verified funding leaving the chain or returning,
    // a second swap on the used secret, the taker's redeem by a route it did not declare, the
    // peer withholding its acknowledgements, the revealing transaction replaced), then one pass
    // of the driver. The first promise broken so far, or nothing.
    std::optional<std::string> Step(const Choose& choose);

    const peertopeer::Swap& SwapRecord() const { return m_swap; }

private:
    enum class Kind { Fund, Redeem, Refund };
    struct Transaction {
        Kind kind;
        swapprocessor::SwapSide side;
        bool ours;
        // A funding that pays the HTLC as the terms ask.
        bool genuine = true;
        std::int32_t confirmations = 0;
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

    // The events.
    void PeerReport(const Choose& choose);
    peertopeer::BlockchainState ReportedState(swapprocessor::SwapSide side, const Choose& choose);
    std::string AnyHash(swapprocessor::SwapSide side, const Choose& choose);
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
    void Pass();

    // The promises after a pass; the first broken one is kept.
    void CheckRefund();
    void CheckFinished();
    void CheckOneSwapPerFunding();
    void CheckSecretUsed();
    void Break(const std::string& what);

    peertopeer::Swap m_swap;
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
    std::optional<std::string> m_broken;
    config::BlockchainSettings m_settings;
    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<swapprocessor::SwapStepDriver> m_driver;
};

} // namespace kalvren::test
