#pragma once

#include "swapprocessor/ChainWorker.h"

#include "swaps/Swap.h"

#include <optional>
#include <string>

namespace kalvren::swapprocessor {

// The side this party funds and may refund: alpha for the taker, beta for the maker; nothing
// for a swap of neither role.
inline std::optional<SwapSide> OwnSide(const peertopeer::Swap& swap)
{
    switch (swap.role) {
    case peertopeer::Swap::Role::Taker: return SwapSide::Alpha;
    case peertopeer::Swap::Role::Maker: return SwapSide::Beta;
    }
    return std::nullopt;
}

inline SwapSide Opposite(SwapSide side)
{
    return side == SwapSide::Alpha ? SwapSide::Beta : SwapSide::Alpha;
}

// The side's name in the swap's working notes.
inline std::string SideName(SwapSide side)
{
    return side == SwapSide::Alpha ? "alpha" : "beta";
}

inline peertopeer::BlockchainState& StateOf(peertopeer::Swap& swap, SwapSide side)
{
    return side == SwapSide::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
}

inline const core::api::CurrencyUnit& UnitOf(const peertopeer::Swap& swap, SwapSide side)
{
    return side == SwapSide::Alpha ? swap.trading_pair.first : swap.trading_pair.second;
}

} // namespace kalvren::swapprocessor
