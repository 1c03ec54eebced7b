#pragma once

#include <cstdint>
#include <string>

namespace kalvren::peertopeer {

// Which party of a swap this installation is: the taker accepted the order, the maker placed
// it. The number is what is stored.
enum class SwapRole : std::uint8_t {
    Taker = 1,
    Maker = 2,
};

// How far a swap got. The number is what is stored.
enum class SwapState : std::uint8_t {
    None = 0,
    Starting = 1,
    ReadyForDeploy = 2,
    Deploying = 3,
    DeployFailed = 4,
    DeploySucceed = 5,
    ReadyForFund = 6,
    Funding = 7,
    FundFailed = 8,
    FundSucceed = 9,
    ReadyForRedeem = 10,
    Redeeming = 11,
    RedeemFailed = 12,
    RedeemSucceed = 13,
    ReadyForRefund = 14,
    Refunding = 15,
    RefundFailed = 16,
    RefundSucceed = 17,
    Finished = 18,
    Error = 19,
};

// What a party waits for from its peer before its next step can run.
enum class PeerAwaited : std::uint8_t {
    Nothing,       // the next step is the party's own, or the swap is over or failed
    Funding,       // the peer's funding of its side
    FundingCheck,  // the peer's acknowledgement that it checked the party's funding
    RedeemAllowed, // the maker's permission to redeem (taker)
    Redeem,        // the taker's redeem, which brings the secret (maker)
};

// "None", "Ready for deploy", …, "Error"; "Unknown" for a number outside the table.
std::string StateText(SwapState state);
// "Finished" or "Error": nothing more happens to the swap.
bool IsFinished(SwapState state);

} // namespace kalvren::peertopeer
