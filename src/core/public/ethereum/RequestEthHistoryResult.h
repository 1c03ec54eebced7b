#pragma once

#include "common/Numbers.h"
#include "ethereum/EthHistoryElement.h"
#include "ethereum/ExplorerListRequest.h"

#include <string>

namespace kalvren::etherscan {

// "txlist": the normal transactions that an address sent, received or created, between two
// blocks (both included), oldest first.
class RequestEthHistoryResult final : public ExplorerListRequest<eth_history::EthHistoryElement> {
public:
    RequestEthHistoryResult(const QUrl& explorerAddress, const std::string& apiKey, const std::string& address,
        const uint128_t& startBlock, const uint128_t& endBlock);
};

} // namespace kalvren::etherscan
