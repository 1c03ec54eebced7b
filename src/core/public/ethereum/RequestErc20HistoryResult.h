#pragma once

#include "common/Numbers.h"
#include "ethereum/Erc20HistoryElement.h"
#include "ethereum/ExplorerListRequest.h"

#include <string>

namespace kalvren::etherscan {

// "tokentx": the transfers of one token contract to or from an address, between two blocks
// (both included), oldest first.
class RequestErc20HistoryResult final : public ExplorerListRequest<erc20_history::Erc20HistoryElement> {
public:
    RequestErc20HistoryResult(const QUrl& explorerAddress, const std::string& apiKey, const std::string& address,
        const std::string& contractAddress, const uint128_t& startBlock, const uint128_t& endBlock);
};

} // namespace kalvren::etherscan
