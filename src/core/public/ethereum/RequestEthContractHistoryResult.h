#pragma once

#include "common/Numbers.h"
#include "ethereum/EthInternalHistoryElement.h"
#include "ethereum/ExplorerListRequest.h"

#include <string>

namespace kalvren::etherscan {

// "txlistinternal": the Ether that contract code moved to or from an address, between two
// blocks (both included), oldest first.
class RequestEthContractHistoryResult final
    : public ExplorerListRequest<eth_internal_history::EthInternalHistoryElement> {
public:
    RequestEthContractHistoryResult(const QUrl& explorerAddress, const std::string& apiKey, const std::string& address,
        const uint128_t& startBlock, const uint128_t& endBlock);
};

} // namespace kalvren::etherscan
