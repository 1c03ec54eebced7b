#include "swaps/SwapStatus.h"

#include <iterator>

namespace kalvren::peertopeer {
namespace {

constexpr const char* kStateTexts[] = {
    "None",
    "Starting",
    "Ready for deploy",
    "Deploying",
    "Deploy failed",
    "Deploy succeed",
    "Ready for fund",
    "Funding",
    "Fund failed",
    "Fund succeed",
    "Ready for redeem",
    "Redeeming",
    "Redeem failed",
    "Redeem succeed",
    "Ready for refund",
    "Refunding",
    "Refund failed",
    "Refund succeed",
    "Finished",
    "Error",
};

} // namespace

std::string StateText(SwapState state)
{
    const auto index = static_cast<std::size_t>(state);
    return index < std::size(kStateTexts) ? kStateTexts[index] : "Unknown";
}

bool IsFinished(SwapState state)
{
    return state == SwapState::Finished || state == SwapState::Error;
}

} // namespace kalvren::peertopeer
