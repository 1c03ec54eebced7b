#pragma once

#include "swaps/BlockchainState.h"

#include <cstdint>
#include <string>

namespace kalvren::peertopeer {

// The four chain steps of a side, in their order.
enum class SwapStep { Deploy, Fund, Redeem, Refund };
inline constexpr SwapStep kSwapSteps[] = { SwapStep::Deploy, SwapStep::Fund, SwapStep::Redeem, SwapStep::Refund };

// A step's members of a BlockchainState (`side.*members.tx`), and its words in log texts.
struct SwapStepMembers {
    std::string BlockchainState::*tx;
    std::int64_t BlockchainState::*time;
    std::int64_t BlockchainState::*confTime;
    std::int32_t BlockchainState::*conf;
    std::int32_t BlockchainState::*tryCount;
    bool BlockchainState::*verified;
    const char* name; // "fund"
    const char* doing; // "funding"
    const char* done; // "funded"
    const char* noun; // "funding" ("deployment" for the deploy)
};

const SwapStepMembers& MembersOf(SwapStep step);

} // namespace kalvren::peertopeer
