#pragma once

#include "swapprocessor/ChainWorker.h"

#include "common/Numbers.h"
#include "config/BlockchainSettings.h"
#include "swaps/Swap.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kalvren {
class BitcoinAccount;
}
namespace kalvren::core::api {
class Account;
}

namespace kalvren::swapprocessor::bitcoinlike {
struct SignedTransaction;
struct SecretSpend;
struct HtlcOutput;
struct ClaimWatch;
class SecretScan;
}
namespace kalvren::core {
template <typename T> class Attempted;
}

namespace kalvren::swapprocessor {

// The chain work of a Bitcoin-like side: an HTLC script paid to by P2WSH, funded by one
// transaction of its owner, redeemed by the peer with the secret or refunded by the owner once
// the chain's median time has passed the lock time. There is no deploy transaction: the
// funding is recorded as the side's deploy and fund transaction.
//
// The peer's funding is judged on the chain alone: the transaction its fund hash names must
// pay the agreed amount to the address of the agreed script, and once it is verified that
// output becomes the side's HTLC location. The location the peer reports is never read.
//
// Every transaction this party signs is recorded with its raw hex and hash in the swap's
// transaction notes and the swap is stored before it is broadcast. A step that finds such a
// transaction recorded looks it up on the chain, or broadcasts it again, before it would build
// another one: a funding whose broadcast answer was lost is never paid twice.
//
// Works through the first account of the side's currency code, which must be a BitcoinAccount;
// a side without one gets no work. Steps of different swaps may run at the same time; the
// fundings, which spend the wallet's own coins, are built and broadcast one at a time.
class BitcoinLikeWorker : public ChainWorker {
public:
    // A refund the chain refused as not final yet, or a spend postponed for its fee, is tried
    // again once a block came or this many seconds passed.
    static constexpr std::int64_t kRetrySecs = 60;
    // The least time between two scans of a side on the normal path. A scan costs a request while
    // the HTLC output is unspent, and a server that refuses to list a flooded script's history
    // shows a redeem only while it waits in the mempool.
    static constexpr std::int64_t kScanIntervalSecs = 30;

    BitcoinLikeWorker(std::vector<core::api::Account*> accounts, config::BlockchainSettings settings);
    ~BitcoinLikeWorker() override;

    void Run(ChainStep step, const ChainStepCall& call) override;
    std::optional<std::int64_t> ResendFunding(const ChainStepCall& call, const nlohmann::json& note) override;
    // The funding transaction of the side's HTLC location mined with the funding's minimum of
    // confirmations, and its HTLC output unspent or spent by this party's noted redeem.
    bool PeerFundingHolds(const ChainStepCall& call) override;

    // The steps. Each works on the call's side: fund, fund confirm, scan, redeem verify and
    // refund on the own side, fund verify, redeem and redeem confirm on the peer's; `account` is
    // the first account of the side's currency, as Run finds it. The redeem confirm gives up a
    // redeem that has no confirmation while the funding it spends is gone.
    void FundBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account);
    void FundConfirmBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account);
    void FundVerifyBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account);
    void RedeemBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account);
    void RedeemConfirmBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account);
    void RedeemScanBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account);
    void RedeemVerifyBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account);
    void RefundBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account);
    void RefundConfirmBtcLikeHelper(const ChainStepCall& call, BitcoinAccount& account);

private:
    enum class Spend { Redeem, Refund };

    BitcoinAccount* AccountFor(const ChainStepCall& call) const;
    peertopeer::Swap::TransactionKnownCheck KnownCheck(BitcoinAccount& account) const;
    // A redeem or a refund of the HTLC of the call's side, and its confirmation.
    void SpendHtlc(const ChainStepCall& call, BitcoinAccount& account, Spend spend);
    void ConfirmSpend(const ChainStepCall& call, BitcoinAccount& account, Spend spend);
    // Whether our claim `tx` of the side and step is the newest version, built and sent afresh
    // less than kRetrySecs ago at the tip the server still names, and the server still holds it:
    // nothing a confirm looks at can have moved without a block. One round trip; throws when the
    // claim cannot be looked up. Forgets the claim once that no longer holds.
    bool NoBlockSinceSent(BitcoinAccount& account, const peertopeer::Swap& swap, const std::string& side,
        const std::string& step, const std::string& tx);
    // What a claim of the call's side races for: its budget in satoshi (nothing for an amount that
    // is no number), its deadline as of `now` and the chain's block time.
    struct ClaimTerms {
        std::optional<uint256_t> budget;
        std::int64_t deadline = 0;
        std::int64_t blockSecs = 0;
    };
    ClaimTerms ClaimTermsOf(const ChainStepCall& call, Spend spend, std::int64_t now) const;
    // Builds the claim (the redeem or refund) at `fee`, or at the network's estimate, notes it with
    // its price and the funding's confirmations `depth`, stores the swap and broadcasts it.
    bitcoinlike::SignedTransaction SendClaim(const ChainStepCall& call, BitcoinAccount& account, Spend spend,
        std::optional<std::uint64_t> fee, std::int64_t depth);
    // A claim of ours waiting for a block: sent again when the chain lost it, and after each block
    // that passed with it unmined, replaced by one paying more (NextClaimFee, at least the network's
    // `rate`), up to half of what it claims by one block before its deadline. Decides on the step's
    // one round of lookups, `watch`, and asks nothing more before the replacement is built. Each
    // version is noted and stored before its broadcast; the step then names the newest, and the log
    // tells the first raise only.
    void KeepClaimGoing(const ChainStepCall& call, BitcoinAccount& account, Spend spend,
        const bitcoinlike::ClaimWatch& watch, const core::Attempted<std::uint64_t>& rate);
    // The claim of the call's side and the funding it spends, every lookup asked at once
    // (ClaimWatch). Throws when the funding's proof cannot be asked; the other lookups keep theirs.
    bitcoinlike::ClaimWatch WatchClaim(const ChainStepCall& call, BitcoinAccount& account, Spend spend) const;
    // PeerFundingHolds as `watch` shows it. Throws what a lookup it needs threw.
    bool FundingHolds(const ChainStepCall& call, const bitcoinlike::ClaimWatch& watch) const;
    // Whether a spend that was held back may be tried now: a new block came (the funding's
    // confirmations moved) or kRetrySecs passed.
    bool IsHeldBack(const std::string& key) const;
    bool RetryDue(const std::string& key, std::int64_t tip) const;
    void HoldBack(const std::string& key, std::int64_t tip);
    // The spend of the swap's HTLC output that shows the secret, as any server the account reaches
    // shows it (its own and its witnesses): one that a server shows stands whatever another leaves
    // out. A server that refuses the HTLC's history, and servers that disagree, are logged once
    // for the swap's side. Throws the first server's failure when none showed a spend and one
    // could not be asked, core::NotConnected when none is connected.
    std::optional<bitcoinlike::SecretSpend> ScanEveryServer(BitcoinAccount& account, const peertopeer::Swap& swap,
        const std::string& side, const bitcoinlike::HtlcOutput& output);
    // Our refund of the call's side was refused as spending a spent output while its funding
    // stands: the peer's redeem spent it. Scans every server for it at once; when none shows it,
    // the account's server hides it, and the user is told once, in the swap's log, what to do
    // before the other side's expiry.
    void LookForHiddenRedeem(const ChainStepCall& call, BitcoinAccount& account);
    // True the first time `what` is asked about: what is told once.
    bool FirstTelling(const std::string& what);

    const std::vector<core::api::Account*> m_accounts;
    const config::BlockchainSettings m_settings;
    // Spends held back, by swap, side and step: the time and the funding's confirmations then.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> m_heldBack;
    // What was told once (FirstTelling).
    std::set<std::string> m_told;
    // A claim built and sent afresh: its hash, the server's tip and the time then.
    struct SentClaim {
        std::string hash;
        std::int64_t tip = 0;
        std::int64_t at = 0;
    };
    // By swap, side and step, until a look finds the tip moved or the claim gone (NoBlockSinceSent).
    std::map<std::string, SentClaim> m_sentAtTip;
    // Guards the three above.
    mutable std::mutex m_heldBackMutex;
    // What the redeem scans read, kept between passes.
    const std::unique_ptr<bitcoinlike::SecretScan> m_secretScan;
    // Held while a funding is built and broadcast.
    std::mutex m_fundingMutex;
};

} // namespace kalvren::swapprocessor
