#pragma once

#include "ethereum/Erc20HistoryElement.h"
#include "ethereum/EthHistoryElement.h"
#include "ethereum/EthInternalHistoryElement.h"

#include <variant>

namespace kalvren::etherscan {

// Any one explorer history element, in this order of alternatives.
using EthHistoryElementVariant = std::variant<eth_history::EthHistoryElement,
    eth_internal_history::EthInternalHistoryElement, erc20_history::Erc20HistoryElement>;

// The kind texts under which the alternatives are stored.
inline constexpr char kEthHistoryKind[] = "eth";
inline constexpr char kEthInternalHistoryKind[] = "eth-internal";
inline constexpr char kErc20HistoryKind[] = "erc20";

} // namespace kalvren::etherscan
